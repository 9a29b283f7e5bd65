// The conversion job of the main window: it gathers the conversion page's fields and the owner's
// credentials and hands them to the core (conversion/); the core's log lines go into _log.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramSettings.h"
#include "common/Text.h"
#include "conversion/Conversion.h"
#include "conversion/PreCheck.h"
#include "conversion/ServerCredentials.h"
#include "conversion/ServerUsers.h"
#include "installation/CommandRunner.h"
#include "wizard/uPrinc.h"

namespace {

std::string S(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

bool TfrmPrinc::RunConversion() {
    const bvd::ConversionFields fields{S(edCamBD->text()), S(edCamFB25->text()), S(edPortaFB25->text()),
                                       S(edCamFB50->text()), S(edPortaFB50->text())};
    std::string workFolder = S(_camPastaBat);
    std::vector<std::string> log;
    const std::string user = S(vUserFB), password = S(vPwdFB);
    bvd::ConversionOptions options;
    options.throughServiceManager = bvd::ConvertThroughServiceManager();
    options.clientFolders = {S(edCamFB50->text()), S(programFolder())};
    options.checkServiceManager = bvd::ServiceManagerCheck(options.clientFolders);
    options.verify = bvd::VerifyConversion();
    options.beforeVerify = hooks.beforeVerify;
    options.onProgress = startConversionProgress();
    std::vector<std::pair<bvd::ConversionPhase, double>> durations;
    options.phaseDurations = &durations;
    bool ok = false;
    // Off the GUI thread: the window keeps painting while the script runs.
    runOffGuiThread([&] {
        ok = bvd::RunConversion(
            host, workFolder, fields, user, password, log,
            [](const std::string& program, const std::string& parameters) {
                return bvd::RunCommandAndWait(program, parameters, 5, false, true);
            },
            options);
    });
    _camPastaBat = Q(workFolder);
    // Which database the job was about, also in a log read days later.
    _log << "Conversão do banco de dados " + edCamBD->text().trimmed() + " (Firebird 2.5 / 3.0 na porta " +
                edPortaFB25->text().trimmed() + " para Firebird 5.0 na porta " + edPortaFB50->text().trimmed() + ")";
    for (const auto& line : log) _log << Q(line);
    _conversionDurations.clear();
    for (const auto& line : bvd::PhaseDurationLines(durations)) _conversionDurations << Q(line);
    return ok;
}

bvd::ConversionProgressFn TfrmPrinc::startConversionProgress() {
    for (QProgressBar* bar : pbFaseConv) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    lbFaseConv->setText("Preparando a conversão...");
    lbTempoRestanteConv->clear();
    // From the watcher's thread: queued, so the script's run never waits for the window.
    return [this](const bvd::ConversionProgressEvent& e) { onGuiThread([this, e] { showConversionProgress(e); }); };
}

void TfrmPrinc::showConversionProgress(const bvd::ConversionProgressEvent& e) {
    const int phase = static_cast<int>(e.phase);
    for (int i = 0; i < bvd::kConversionPhaseCount; ++i) {
        QProgressBar* bar = pbFaseConv[i];
        const int value = i < phase ? 100 : i == phase ? e.percent : 0;
        // The checks leave no file to measure: a busy bar until they end.
        const bool unmeasured = i == phase && e.phase == bvd::ConversionPhase::Checks && e.percent < 100;
        bar->setRange(0, unmeasured ? 0 : 100);
        if (!unmeasured) bar->setValue(value);
    }
    lbFaseConv->setText(QString("Etapa %1 de %2: %3")
                            .arg(phase + 1)
                            .arg(bvd::kConversionPhaseCount)
                            .arg(QString::fromUtf8(bvd::ConversionPhaseName(e.phase))));
    if (e.overallPercent >= 100)
        lbTempoRestanteConv->setText("Conversão concluída; conferindo o resultado...");
    else if (e.secondsLeft > 0)
        lbTempoRestanteConv->setText(QString("Concluído: %1% - tempo restante estimado: %2")
                                         .arg(e.overallPercent)
                                         .arg(Q(bvd::FormatDuration(e.secondsLeft))));
    else
        lbTempoRestanteConv->setText(QString("Concluído: %1% - calculando o tempo restante...").arg(e.overallPercent));
}

bool TfrmPrinc::CheckDatabaseBeforeConversion(int& currentScript, int& recommendedScript) {
    std::string user, password;
    const std::string folder = S(programFolder());
    // The check runs off the GUI thread; its questions to the user are asked on the GUI thread.
    auto prompt = [this](const std::string& caption, const std::string& text,
                         bool hidden) -> std::optional<std::string> {
        QString value;
        bool answered = false;
        onGuiThread([&] { answered = dialogs->inputText(this, Q(caption), Q(text), hidden, value); }, true);
        if (!answered) return std::nullopt;
        return S(value);
    };
    auto credentials = [&folder] {
        return bvd::ServerCredentials::Load(bvd::ServerCredentials::DefaultPath(folder));
    };
    bool ok = false;
    const std::string database = S(edCamBD->text()), port = S(edPortaFB25->text());
    try {
        runOffGuiThread([&] {
            // The new server's client reads the old server too; loaded first, it is the one the
            // service-manager check gets later (one client library per process).
            ok = bvd::CheckDatabaseBeforeConversion(host, database, port, credentials, prompt,
                                                    {S(edCamFB50->text()), folder}, user, password, currentScript,
                                                    recommendedScript);
        });
    } catch (...) {
        vUserFB = Q(user);
        vPwdFB = Q(password);
        throw;
    }
    vUserFB = Q(user);
    vPwdFB = Q(password);
    return ok;
}

QString TfrmPrinc::GetWorkFolder(bool NoCreate) {
    std::string workFolder = S(_camPastaBat);
    const std::string result = bvd::GetWorkFolder(host, workFolder, NoCreate);
    _camPastaBat = Q(workFolder);
    return Q(result);
}

void TfrmPrinc::CleanWorkFolder() {
    std::string workFolder = S(_camPastaBat);
    bvd::CleanWorkFolder(host, workFolder);
    _camPastaBat = Q(workFolder);
}

bool TfrmPrinc::SetUpServerUsers() {
    std::vector<std::string> log;
    const bool ok = bvd::SetUpServerUsers(bvd::trim(S(edPortaFB50_Inst->text())), log, S(programFolder()),
                                          S(edCamFB50_Inst->text()));
    for (const auto& line : log) _log << Q(line);
    return ok;
}
