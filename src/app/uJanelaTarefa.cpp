/*
 * Carries a job between a bvd::JobFile and the wizard's widgets, and saves what a job run from the
 * window leaves behind. Presetting advances page by page through btnAvancaClick, filling each page
 * only once the step before has opened it; JobFromWindow reads the fields back into a job file.
 * WatchWindowJobs ties this to the window's signals: jobLogOpened starts collecting the log text
 * and jobEnded writes the files. That text is shared between the job's thread, which appends, and
 * the handler that reads it, so each access takes its mutex.
 */
#include "app/uJanelaTarefa.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <memory>
#include <mutex>

#include "common/Files.h"
#include "common/Text.h"
#include "jobs/Jobs.h"
#include "unattended/Unattended.h"
#include "wizard/uPrinc.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Selects the first item that bvd::sameChoice accepts. With no match the current selection stays,
// so a caller that must not keep a default has to clear it beforehand.
void choose(QComboBox* cb, const std::string& text) {
    for (int i = 0; i < cb->count(); ++i)
        if (bvd::sameChoice(S(cb->itemText(i)), text)) {
            cb->setCurrentIndex(i);
            return;
        }
}

// A blank value leaves the widget as it is, which is how the page's defaults and remembered
// settings survive a job file that omits a field.
void setIf(QLineEdit* e, const std::string& value) {
    if (!bvd::trim(value).empty()) e->setText(Q(bvd::trim(value)));
}

QStringList qLines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const auto& l : lines) out << Q(l);
    return out;
}

}  // namespace

void PresetWindowJob(TfrmPrinc& frm, const bvd::JobFile& job) {
    // The advances below are counted from the welcome page; from another page they would land
    // elsewhere, so nothing is touched.
    if (frm.pcPrinc->currentWidget() != frm.pageIni) return;
    frm.btnAvancaClick();
    const bool conversion = job.task == bvd::JobTask::Conversion;
    // The answer must be set before the next advance, because the code after it fills either the
    // conversion page or the server task's pages.
    choose(frm.pageFB50->cbFB50, conversion ? "Sim" : "Não");
    frm.btnAvancaClick();
    if (conversion) {
        const TPageConfFB25pFB50& c = *frm.pageConfFB25pFB50;
        setIf(c.edCamFB25, job.camFB25);
        setIf(c.edPortaFB25, job.portaFB25);
        setIf(c.edCamFB50, job.camFB50);
        setIf(c.edPortaFB50, job.portaFB50);
        setIf(c.edCamBD, job.camBD);
        frm.btnAvancaClick();  // the ports of installations with a firebird.conf are read from it
        return;
    }
    choose(frm.pageFB50_Inst->cbFB50_Inst, bvd::JobTaskText(job.task));
    frm.pageFB50_Inst->ckAddFBClientSO->setChecked(job.copiarFBClient);
    frm.btnAvancaClick();  // the page's defaults, then what the file sets
    const TPageConfFB50_Inst& s = *frm.pageConfFB50_Inst;
    setIf(s.edCamFB50_Inst, job.camFB50);
    // Tested after the advance, when the page has settled which fields it shows; a port in the
    // file is ignored while its field is hidden.
    if (TfrmPrinc::isShown(s.edPortaFB50_Inst)) setIf(s.edPortaFB50_Inst, job.portaFB50);
    setIf(s.edNomeInstanciaFB50_Inst, job.instanciaFB50);
    if (TfrmPrinc::isShown(s.cbArqFB50_Inst) && !bvd::trim(job.arqFB50).empty()) {
        // Cleared first so that an architecture missing from the list leaves nothing selected,
        // instead of the page's default passing for the file's choice.
        s.cbArqFB50_Inst->setCurrentIndex(-1);
        choose(s.cbArqFB50_Inst, job.arqFB50);
    }
    // Unlike the fields, both lists are assigned unconditionally: an empty list in the file
    // replaces the window's lines too.
    frm.fbConf() = qLines(job.fbConf);
    frm.dbConf() = qLines(job.dbConf);
}

// Reads the widgets as they stand at the call. Fields that do not belong to the job, or are
// hidden, keep the defaults of a new JobFile.
bvd::JobFile JobFromWindow(const TfrmPrinc& frm, bool conversion) {
    bvd::JobFile job;
    auto text = [](const QLineEdit* e) { return bvd::trim(S(e->text())); };
    if (conversion) {
        const TPageConfFB25pFB50& c = *frm.pageConfFB25pFB50;
        job.task = bvd::JobTask::Conversion;
        job.camFB25 = text(c.edCamFB25);
        job.portaFB25 = text(c.edPortaFB25);
        job.camFB50 = text(c.edCamFB50);
        job.portaFB50 = text(c.edPortaFB50);
        job.camBD = text(c.edCamBD);
        return job;
    }
    const TPageConfFB50_Inst& s = *frm.pageConfFB50_Inst;
    const TPageFB50_Inst& task = *frm.pageFB50_Inst;
    // The reverse of the preset, which selects the item through JobTaskText: the combo's texts
    // must stay readable by ParseJobTask.
    job.task = bvd::ParseJobTask(S(task.cbFB50_Inst->currentText()));
    job.camFB50 = text(s.edCamFB50_Inst);
    if (TfrmPrinc::isShown(s.edPortaFB50_Inst)) job.portaFB50 = text(s.edPortaFB50_Inst);
    job.instanciaFB50 = text(s.edNomeInstanciaFB50_Inst);
    if (TfrmPrinc::isShown(s.cbArqFB50_Inst)) job.arqFB50 = bvd::trim(S(s.cbArqFB50_Inst->currentText()));
    // A hidden box may still hold a tick, so it counts only while shown.
    job.copiarFBClient = TfrmPrinc::isShown(task.ckAddFBClientSO) && task.ckAddFBClientSO->isChecked();
    job.arquivos = frm.jobArchiveHashes;  // pins what this job unpacked, as the command line's /SAVEINF does
    for (const QString& l : frm.fbConf()) job.fbConf.push_back(S(l));
    for (const QString& l : frm.dbConf()) job.dbConf.push_back(S(l));
    return job;
}

void WatchWindowJobs(TfrmPrinc& frm, const QString& saveInf, const QString& logPath) {
    if (saveInf.isEmpty() && logPath.isEmpty()) return;
    // The job's file text (header, stamped step titles) as the command line's /LOG gets it; file
    // listeners are called on the job's thread.
    struct FileText {
        std::mutex mutex;
        std::string text;
    };
    // Shared ownership, since the signal handlers and the log's listener go on using the text
    // after this function has returned.
    auto fileText = std::make_shared<FileText>();
    if (!logPath.isEmpty())
        QObject::connect(&frm, &TfrmPrinc::jobLogOpened, &frm, [fileText, newline = frm.host.newline()](bvd::JobLog& log) {
            {
                std::lock_guard<std::mutex> lock(fileText->mutex);
                // A window can run several jobs; without this the second log would begin with the
                // first one's lines.
                fileText->text.clear();
            }
            log.addFileListener([fileText, newline](const std::string& line) {
                std::lock_guard<std::mutex> lock(fileText->mutex);
                fileText->text += line + newline;
            });
        });
    QObject::connect(&frm, &TfrmPrinc::jobEnded, &frm, [&frm, saveInf, logPath, fileText](bool conversion, const bvd::JobResult& result) {
        const bool ok = result.ok;
        const bvd::HostConventions& host = frm.host;
        if (!logPath.isEmpty()) {
            std::string text;
            {
                // Copied under the lock so that the file is written, and an error dialog possibly
                // shown, without holding up a listener.
                std::lock_guard<std::mutex> lock(fileText->mutex);
                text = fileText->text;
            }
            // The result line goes into the local copy only, after all the collected lines.
            text += bvd::ResultLine(ok ? bvd::kExitSuccess : bvd::kExitFailed) + host.newline();
            const std::string error = bvd::WritePrivateFile(S(logPath), text);
            if (!error.empty())
                frm.dialogs->error(&frm, "Não foi possível gravar o log em \"" + logPath + "\": " + Q(error));
        }
        // The log is written for failed jobs too, the job file only after a success. A log that
        // could not be written does not prevent this step.
        if (ok && !saveInf.isEmpty()) {
            const std::string error = bvd::WriteJobFile(S(saveInf), JobFromWindow(frm, conversion), host);
            if (!error.empty())
                frm.dialogs->error(&frm, "Não foi possível gravar o arquivo de tarefa \"" + saveInf + "\": " + Q(error));
        }
    });
}
