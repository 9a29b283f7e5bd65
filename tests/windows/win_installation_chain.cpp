// The server task of the Windows build, from the wizard's pages, with stand-in outside programs: the
// download programs are small Windows programs that leave the 7z archives this test writes next to
// the wizard's program folder; the archives hold service and user scripts (.bat, run by cmd.exe)
// that record how they were called. No Firebird server runs here, so the chain ends at the check
// that the installed server answers, as on a machine whose service did not start; a second test
// stands in for the steps that need the server (that check, the users set-up) to see the whole
// chain through.
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/Files.h"
#include "common/Interruption.h"
#include "installation/Installation.h"
#include "installation/Services.h"
#include "support/TcpListener.h"
#include "support/WindowsStandIns.h"
#include "wizard/ScriptedDialogs.h"
#include "wizard/uPrinc.h"

using namespace bvdtest;

namespace {

constexpr int kJobTimeoutMs = 120000;

using Entry = ArchiveEntry;

// The configuration archive's firebird.conf: Windows-1252 ("Configuração") with CR LF, the fixed
// keys as commented defaults.
const QByteArray kConfIn =
    "# Configura\xe7\xe3o do servidor\r\n"
    "#AuthServer = Srp256\r\n"
    "#AuthClient = Srp256, Srp, Win_Sspi\r\n"
    "#UserManager = Srp\r\n"
    "#DataTypeCompatibility = 3.0\r\n"
    "#WireCrypt = Required\r\n"
    "#RemoteServicePort = 3050\r\n"
    "#ServerMode = Super\r\n"
    "DefaultDbCachePages = 2048\r\n";

QByteArray confOut(const QByteArray& port, const QByteArray& mode) {
    return "# Configura\xe7\xe3o do servidor\r\n"
           "AuthServer = Legacy_Auth, Srp, Win_Sspi ##AuthServer = Srp256\r\n"
           "AuthClient = Legacy_Auth, Srp, Win_Sspi ##AuthClient = Srp256, Srp, Win_Sspi\r\n"
           "UserManager = Legacy_UserManager ##UserManager = Srp\r\n"
           "DataTypeCompatibility = 2.5 ##DataTypeCompatibility = 3.0\r\n"
           "WireCrypt = Disabled ##WireCrypt = Required\r\n"
           "RemoteServicePort = " + port + "\r\n"
           "ServerMode = " + mode + " ##ServerMode = Super\r\n"
           "DefaultDbCachePages = 2048\r\n";
}

QList<Entry> serverArchive() {
    QByteArray engine;
    for (int i = 0; i < 40000; ++i) engine += QByteArray::number(i * 7919 % 10007) + ",";
    return {{"firebird.exe", "MZ stand-in server"},
            {"plugins/engine13.dll", engine},
            {QString::fromUtf8("doc/Instalação leia-me.txt"), "Leia-me\r\n"}};
}

QList<Entry> confArchive() {
    return QList<Entry>{{"firebird.conf", kConfIn},
                        {"databases.conf", "# aliases\r\nemployee = $(dir_sampleDb)/employee.fdb\r\n"}} +
           recordingServiceScripts();
}

QStringList withOk(const QStringList& steps) {
    QStringList out;
    for (const QString& s : steps) out << s << "- OK";
    return out;
}

// A loopback port nothing listens on, so the check that the port is free passes whatever else
// runs on this machine.
QString freePort() { return QString::number(freeLoopbackPort()); }

// Windows' sc.exe with a deadline; false (and its output as a warning) when it fails.
bool sc(const QStringList& args) {
    QProcess p;
    p.start("sc.exe", args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        qWarning("sc %s: not finished within 30 s", qPrintable(args.join(' ')));
        return false;
    }
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning("sc %s: exit code %d %s", qPrintable(args.join(' ')), p.exitCode(),
                 p.readAll().constData());
    return ok;
}

// A service registered with the service manager for the life of the object, deleted in every
// outcome of the test.
struct ScratchService {
    QString name;
    bool created = false;
    ScratchService(const QString& serviceName, const QString& binPath) : name(serviceName) {
        created = sc({"create", name, "binPath=", binPath});
    }
    ~ScratchService() {
        if (created && !sc({"delete", name})) qWarning("service %s was not deleted", qPrintable(name));
    }
};

const QStringList kFileChecks = {"Existe - Download_Firebird_50_x64.exe", "Existe - Download_ArqConfFB_50.exe",
                                  "Existe - 7z.dll", "Existe - 7za.dll"};
const QStringList kChecks = {"Verifica - Arquivo de credenciais", "Verifica - Biblioteca cliente do Firebird",
                             "Verifica - Serviço da instalação"};
const QStringList kUnpackSteps = {"Executa - Download_Firebird_50_x64.exe", "Executa - Download_ArqConfFB_50.exe",
                                  "Existe - Firebird_50_Win64.zip", "Existe - ArqConfFB_50.zip",
                                  "Verifica - Integridade - Firebird_50_Win64.zip",
                                  "Verifica - Integridade - ArqConfFB_50.zip",
                                  "Descompacta - Firebird_50_Win64.zip", "Descompacta - ArqConfFB_50.zip"};
const QStringList kConfigureSteps = {
    "firebird.conf - AuthServer", "firebird.conf - AuthClient", "firebird.conf - UserManager",
    "firebird.conf - DataTypeCompatibility", "firebird.conf - WireCrypt", "firebird.conf - RemoteServicePort",
    "firebird.conf - ServerMode", "firebird.conf - Resultado Calculadora", "databases.conf - Resultado Calculadora",
    "Existe - user_add.bat", "Existe - user_add.txt", "Executa - user_add FB", "Executa - install_service FB"};
const QStringList kAfterUsersSteps = {"Executa - uninstall_service FB", "Executa - install_service FB",
                                      "Existe - user_alter.bat", "Existe - user_alter.txt", "Executa - user_alter FB"};

// The rest of an installation or reconfiguration once the archives are unpacked, every step
// succeeding: the server is checked on the port before the users are set up and at the end.
QStringList configureLog(const QString& port) {
    const QString check = "Verifica - Servidor na porta " + port;
    return withOk(kConfigureSteps + QStringList{check, "Executa - Configuração Usuários"} + kAfterUsersSteps +
                  QStringList{check});
}

}  // namespace

class WindowsInstallationTest : public QObject {
    Q_OBJECT
    std::unique_ptr<StandInFolder> tmp;
    std::unique_ptr<ScriptedDialogs> dlg;
    std::unique_ptr<TfrmPrinc> frm;
    QString prog, inst, calls, programFiles;  // native paths; prog and inst end with '\'

    // Every step of an installation up to the unpacked archives.
    QStringList installSteps() const {
        return kFileChecks + kChecks + QStringList{"Verifica - Local da instalação - " + inst} + kUnpackSteps;
    }
    // The undo of an installation whose service was installed, into a folder it created.
    QStringList undoSteps(bool serviceInstalled, bool folderCreated = true) const {
        QStringList out{"Desfazendo instalação"};
        if (serviceInstalled) out << "Executa - uninstall_service FB" << "- OK";
        out << (folderCreated ? "Apagando Instalação - " : "Apagando arquivos descompactados - ") + inst << "- OK";
        return out;
    }
    // The client library is not shipped with the tests: it is stood in for unless a test wants the
    // real check.
    bool realClientLibraryCheck = false;
    QString progFile(const QString& name) const { return prog + name; }
    QString instFile(const QString& name) const { return inst + name; }
    QStringList callLines() const { return crlfLines(calls); }
    static void choose(QComboBox* cb, const QString& text) {
        const int i = cb->findText(text);
        QVERIFY2(i >= 0, qPrintable(text));
        cb->setCurrentIndex(i);
    }
    // From the welcome page (or the end page) through the server settings to the end page.
    void runTask(const QString& task, const QString& port, const QString& arch, bool clientLibrary) {
        if (frm->pcPrinc->currentWidget() == frm->pageFim) frm->btnVoltar->click();
        QCOMPARE(frm->pcPrinc->currentWidget(), frm->pageIni);
        frm->btnAvanca->click();
        choose(frm->pageFB50->cbFB50, "Não");
        frm->btnAvanca->click();
        choose(frm->pageFB50_Inst->cbFB50_Inst, task);
        frm->pageFB50_Inst->ckAddFBClientSO->setChecked(clientLibrary);
        frm->btnAvanca->click();
        QCOMPARE(frm->pcPrinc->currentWidget(), frm->pageConfFB50_Inst);
        // The default folder of an installation is under PROGRAMFILES, in lower case: that folder
        // exists on Windows, whose file names ignore letter case.
        if (task.startsWith("Instalar"))
            QCOMPARE(frm->pageConfFB50_Inst->edCamFB50_Inst->text(),
                     programFiles.toLower() + "\\Firebird\\Firebird_Brenvold_5_0\\");
        frm->pageConfFB50_Inst->edCamFB50_Inst->setText(inst);
        if (TfrmPrinc::isShown(frm->pageConfFB50_Inst->edPortaFB50_Inst))
            frm->pageConfFB50_Inst->edPortaFB50_Inst->setText(port);
        if (TfrmPrinc::isShown(frm->pageConfFB50_Inst->cbArqFB50_Inst))
            choose(frm->pageConfFB50_Inst->cbArqFB50_Inst, arch);
        if (!realClientLibraryCheck) {
            const auto testHook = frm->hooks.installationServices;
            frm->hooks.installationServices = [testHook](bvd::InstallationServices& s) {
                s.checkClientLibrary = [] { return std::string(); };
                if (testHook) testHook(s);
            };
        }
        frm->btnAvanca->click();
        QTRY_COMPARE_WITH_TIMEOUT(frm->pcPrinc->currentWidget(), frm->pageFim, kJobTimeoutMs);
        // An error raised by a step reaches the error box.
        QVERIFY2(dlg->errors.isEmpty(), qPrintable(frm->jobLog.join('\n') + "\n" + dlg->errors.join('\n')));
    }
    QString downloadCall(const QString& program) const {
        QString folder = prog;
        folder.chop(1);
        return program + " [\"" + prog + program + "\"  /SILENT /NORESTART] " + folder;
    }
    QString scriptCall(const QString& script, const QString& args) const {
        QString folder = inst;
        folder.chop(1);
        return script + " [" + args + "] " + folder;
    }
    // Every archive entry is in the installation folder with its contents, but the files the chain
    // edits or deletes.
    void checkExtracted() const {
        for (const auto& archive : {serverArchive(), confArchive()})
            for (const Entry& e : archive) {
                if (e.name == "firebird.conf" || e.name.startsWith("user_")) continue;
                QCOMPARE(readAll(instFile(native(e.name))), e.data);
            }
    }

private slots:
    void init() {
        tmp = std::make_unique<StandInFolder>();
        const QString failure = tmp->prepare(serverArchive(), confArchive());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        prog = tmp->prog;
        programFiles = tmp->programFiles;
        inst = programFiles + "\\Firebird\\Firebird_Brenvold_5_0\\";
        calls = tmp->calls;
        dlg = std::make_unique<ScriptedDialogs>();
        frm = std::make_unique<TfrmPrinc>(dlg.get(), bvd::HostConventions::Native());
        QVERIFY(frm->host.windows);
        frm->show();
    }
    void cleanup() {
        frm.reset();
        dlg.reset();
        tmp.reset();
    }

    // Without a server the chain stops at the check that the installed server answers, after the
    // first service installation and before any account is created; the installation is undone
    // (the service removed, the folder it created deleted) and the next attempt goes through.
    void installWithoutAServerIsUndone() {
        const QString port = freePort();
        QVERIFY(!port.isEmpty());
        int usersSetUps = 0;
        frm->hooks.installationServices = [&](bvd::InstallationServices& s) {
            s.setUpServerUsers = [&] { return ++usersSetUps, true; };
        };
        runTask("Instalar Win64", port, "Super", true);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
        QStringList log = frm->jobLog;
        const int at = log.indexOf("Verifica - Servidor na porta " + port);
        QVERIFY2(at > 0 && log.size() > at + 1, qPrintable(log.join('\n')));
        // The check says why: nothing answers on the port.
        const QString why = log.takeAt(at + 1);
        QVERIFY2(why.startsWith("- ERRO: O servidor não responde na porta " + port), qPrintable(why));
        QCOMPARE(log, withOk(QStringList{"Verifica - Porta " + port} + installSteps() + kConfigureSteps)
                          << "Verifica - Servidor na porta " + port << undoSteps(true) << "- ERRO");
        QCOMPARE(usersSetUps, 0);
        QCOMPARE(callLines(), QStringList({downloadCall("Download_Firebird_50_x64.exe"),
                                           downloadCall("Download_ArqConfFB_50.exe"), scriptCall("user_add", ""),
                                           scriptCall("install_service", "Firebird_50_Brenvold fbclient_inSO"),
                                           scriptCall("uninstall_service", "Firebird_50_Brenvold")}));
        QVERIFY(!QDir(inst).exists());
        QVERIFY2(!QDir(programFiles + "\\Firebird").exists(), "the folders the job created are gone");
        QVERIFY(dlg->quiet());

        // The next attempt starts clean.
        frm->hooks.installationServices = [&](bvd::InstallationServices& s) {
            s.setUpServerUsers = [&] { return ++usersSetUps, true; };
            s.checkServer = [](int) { return std::string(); };
        };
        frm->jobLog.clear();
        runTask("Instalar Win64", port, "Super", true);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        checkExtracted();
    }

    // An unpacking error ends the job with its reason in the log and "com Erros"; the folder existed,
    // so it keeps what it held before and loses what the job added.
    void unpackingErrorIsLoggedAndUndone() {
        QVERIFY(QDir().mkpath(inst + "plugins"));
        for (const char* name : {"plugins\\engine13.dll", "leia-me.txt"}) {
            QFile f(instFile(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("antes");
        }
        // Held open without sharing: the archive's copy cannot be written over it.
        const std::wstring held = instFile("plugins\\engine13.dll").toStdWString();
        HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        const QString port = freePort();
        runTask("Instalar Win64", port, "Super", false);
        CloseHandle(h);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
        QStringList log = frm->jobLog;
        const int at = log.indexOf("Descompacta - Firebird_50_Win64.zip");
        QVERIFY2(at > 0 && log.size() > at + 1, qPrintable(log.join('\n')));
        QVERIFY2(log[at + 1].startsWith("- ERRO: Ocorreram problemas!!! Erro: "), qPrintable(log[at + 1]));
        QVERIFY2(!log[at + 1].contains('\r'), "one line");
        QCOMPARE(log.mid(at + 2), undoSteps(false, false) << "- ERRO");
        QCOMPARE(QDir(inst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList({"leia-me.txt", "plugins"}));
        QCOMPARE(QDir(inst + "plugins").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"engine13.dll"});
        QCOMPARE(readAll(instFile("plugins\\engine13.dll")), QByteArray("antes"));
    }

    // An archive that is not the one the vendor listed is refused before anything is unpacked or
    // run; the folder the job created goes.
    void tamperedArchiveIsRefusedBeforeAnyChange() {
        const QString stored = prog + "store\\Firebird_50_Win64.zip";
        QByteArray bytes = readAll(stored);
        const QByteArray expected = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
        QVERIFY(writeFile(stored, bytes));
        const QByteArray got = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        const QString port = freePort();
        runTask("Instalar Win64", port, "Super", false);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
        const QStringList log = frm->jobLog;
        const int at = log.indexOf("Verifica - Integridade - Firebird_50_Win64.zip");
        QVERIFY2(at > 0 && log.size() > at + 1, qPrintable(log.join('\n')));
        QCOMPARE(log[at + 1], "- ERRO: O arquivo Firebird_50_Win64.zip não confere com o valor esperado (esperado " +
                                  QString(expected) + ", obtido " + QString(got) + "). Nada foi instalado.");
        QCOMPARE(log.mid(at + 2), undoSteps(false) << "- ERRO");
        QCOMPARE(callLines(), QStringList({downloadCall("Download_Firebird_50_x64.exe"),
                                           downloadCall("Download_ArqConfFB_50.exe")}));
        QVERIFY2(!QDir(programFiles + "\\Firebird").exists(), "the folders the job created are gone");
    }

    // A missing client library or credentials file is found before anything is run or unpacked.
    void missingClientLibraryOrCredentialsRefusedBeforeAnyChange_data() {
        QTest::addColumn<QString>("missing");
        QTest::newRow("client library") << "Verifica - Biblioteca cliente do Firebird";
        QTest::newRow("credentials") << "Verifica - Arquivo de credenciais";
    }
    void missingClientLibraryOrCredentialsRefusedBeforeAnyChange() {
        QFETCH(QString, missing);
        realClientLibraryCheck = missing == kChecks[1];
        if (missing == kChecks[0]) bvd::setEnv("BVDINST_CREDENTIALS", (prog + "nenhum.ini").toStdString());
        const QString port = freePort();
        runTask("Instalar Win64", port, "Super", false);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
        QStringList log = frm->jobLog;
        QVERIFY2(log.size() >= 3 && log[log.size() - 3] == missing, qPrintable(log.join('\n')));
        QVERIFY2(log[log.size() - 2].startsWith("- ERRO: ") && log[log.size() - 2].size() > 12,
                 qPrintable(log[log.size() - 2]));
        QVERIFY(!QFile::exists(calls));
        QVERIFY(!QDir(inst).exists());
        QVERIFY(!QFile::exists(progFile("Firebird_50_Win64.zip")));
    }

    // The Windows session ending while a job runs: Windows is asked to wait, the job stops
    // at its next step and is undone, and the window closes itself once the job has ended.
    void sessionEndStopsTheJobWhichIsUndone() {
        const QString port = freePort();
        QVERIFY(!port.isEmpty());
        int answer = -1;
        // On the `windows` platform (run by hand in a fresh prefix with a display) the window is a
        // real one and the message goes through Windows' own dispatch; the offscreen platform has
        // no native window, so there the handler is called as the window's nativeEvent calls it.
        const bool nativeWindow = QGuiApplication::platformName() == "windows";
        const HWND window = nativeWindow ? reinterpret_cast<HWND>(frm->winId()) : nullptr;
        frm->hooks.installationServices = [&](bvd::InstallationServices& s) {
            s.setUpServerUsers = [] { return true; };
            s.checkServer = [](int) { return std::string(); };
            s.beforeStep = [&](const std::string& title) {
                if (answer != -1 || title != "Descompacta - Firebird_50_Win64.zip") return;
                if (nativeWindow) {
                    // Sent from the job's thread, as from another process: the window's thread answers.
                    DWORD_PTR reply = 1;
                    answer = SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000,
                                                 &reply)
                                 ? static_cast<int>(reply)
                                 : -2;
                    qInfo("WM_QUERYENDSESSION sent to the window; its answer: %d", answer);
                    return;
                }
                frm->onGuiThread([&] { answer = frm->sessionEnding() ? 0 : 1; }, true);
            };
        };
        frm->show();
        runTask("Instalar Win64", port, "Super", false);
        bvd::ClearInterruption();
        QCOMPARE(answer, 0);  // FALSE: Windows waits (-2: the message was not answered in time)
        const QStringList log = frm->jobLog;
        QVERIFY2(log.contains("- ERRO: Execução interrompida (encerramento da sessão do Windows)"), qPrintable(log.join('\n')));
        QVERIFY(log.contains("Desfazendo instalação"));
        QCOMPARE(log.last(), QString("- ERRO"));
        QVERIFY(!QDir(inst).exists());
        QVERIFY(!frm->isVisible());
    }

    // The folder already runs as a service of another name in the service manager: Reconfigurar and
    // Desinstalar are refused before anything changes, naming that service.
    void folderServedUnderAnotherNameIsRefused() {
        const QString port = freePort();
        QVERIFY(!port.isEmpty());
        frm->hooks.installationServices = [&](bvd::InstallationServices& s) {
            s.setUpServerUsers = [] { return true; };
            s.checkServer = [](int) { return std::string(); };
        };
        runTask("Instalar Win64", port, "Super", false);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        const QString name = "FirebirdServerOutra_" + QString::number(QCoreApplication::applicationPid());
        ScratchService other(name, "\"" + instFile("firebird.exe") + "\" -s Outra");
        QVERIFY(other.created);
        QVERIFY(QFile::remove(calls));
        const QByteArray confBefore = readAll(instFile("firebird.conf"));
        for (const QString task : {"Reconfigurar", "Desinstalar"}) {
            frm->jobLog.clear();
            if (task == "Desinstalar") dlg->questionAnswers = {true};
            runTask(task, port, "Super", false);
            if (QTest::currentTestFailed()) return;
            QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
            const QStringList log = frm->jobLog;
            QVERIFY2(log.size() >= 3, qPrintable(log.join('\n')));
            QCOMPARE(log[log.size() - 3], QString("Verifica - Serviço da instalação"));
            QCOMPARE(log[log.size() - 2], "- ERRO: Esta instalação já está registrada como o serviço \"" + name +
                                              "\". Use esse nome de instância ou desinstale o serviço \"" + name +
                                              "\" antes.");
            QVERIFY2(!QFile::exists(calls), qPrintable(callLines().join('\n')));
            QCOMPARE(readAll(instFile("firebird.conf")), confBefore);
            QVERIFY(QFile::exists(instFile("firebird.exe")));
        }
    }

    // The spellings of a service's program the service manager hands back as they were registered:
    // each names this folder's server.
    void serviceProgramSpellingsAreRecognised() {
        QVERIFY(QDir().mkpath(inst));
        const QString server = instFile("firebird.exe");
        {
            QFile f(server);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        wchar_t shortPath[MAX_PATH];
        const DWORD shortLength = GetShortPathNameW(reinterpret_cast<const wchar_t*>(server.utf16()), shortPath, MAX_PATH);
        QVERIFY(shortLength > 0 && shortLength < MAX_PATH);
        const QString shortServer = QString::fromWCharArray(shortPath, int(shortLength));
        QVERIFY2(shortServer.compare(server, Qt::CaseInsensitive) != 0, qPrintable(shortServer));
        const QString drive = qEnvironmentVariable("SystemDrive");
        QVERIFY2(!drive.isEmpty() && server.startsWith(drive, Qt::CaseInsensitive), qPrintable(server));
        const QStringList binPaths = {
            "\"" + server + "\" -s Outra",
            server.toUpper() + " -s Outra",
            QString(server).replace('\\', '/'),
            "\"%SystemDrive%" + server.mid(drive.size()) + "\" -s Outra",
            shortServer + " -s Outra",
            "\\??\\" + server,
        };
        const bvd::HostConventions host = bvd::HostConventions::Native();
        int i = 0;
        for (const QString& binPath : binPaths) {
            const QString name = QString("Outra_%1_%2").arg(QCoreApplication::applicationPid()).arg(++i);
            ScratchService other(name, binPath);
            QVERIFY2(other.created, qPrintable(binPath));
            const std::string why = bvd::ServiceConflict(bvd::ListInstalledServices(host), "Firebird_50_Brenvold",
                                                         server.toStdString(), host);
            QVERIFY2(QString::fromStdString(why).contains("\"" + name + "\""),
                     qPrintable(binPath + " -> " + QString::fromStdString(why)));
        }
        // With every scratch service gone nothing is in the way.
        QCOMPARE(bvd::ServiceConflict(bvd::ListInstalledServices(host), "Firebird_50_Brenvold", server.toStdString(), host),
                 std::string());
    }

    // The steps that need the server stood in for: the whole log of an installation, then a
    // reconfiguration onto another port and architecture, then the uninstallation.
    void installReconfigureAndUninstall() {
        const QString port = freePort(), port2 = freePort();
        QVERIFY(!port.isEmpty() && !port2.isEmpty());
        int usersSetUps = 0;
        QStringList checkedPorts;
        frm->hooks.installationServices = [&](bvd::InstallationServices& s) {
            s.setUpServerUsers = [&] { return ++usersSetUps, true; };
            s.checkServer = [&](int p) {
                checkedPorts << QString::number(p);
                return std::string();  // it answers
            };
        };
        runTask("Instalar Win64", port, "SuperClassic", true);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        QCOMPARE(frm->jobLog, withOk(QStringList{"Verifica - Porta " + port} + installSteps()) + configureLog(port)
                                << "- OK");
        QCOMPARE(usersSetUps, 1);
        QCOMPARE(checkedPorts, QStringList({port, port}));
        const QString name = "Firebird_50_Brenvold";
        QStringList expectedCalls = {downloadCall("Download_Firebird_50_x64.exe"),
                                     downloadCall("Download_ArqConfFB_50.exe"),
                                     scriptCall("user_add", ""),
                                     scriptCall("install_service", name + " fbclient_inSO"),
                                     scriptCall("uninstall_service", name),
                                     scriptCall("install_service", name),
                                     scriptCall("user_alter", "")};
        QCOMPARE(callLines(), expectedCalls);
        QCOMPARE(readAll(instFile("firebird.conf")), confOut(port.toLatin1(), "SuperClassic"));
        checkExtracted();
        for (const char* gone : {"user_add.bat", "user_add.txt", "user_alter.bat", "user_alter.txt"})
            QVERIFY2(!QFile::exists(instFile(gone)), gone);
        QVERIFY(dlg->quiet());

        // Reconfigurar: only the configuration archive, after the service was removed.
        QVERIFY(QFile::remove(calls));
        frm->jobLog.clear();
        runTask("Reconfigurar", port2, "Classic", false);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        // The previous configuration files stay beside the new ones under a dated name.
        const QStringList fbCopies = QDir(inst).entryList({"firebird.conf.*"});
        const QStringList dbCopies = QDir(inst).entryList({"databases.conf.*"});
        QCOMPARE(fbCopies.size(), 1);
        QCOMPARE(dbCopies.size(), 1);
        QCOMPARE(readAll(instFile(fbCopies[0])), confOut(port.toLatin1(), "SuperClassic"));
        const QStringList reconfigureSteps =
            QStringList{"Verifica - Porta " + port2, "Existe - Download_ArqConfFB_50.exe", "Existe - 7z.dll",
                        "Existe - 7za.dll"} + kChecks +
            QStringList{"Executa - Download_ArqConfFB_50.exe", "Existe - ArqConfFB_50.zip",
                        "Verifica - Integridade - ArqConfFB_50.zip", "Cópia de segurança - firebird.conf em " + fbCopies[0],
                        "Cópia de segurança - databases.conf em " + dbCopies[0], "Executa - uninstall_service FB",
                        "Descompacta - ArqConfFB_50.zip"};
        QCOMPARE(frm->jobLog, withOk(reconfigureSteps) + configureLog(port2) << "- OK");
        QCOMPARE(callLines(), QStringList({downloadCall("Download_ArqConfFB_50.exe"),
                                           scriptCall("uninstall_service", name), scriptCall("user_add", ""),
                                           scriptCall("install_service", name), scriptCall("uninstall_service", name),
                                           scriptCall("install_service", name), scriptCall("user_alter", "")}));
        QCOMPARE(readAll(instFile("firebird.conf")), confOut(port2.toLatin1(), "Classic"));

        // Desinstalar: the service removed, the folder deleted but for its databases.
        QVERIFY(QFile::remove(calls));
        for (const char* db : {"KOLT2023NOVO.FDB", "KOLT2023.FBK", "dados_cliente.fdb"}) {
            QFile f(instFile(db));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("dados");
        }
        frm->jobLog.clear();
        dlg->questionAnswers = {true};
        runTask("Desinstalar", "", "", false);
        QCOMPARE(dlg->questionsAsked.size(), 1);
        dlg->questionsAsked.clear();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Sucesso..."));
        QCOMPARE(frm->jobLog, QStringList({"Verifica - Serviço da instalação", "- OK", "Executa - uninstall_service FB",
                                         "- OK", "Apagando Instalação - " + inst, "- OK",
                                         "Mantido banco de dados - " + inst + "KOLT2023.FBK",
                                         "Mantido banco de dados - " + inst + "KOLT2023NOVO.FDB",
                                         "Mantido banco de dados - " + inst + "dados_cliente.fdb", "- OK"}));
        QCOMPARE(callLines(), QStringList{scriptCall("uninstall_service", name)});
        QStringList left = QDir(inst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left.sort(Qt::CaseSensitive);
        QCOMPARE(left, QStringList({"KOLT2023.FBK", "KOLT2023NOVO.FDB", "dados_cliente.fdb"}));
        QCOMPARE(usersSetUps, 2);
        QCOMPARE(checkedPorts, QStringList({port, port, port2, port2}));
        QVERIFY(dlg->quiet());
    }

    // A missing archive-library file ends the chain before any program runs.
    void missingArchiveLibraryFile_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("7z.dll") << "7z.dll";
        QTest::newRow("7za.dll") << "7za.dll";
    }
    void missingArchiveLibraryFile() {
        QFETCH(QString, file);
        QVERIFY(QFile::remove(progFile(file)));
        const QString port = freePort();
        runTask("Instalar Win64", port, "Super", false);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(frm->pageFim->lbMsgFim->text(), QString("Processo Finalizado com Erros !!!"));
        const int at = kFileChecks.indexOf("Existe - " + file);
        QCOMPARE(frm->jobLog, withOk(QStringList{"Verifica - Porta " + port} + kFileChecks.mid(0, at))
                                << "Existe - " + file << "- ERRO: Arquivo não encontrado: " + QDir::toNativeSeparators(progFile(file))
                                << "- ERRO");
        QVERIFY(!QFile::exists(calls));
        QVERIFY(!QFile::exists(instFile("firebird.exe")));
    }
};

QTEST_MAIN(WindowsInstallationTest)
#include "win_installation_chain.moc"
