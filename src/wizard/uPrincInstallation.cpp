// The server task of the main window: gathers the installation page's fields for the core chain,
// and shows the archive extraction's progress on the running page.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <stdexcept>

#include "common/Text.h"
#include "conversion/ServerUsers.h"
#include "installation/ExtractArchive.h"
#include "installation/Installation.h"
#include "installation/ProgressScale.h"
#include "wizard/uPrinc.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

std::vector<std::string> lines(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const QString& l : list) out.push_back(S(l));
    return out;
}

// A bar's range is 32-bit; its full 64-bit total is kept next to it, in decimal, as its hint
// (tool tip) and as the property "total".
void setBar(QProgressBar* bar, qint64 total) {
    bar->setMinimum(0);
    bar->setMaximum(bvd::ProgressMaximum(total));
    bar->setValue(0);
    bar->setProperty("total", total);
    bar->setToolTip(QString::number(total));
}

void moveBar(QProgressBar* bar, qint64 value) {
    const qint64 total = bar->property("total").toLongLong();
    bar->setValue(bvd::ProgressPosition(bar->maximum(), total, value));
}

}  // namespace

bool TfrmPrinc::RunInstallation() {
    bvd::InstallationInputs in;
    in.task = S(cbFB50_Inst->currentText());
    in.installFolder = S(edCamFB50_Inst->text());
    in.port = S(edPortaFB50_Inst->text());
    in.portVisible = isShown(edPortaFB50_Inst);
    in.instanceName = S(edNomeInstanciaFB50_Inst->text());
    in.architecture = S(cbArqFB50_Inst->currentText());
    in.architectureVisible = isShown(cbArqFB50_Inst);
    in.addClientLibrary = ckAddFBClientSO->isChecked();
    in.fbConf = lines(_FBConf);
    in.dbConf = lines(_DBConf);
    in.programFolder = S(programFolder());
    in.host = host;

    // Every step runs on a worker thread: its log lines and the extraction's progress come back
    // to this thread in order; the users set-up gets the port gathered here.
    const std::string usersPort = bvd::trim(S(edPortaFB50_Inst->text()));
    bvd::InstallationServices services;
    services.log = [this](const std::string& line) { onGuiThread([this, l = Q(line)] { _log.append(l); }); };
    services.extract = [this](const std::string& dest, const std::string& archive) {
        return ExtractArchive(Q(dest), Q(archive));
    };
    services.setUpServerUsers = [this, usersPort, folder = in.programFolder, install = in.installFolder] {
        std::vector<std::string> log;
        const bool ok = bvd::SetUpServerUsers(usersPort, log, folder, install);
        onGuiThread([this, log] {
            for (const auto& line : log) _log.append(Q(line));
        });
        return ok;
    };
    if (hooks.installationServices) hooks.installationServices(services);
    bool ok = false;
    runOffGuiThread([&] { ok = bvd::RunInstallation(in, services); });
    return ok;
}

bool TfrmPrinc::ExtractArchive(const QString& destFolder, const QString& archivePath) {
    onGuiThread([this] {
        lbDescompArq->setText("...");
        pnDescompArq->show();
    });
    struct Restore {
        TfrmPrinc* f;
        ~Restore() {
            f->onGuiThread([f = f] {
                f->lbDescompArq->setText("...");
                f->pnDescompArq->hide();
            });
        }
    } restore{this};
    if (!SevenZip)
        throw std::runtime_error(std::string("Ocorreram problemas!!!") + "\r" +
                                 "Erro: o extrator de arquivos não pôde ser iniciado.");
    if (bvd::ExtractArchive(*SevenZip, S(destFolder), S(archivePath))) return true;
    onGuiThread([this, line = "- ERRO: " + Q(bvd::ExtractFailureText(*SevenZip, S(destFolder), S(archivePath)))] {
        _log.append(line);
    });
    return false;
}

void TfrmPrinc::SevenZipExtractFile(const QString& fileName, qint64 fileSize) {
    const QString name = Q(bvd::trim(S(fileName)));
    if (!name.isEmpty() && name != Q(bvd::trim(S(lbDescompArq->text())))) {
        lbDescompArq->setText(" " + fileName);
        lbDescompArq->setToolTip(" " + fileName);
    }
    setBar(ProgressBar, fileSize);
}

void TfrmPrinc::SevenZipPreProgress(qint64 maxProgress) {
    setBar(ProgressBarTot, maxProgress);
}

void TfrmPrinc::SevenZipProgress(const QString& fileName, qint64 filePosArc, qint64 filePosFile) {
    const QString name = Q(bvd::trim(S(fileName)));
    if (!name.isEmpty() && name != Q(bvd::trim(S(lbDescompArq->text())))) {
        lbDescompArq->setText(" " + fileName);
        lbDescompArq->setToolTip(" " + fileName);
    }
    moveBar(ProgressBarTot, filePosArc);
    moveBar(ProgressBar, filePosFile);
}

void TfrmPrinc::CreateSevenZip() {
    FreeSevenZip();
    SevenZip = new bvd::SevenZipArchive();
    // From the job's worker thread the events are queued to the window in order; on the GUI
    // thread the window is painted between them.
    auto report = [this](const std::function<void()>& fn) {
        onGuiThread(fn);
        if (QThread::currentThread() == thread()) QCoreApplication::processEvents();
    };
    SevenZip->onProgress = [this, report](const std::string& f, int64_t arc, int64_t pos) {
        report([this, f = Q(f), arc, pos] { SevenZipProgress(f, arc, pos); });
    };
    SevenZip->onPreProgress = [this, report](int64_t max) { report([this, max] { SevenZipPreProgress(max); }); };
    SevenZip->onExtractFile = [this, report](const std::string& f, int64_t size) {
        report([this, f = Q(f), size] { SevenZipExtractFile(f, size); });
    };
}

void TfrmPrinc::FreeSevenZip() {
    delete SevenZip;
    SevenZip = nullptr;
}
