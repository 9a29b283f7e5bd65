// The Windows program run without a window, under Wine: started with /VERYSILENT /LOADINF as a
// deployment tool starts it, with the stand-in download programs and 7z archives of the
// installation chain test. No Firebird client or server can run here, so an installation ends at
// the client library check (exit 3, the step in the log); an uninstallation runs its batch file
// through cmd.exe to the end (exit 0). The per-machine lock is the named mutex.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <windows.h>

#include <memory>

#include "common/Files.h"
#include "support/WindowsStandIns.h"

using namespace bvdtest;

namespace {

constexpr int kRunTimeoutMs = 120000;

BOOL WINAPI ignoreConsoleEvent(DWORD) { return TRUE; }

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The program built beside the tests, as Wine names it (drive Z: is the root).
QString programPath() {
    QString p = QString::fromUtf8(BVDINST_PROGRAM);
    if (p.startsWith('/')) p = "Z:" + p;
    return native(p);
}

}  // namespace

class WindowsUnattendedTest : public QObject {
    Q_OBJECT
    std::unique_ptr<StandInFolder> tmp;
    QString prog, programFiles, inst, temp, calls, lockName;

    struct Outcome {
        int exitCode = -1;
        QString err;
    };

    Outcome run(const QStringList& args) {
        QProcess p;
        p.setProgram(programPath());
        p.setArguments(args);
        p.setWorkingDirectory(tmp->root);
        p.start();
        Outcome o;
        if (!p.waitForStarted(30000)) {
            o.err = "not started: " + p.errorString();
            return o;
        }
        p.closeWriteChannel();  // nothing waits for input
        if (!p.waitForFinished(kRunTimeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
            o.err = "not finished within the deadline";
            return o;
        }
        o.exitCode = p.exitCode();
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }

    QString jobFile(const QString& name, const QString& text) {
        const QString path = native(QDir(tmp->root).filePath(name));
        // As Notepad saves it: UTF-8 with its mark, CR LF.
        writeFile(path, "\xEF\xBB\xBF" + text.toUtf8());
        return path;
    }

private slots:
    void init() {
        tmp = std::make_unique<StandInFolder>();
        const QString failure =
            tmp->prepare({{"firebird.exe", "MZ stand-in server"}},
                         QList<ArchiveEntry>{{"firebird.conf", "#RemoteServicePort = 3050\r\n#ServerMode = Super\r\n"},
                                             {"databases.conf", "# aliases\r\n"}} +
                             recordingServiceScripts());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        prog = tmp->prog;
        programFiles = tmp->programFiles;
        inst = programFiles + QString::fromUtf8("\\Firebird\\Instalação_5_0\\");
        temp = tmp->temp;
        calls = tmp->calls;
        lockName = "BvdInstFB_50_teste_" + QString::number(GetCurrentProcessId());
        tmp->setEnv("BVDINST_LOCK", lockName);
    }
    void cleanup() { tmp.reset(); }

    // The whole uninstall chain: the batch file run by cmd.exe in the folder, the folder deleted
    // but its database, exit 0, the log file with every line and the result.
    void uninstallRunsToTheEnd() {
        QVERIFY(QDir().mkpath(inst));
        QVERIFY(writeFile(inst + "uninstall_service.bat", recordingScript("uninstall_service")));
        QVERIFY(writeFile(inst + "firebird.exe", "MZ"));
        QVERIFY(writeFile(inst + "DADOS.FDB", "dados"));
        const QString job = jobFile("desinstalar.ini", "[Tarefa]\r\nTarefa=Desinstalar\r\nCamFB50=" + inst +
                                                           "\r\nInstanciaFB50=Inst_Teste\r\n");
        const QString log = native(QDir(tmp->root).filePath("desinstalar.log"));
        const Outcome o = run({"/VERYSILENT", "/LOADINF=" + job, "/LOG=" + log});
        QVERIFY2(o.exitCode == 0, qPrintable(QString::number(o.exitCode) + " " + o.err + readAll(log)));
        QCOMPARE(logBodyLines(log),
                 QStringList({"Verifica - Serviço da instalação", "- OK", "Executa - uninstall_service FB", "- OK",
                              "Apagando Instalação - " + inst, "- OK", "Mantido banco de dados - " + inst + "DADOS.FDB",
                              "- OK", "Resultado: 0 - sucesso"}));
        // cmd.exe writes the folder in the console's code page: its accents are not compared.
        const QStringList called = crlfLines(calls);
        QCOMPARE(called.size(), 1);
        QVERIFY2(called[0].startsWith("uninstall_service [Inst_Teste] " + programFiles + "\\Firebird\\Instala"),
                 qPrintable(called[0]));
        QVERIFY(!QFile::exists(inst + "firebird.exe"));
        QCOMPARE(readAll(inst + "DADOS.FDB"), QByteArray("dados"));
        // The window's own log in the temporary folder.
        const QStringList logs = QDir(temp).entryList({"BvdInstFB_50_*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QCOMPARE(crlfLines(temp + "\\" + logs[0]), crlfLines(log).mid(0, crlfLines(log).size() - 1));
    }

    // An installation runs its checks and stops at the missing client library before any change:
    // refused, exit 2, and the failing check in the log; the download programs never ran.
    void installWithoutClientLibraryIsRefusedWithTwo() {
        const QString job = jobFile("instalar.ini", "[Tarefa]\r\nTarefa=Instalar Win64\r\nCamFB50=" + inst +
                                                        "\r\nPortaFB50=3599\r\n");
        const QString log = native(QDir(tmp->root).filePath("instalar.log"));
        const Outcome o = run({"-verysilent", "-loadinf=\"" + job + "\"", "/LOG=" + log});
        QVERIFY2(o.exitCode == 2, qPrintable(QString::number(o.exitCode) + " " + o.err + readAll(log)));
        const QStringList l = logBodyLines(log);
        const int at = l.indexOf("Verifica - Biblioteca cliente do Firebird");
        QVERIFY2(at > 0 && l.size() > at + 1, qPrintable(l.join('\n')));
        QVERIFY2(l[at + 1].startsWith("- ERRO: "), qPrintable(l[at + 1]));
        QCOMPARE(l.mid(l.size() - 2), QStringList({"- ERRO", "Resultado: 2 - recusado na validação"}));
        QVERIFY(!QDir(inst).exists());
        QVERIFY(!QFile::exists(prog + "Firebird_50_Win64.zip"));
    }

    // With a client library that loads, the installation runs its chain: the download programs,
    // both archives unpacked, the configuration with the file's proposal, the user and service
    // scripts; no server can answer here, so the check after the service's start fails, the
    // installation is undone and the run ends with 3, every step in the log.
    void installChainRunsUntilTheServerCheck() {
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/standin_fbclient.dll", prog + "fbclient.dll"));
        const QString job = jobFile("instalar.ini", "[Tarefa]\r\nTarefa=Instalar Win64\r\nCamFB50=" + inst +
                                                        "\r\nPortaFB50=3599\r\nArqFB50=Classic\r\nCopiarFBClient=1\r\n"
                                                        "\r\n[firebird.conf]\r\nDefaultDbCachePages = 4096\r\n");
        const QString log = native(QDir(tmp->root).filePath("instalar.log"));
        const Outcome o = run({"/VERYSILENT", "/LOADINF=" + job, "/LOG=" + log});
        QVERIFY2(o.exitCode == 3, qPrintable(QString::number(o.exitCode) + " " + o.err + readAll(log)));
        const QStringList l = logBodyLines(log);
        for (const QString& step : {QString("Executa - Download_Firebird_50_x64.exe"), QString("Descompacta - Firebird_50_Win64.zip"),
                                    QString("Descompacta - ArqConfFB_50.zip"), QString("firebird.conf - Resultado Calculadora"),
                                    QString("Executa - user_add FB"), QString("Executa - install_service FB")}) {
            const int at = l.indexOf(step);
            QVERIFY2(at >= 0 && l.value(at + 1) == "- OK", qPrintable(step + "\n" + l.join('\n')));
        }
        const int check = l.indexOf("Verifica - Servidor na porta 3599");
        QVERIFY2(check > 0, qPrintable(l.join('\n')));
        QVERIFY2(l.value(check + 1).startsWith("- ERRO: O servidor não responde na porta 3599"), qPrintable(l.value(check + 1)));
        QVERIFY(l.contains("Desfazendo instalação"));
        QCOMPARE(l.mid(l.size() - 2), QStringList({"- ERRO", "Resultado: 3 - a tarefa falhou"}));
        const QStringList called = crlfLines(calls);
        QCOMPARE(called.size(), 5);
        QVERIFY2(called[0].startsWith("Download_Firebird_50_x64.exe") && called[1].startsWith("Download_ArqConfFB_50.exe") &&
                     called[2].startsWith("user_add []") &&
                     called[3].startsWith("install_service [Firebird_50_Brenvold fbclient_inSO]") &&
                     called[4].startsWith("uninstall_service [Firebird_50_Brenvold]"),
                 qPrintable(called.join('\n')));
        QVERIFY2(!QDir(inst).exists(), "the undone installation left nothing");
        QVERIFY(!QFile::exists(temp + "\\BvdInstFB_50.ini"));
    }

    // Ctrl+C on the console while the installation runs one of its download programs (held
    // there until the event is sent): the job stops at its next step, undoes what it did, says
    // so and ends with 5; the same job run again is not refused for a half-made folder. The
    // download programs get consoles of their own, so only the program receives the event.
    // (Wine refuses CTRL_BREAK_EVENT with ERROR_INVALID_HANDLE, and a new process group ignores
    // Ctrl+C, so the program shares the test's group.)
    void ctrlCStopsTheJobWhichIsUndoneAndEndsWithFive() {
        // The event goes to the processes on the sender's console: the test takes a console of
        // its own, which the program shares, and lets Ctrl+C pass itself.
        FreeConsole();
        QVERIFY(AllocConsole());
        QVERIFY(SetConsoleCtrlHandler(ignoreConsoleEvent, TRUE));
        const QString state = native(QDir(tmp->root).filePath("estado"));
        QVERIFY(QDir().mkpath(state));
        tmp->setEnv("BVDINST_STATE_FOLDER", state);
        const QString gate = "BvdInstFB_50_teste_gate_" + QString::number(GetCurrentProcessId());
        tmp->setEnv("BVDTEST_GATE", gate);
        Handle reached(CreateEventW(nullptr, FALSE, FALSE, reinterpret_cast<const wchar_t*>((gate + "_reached").utf16())));
        Handle release(CreateEventW(nullptr, FALSE, FALSE, reinterpret_cast<const wchar_t*>((gate + "_release").utf16())));
        QVERIFY(reached.h && release.h);
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/standin_fbclient.dll", prog + "fbclient.dll"));
        const QString job = jobFile("instalar.ini", "[Tarefa]\r\nTarefa=Instalar Win64\r\nCamFB50=" + inst +
                                                        "\r\nPortaFB50=3599\r\nArqFB50=Classic\r\n");
        const QString log = native(QDir(tmp->root).filePath("evento.log"));

        QProcess p;
        p.setProgram(programPath());
        p.setArguments({"/VERYSILENT", "/LOADINF=" + job, "/LOG=" + log});
        p.setWorkingDirectory(tmp->root);
        p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
            a->flags &= ~DWORD(CREATE_NO_WINDOW | CREATE_NEW_CONSOLE | DETACHED_PROCESS);
        });
        p.start();
        QVERIFY2(p.waitForStarted(30000), qPrintable(p.errorString()));
        p.closeWriteChannel();
        Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(p.processId())));
        QVERIFY(process.h);
        // Each download program waits at the gate; the first gets the event sent while it waits.
        // Should the program pass its next step before its handler ran, the second download
        // waits at the gate in turn and the job stops after it.
        int gates = 0;
        for (;;) {
            HANDLE both[] = {process.h, reached.h};
            const DWORD w = WaitForMultipleObjects(2, both, FALSE, kRunTimeoutMs);
            if (w == WAIT_OBJECT_0) break;
            if (w != WAIT_OBJECT_0 + 1) {
                p.kill();
                p.waitForFinished(5000);
                QFAIL(qPrintable("the program did not end within the deadline\n" + QString::fromUtf8(readAll(log))));
            }
            if (gates++ == 0) QVERIFY2(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), "event not sent");
            SetEvent(release.h);
        }
        QVERIFY(p.waitForFinished(30000));
        const QStringList l = logBodyLines(log);
        QVERIFY2(p.exitCode() == 5, qPrintable(QString::number(p.exitCode()) + "\n" + l.join('\n')));
        QVERIFY2(l.contains("- ERRO: Execução interrompida (Ctrl+C)"), qPrintable(l.join('\n')));
        QVERIFY(l.contains("Desfazendo instalação"));
        QCOMPARE(l.value(l.size() - 1), QString("Resultado: 5 - execução interrompida"));
        QVERIFY2(!QDir(inst).exists(), "nothing the job added stays");
        QVERIFY2(QDir(state).isEmpty(), "the journal goes with the job");

        // Run again without the gate: the undone job leaves nothing that refuses it, and it runs
        // to the server check, where no server answers here.
        tmp->setEnv("BVDTEST_GATE", QString());
        const QString again = native(QDir(tmp->root).filePath("de_novo.log"));
        const Outcome o = run({"/VERYSILENT", "/LOADINF=" + job, "/LOG=" + again});
        QVERIFY2(o.exitCode == 3, qPrintable(QString::number(o.exitCode) + " " + o.err + readAll(again)));
        QVERIFY2(logBodyLines(again).contains("Verifica - Servidor na porta 3599"), qPrintable(readAll(again)));
    }

    // Refusals: a bad job file gives 1, a check of the settings page 2, each with its message in
    // the log file; a run while another holds the machine's lock gives 4 and touches nothing.
    void refusalsAndTheLock() {
        const QString log = native(QDir(tmp->root).filePath("recusa.log"));
        Outcome o = run({"/VERYSILENT", "/LOADINF=" + jobFile("a.ini", "[Tarefa]\r\nTarefa=Instalar\r\n"), "/LOG=" + log});
        QCOMPARE(o.exitCode, 1);
        QVERIFY2(crlfLines(log).value(0).contains("linha 2: tarefa desconhecida \"Instalar\""), qPrintable(crlfLines(log).join('\n')));
        o = run({"/VERYSILENT", "/LOADINF=" + jobFile("b.ini", "[Tarefa]\r\nTarefa=Reconfigurar\r\nCamFB50=" + inst + "\r\n"),
                 "/LOG=" + log});
        QCOMPARE(o.exitCode, 2);
        QCOMPARE(crlfLines(log),
                 QStringList({"Diretório não encontrado. Verifique! (pasta \"" + inst + "\")",
                              "Resultado: 2 - recusado na validação"}));

        HANDLE mutex = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(lockName.utf16()));
        QVERIFY(mutex);
        QFile::remove(log);
        o = run({"/VERYSILENT", "/LOADINF=" + jobFile("c.ini", "[Tarefa]\r\nTarefa=Reconfigurar\r\n"), "/LOG=" + log});
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        QCOMPARE(o.exitCode, 4);
        QVERIFY2(!QFile::exists(log), "the run holding no lock wrote nothing");
        o = run({"/VERYSILENT", "/LOADINF=" + jobFile("c.ini", "[Tarefa]\r\nTarefa=Reconfigurar\r\n"), "/LOG=" + log});
        QCOMPARE(o.exitCode, 2);
    }
};

QTEST_MAIN(WindowsUnattendedTest)
#include "win_unattended.moc"
