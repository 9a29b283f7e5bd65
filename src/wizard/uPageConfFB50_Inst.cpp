/*
 * Lays out the server form, fills in defaults for the task picked on the task page and turns what
 * was typed into checked job values. initializePage hides what an uninstall does not need; texts()
 * gathers the raw fields, validatePage checks them and stores the result in values_, and
 * commitPage relies on values_.task. So validation has to succeed before the commit and before
 * jobValues() is read. The calculator's proposal lives apart in fbConf and dbConf and joins the
 * job through texts().
 */
#include "wizard/uPageConfFB50_Inst.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <vector>

#include "calculator/uCalcLoader.h"
#include "common/Files.h"
#include "common/SettingsFile.h"
#include "common/Text.h"
#include "installation/ConfFiles.h"
#include "ui/uDialogs.h"
#include "wizard/uPageFB50_Inst.h"

using namespace wizardui;

namespace {

QStringList toLines(const QString& text) {
    QStringList out;
    for (const std::string& l : bvd::splitLines(S(text))) out << Q(l);
    return out;
}

std::vector<std::string> lines(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const QString& l : list) out.push_back(S(l));
    return out;
}

}  // namespace

// taskPage and hooks are kept by reference, so both must outlive the page. The widgets are freed
// by their Qt parents; the public pointers own nothing.
TPageConfFB50_Inst::TPageConfFB50_Inst(IWizardShell& shell, const TPageFB50_Inst& taskPage, const WizardHooks& hooks)
    : TWizardPage(shell, "tsConfFB50_Inst", true, true), taskPage_(taskPage), hooks_(hooks) {
    const bvd::FieldExamples examples = bvd::ExampleTexts(host());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 8, 12, 4);
    lbTarefaFB50_Inst = label(QString(), this, "lbTarefaFB50_Inst");
    QFont bold = lbTarefaFB50_Inst->font();
    bold.setBold(true);
    lbTarefaFB50_Inst->setFont(bold);
    outer->addWidget(lbTarefaFB50_Inst);
    pnConfFB50_Inst = new QWidget(this);
    pnConfFB50_Inst->setObjectName("pnConfFB50_Inst");
    outer->addWidget(pnConfFB50_Inst);
    auto* g = new QGridLayout(pnConfFB50_Inst);
    g->setContentsMargins(0, 0, 0, 0);
    g->setVerticalSpacing(2);
    QWidget* p = pnConfFB50_Inst;

    g->addWidget(label("Local / Caminho da Instalação do Firebird 5.0", p), 0, 0, 1, 2);
    g->addWidget(exampleLabel(Q(examples.camFB50), p, "lbCamFB50_InstPadrao"), 0, 2, Qt::AlignRight);
    edCamFB50_Inst = edit(p, "edCamFB50_Inst");
    sbCamFB50_Inst = pickerButton(p, "sbCamFB50_Inst");
    auto* camRow = new QHBoxLayout;
    camRow->addWidget(edCamFB50_Inst, 1);
    camRow->addWidget(sbCamFB50_Inst);
    g->addLayout(camRow, 1, 0, 1, 3);

    lbPortaFB50_Inst = label("Porta do Firebird 5.0", p, "lbPortaFB50_Inst");
    lbPortaFB50_InstPadrao = exampleLabel("3555", p, "lbPortaFB50_InstPadrao");
    g->addWidget(lbPortaFB50_Inst, 2, 0);
    g->addWidget(lbPortaFB50_InstPadrao, 2, 1, Qt::AlignRight);
    g->addWidget(label("Nome da Instância do Firebird 5.0", p), 2, 2);
    edPortaFB50_Inst = edit(p, "edPortaFB50_Inst");
    g->addWidget(edPortaFB50_Inst, 3, 0, 1, 2);
    edNomeInstanciaFB50_Inst = edit(p, "edNomeInstanciaFB50_Inst");
    auto* nomeBox = new QVBoxLayout;
    nomeBox->setSpacing(0);
    nomeBox->addWidget(edNomeInstanciaFB50_Inst);
    g->addLayout(nomeBox, 3, 2);
    g->addWidget(exampleLabel("FIREBIRD_50_BRENVOLD", p), 4, 2, Qt::AlignRight);

    lbArqFB50_Inst = label("Arquitetura do Firebird 5.0", p, "lbArqFB50_Inst");
    lbArqFB50_InstPadrao = exampleLabel("SUPER", p, "lbArqFB50_InstPadrao");
    g->addWidget(lbArqFB50_Inst, 5, 0);
    g->addWidget(lbArqFB50_InstPadrao, 5, 1, Qt::AlignRight);
    cbArqFB50_Inst = list(p, "cbArqFB50_Inst", {"Super", "SuperClassic", "Classic"});
    g->addWidget(cbArqFB50_Inst, 6, 0, 1, 2);
    btnConfAvancadaFB50_Inst = new QPushButton("Config. Avançada", p);
    btnConfAvancadaFB50_Inst->setObjectName("btnConfAvancadaFB50_Inst");
    btnConfAvancadaFB50_Inst->setCursor(Qt::PointingHandCursor);
    btnConfAvancadaFB50_Inst->setAutoDefault(true);
    g->addWidget(btnConfAvancadaFB50_Inst, 6, 2, Qt::AlignRight);
    lbPropostaFB50_Inst = exampleLabel(QString(), p, "lbPropostaFB50_Inst", QString());
    lbPropostaFB50_Inst->hide();
    g->addWidget(lbPropostaFB50_Inst, 7, 2, Qt::AlignRight);
    g->setColumnStretch(0, 1);
    g->setColumnStretch(2, 1);
    outer->addStretch();

    connect(sbCamFB50_Inst, &QToolButton::clicked, this, [this] { sbCamFB50_InstClick(); });
    // textChanged also fires for text set by code, so the filters see what loadSettings,
    // initializePage and validatePage put in, not just typing.
    connect(edPortaFB50_Inst, &QLineEdit::textChanged, this, [this] { applyTextFilter(edPortaFB50_Inst, false); });
    connect(edNomeInstanciaFB50_Inst, &QLineEdit::textChanged, this,
            [this] { applyTextFilter(edNomeInstanciaFB50_Inst, true); });
}

// The order matters: visibility first, since isShown decides which fields get a default, then the
// folder, then port and architecture, which are looked up from that folder.
void TPageConfFB50_Inst::initializePage() {
    const bvd::ServerTask task = taskPage_.task();
    const bool full = task != bvd::ServerTask::Uninstall;
    lbTarefaFB50_Inst->setText("Tarefa: " + T(taskPage_.cbFB50_Inst->currentText()));

    pnConfFB50_Inst->show();
    // The list's type is spelled out because it mixes pointers to different widget classes, from
    // which a bare braced list cannot be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{lbPortaFB50_Inst, lbPortaFB50_InstPadrao, edPortaFB50_Inst,
                                                      lbArqFB50_Inst, lbArqFB50_InstPadrao, cbArqFB50_Inst,
                                                      btnConfAvancadaFB50_Inst})
        w->setVisible(full);

    // An install task puts its default folder back on each call, over anything typed or loaded;
    // the other tasks keep a filled field.
    if (T(edCamFB50_Inst->text()).isEmpty() || bvd::IsInstallTask(task)) {
        edCamFB50_Inst->setText(Q(bvd::DefaultInstallFolder(host(), task)));
    }
    if (T(edNomeInstanciaFB50_Inst->text()).isEmpty()) edNomeInstanciaFB50_Inst->setText(bvd::kDefaultInstanceName);

    const std::string folder = bvd::trim(S(edCamFB50_Inst->text()));
    // Only an empty port is filled: one typed earlier or loaded from the settings stays, even when
    // the folder above has just changed.
    if (isShown(edPortaFB50_Inst) && T(edPortaFB50_Inst->text()).isEmpty())
        edPortaFB50_Inst->setText(QString::number(bvd::DefaultServerPort(host(), folder)));
    if (isShown(cbArqFB50_Inst) && cbArqFB50_Inst->currentIndex() < 0)
        selectChoice(cbArqFB50_Inst, Q(bvd::DefaultArchitecture(host(), folder)));
    showProposal();
}

bvd::ServerJobTexts TPageConfFB50_Inst::texts() const {
    bvd::ServerJobTexts t;
    t.task = S(taskPage_.cbFB50_Inst->currentText());
    t.folder = S(edCamFB50_Inst->text());
    t.port = S(edPortaFB50_Inst->text());
    t.instanceName = S(edNomeInstanciaFB50_Inst->text());
    // With no entry chosen the architecture goes out empty, which leaves it to ValidateServerJob
    // to judge.
    t.architecture = cbArqFB50_Inst->currentIndex() < 0 ? std::string() : S(cbArqFB50_Inst->currentText());
    t.copyClientLibrary = taskPage_.ckAddFBClientSO->isChecked();
    t.fbConf = lines(fbConf);
    t.dbConf = lines(dbConf);
    return t;
}

// values_ changes only on success, so after a failure jobValues() still holds what the last good
// check left. The port is rewritten before the failure is looked at, so "03555" becomes "3555"
// even when another field is wrong.
PageCheck TPageConfFB50_Inst::validatePage() {
    bvd::JobCheck<bvd::ServerJobValues> check = bvd::ValidateServerJob(host(), texts());
    // Leading zeros go: the job, its log and the settings file get the port as the servers read it.
    if (check.values.port != 0) edPortaFB50_Inst->setText(QString::number(check.values.port));
    if (PageCheck failed = FailureOnPage(check.failure, {{bvd::JobField::Folder, edCamFB50_Inst},
                                                         {bvd::JobField::Port, edPortaFB50_Inst},
                                                         {bvd::JobField::InstanceName, edNomeInstanciaFB50_Inst},
                                                         {bvd::JobField::Architecture, cbArqFB50_Inst}}))
        return failed;
    values_ = std::move(check.values);
    return std::nullopt;
}

// Only an uninstall asks; the other tasks pass at once. A refusal returns an empty PageFailure,
// which still counts as a failure, because success is nullopt.
PageCheck TPageConfFB50_Inst::commitPage() {
    if (values_.task != bvd::ServerTask::Uninstall) return std::nullopt;
    if (dialogs().question(window(), Q(bvd::UninstallQuestion(texts())))) return std::nullopt;
    return PageFailure{};
}

void TPageConfFB50_Inst::openCalculator() {
    if (!fbConf.isEmpty() &&
        !dialogs().question(window(),
                            "Já existe uma configuração salva para o \"firebird.conf\". Deseja apagar e reconfigurar?"))
        return;
    // The old proposal goes before the calculator opens, so closing it without a result leaves
    // none, not the earlier one.
    fbConf.clear();
    dbConf.clear();
    const QString arch = T(cbArqFB50_Inst->currentText());
    // A hook, when set, takes the place of the calculator window and returns lists instead of
    // whole texts. Either way the results land in locals first and are kept only when the call
    // returns true.
    if (hooks_.openCalculator) {
        QStringList fb, db;
        if (hooks_.openCalculator(arch, fb, db)) {
            fbConf = fb;
            dbConf = db;
        }
    } else {
        QString fb, db;
        if (OpenCalculator(window(), shell_.dialogBoxes(), arch, fb, db)) {
            fbConf = toLines(fb);
            dbConf = toLines(db);
        }
    }
    showProposal();
}

void TPageConfFB50_Inst::showProposal() {
    lbPropostaFB50_Inst->setText(fbConf.isEmpty() ? QString()
                                                  : "Proposta da calculadora pronta: será gravada no firebird.conf");
    // Needs the button's visibility to be settled first: for an uninstall the label stays hidden
    // even if fbConf has lines, though the lists themselves are kept.
    lbPropostaFB50_Inst->setVisible(!fbConf.isEmpty() && isShown(btnConfAvancadaFB50_Inst));
}

// Cancelling leaves the field alone. Port and architecture are not looked up again for the chosen
// folder.
void TPageConfFB50_Inst::sbCamFB50_InstClick() {
    QString chosen;
    if (!dialogs().pickFolder(window(), edCamFB50_Inst->text(), chosen)) return;
    edCamFB50_Inst->setText(Q(host().withTrailingSeparator(S(chosen))));
}

// A missing or empty folder, port or instance name keeps what the field has. A stored port stops
// initializePage from filling in its default, while a stored folder is replaced there when the
// task is an install.
void TPageConfFB50_Inst::loadSettings(const bvd::SettingsFile& ini) {
    QString v;
    if (!(v = Q(ini.read(kSettingsSection, "CamFB50"))).isEmpty()) edCamFB50_Inst->setText(v);
    if (!(v = storedPort(ini, "PortaFB50")).isEmpty()) edPortaFB50_Inst->setText(v);
    if (!(v = Q(ini.read(kSettingsSection, "InstanciaFB50"))).isEmpty()) edNomeInstanciaFB50_Inst->setText(v);
    selectChoice(cbArqFB50_Inst, Q(ini.read(kSettingsSection, "ArqFB50")));
}
