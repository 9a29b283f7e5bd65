#include "wizard/uPrinc.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleHints>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>

#include "calculator/uCalcLoader.h"
#include "common/Files.h"
#include "common/Port.h"
#include "common/Text.h"
#include "conversion/PreCheck.h"
#include "installation/ConfFiles.h"
#include "wizard/DefaultFolder.h"
#include "wizard/FileVersion.h"
#include "wizard/InputFilters.h"
#include "wizard/SettingsFile.h"
#include "wizard/uLog.h"
#include "wizard/uStyles.h"

namespace {

std::string S(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
// Trimmed as everywhere in the program: characters of code 32 or below at both ends.
QString T(const QString& s) { return Q(bvd::trim(S(s))); }

QStringList toLines(const QString& text) {
    QStringList out;
    for (const std::string& l : bvd::splitLines(S(text))) out << Q(l);
    return out;
}

const char* const kSection = "CONFIG";

QLabel* newLabel(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(name);
    return l;
}

QLabel* exampleLabel(const QString& text, QWidget* parent, const char* name = nullptr) {
    QLabel* l = newLabel(text, parent, name);
    QFont f = l->font();
    f.setItalic(true);
    f.setPointSize(7);
    l->setFont(f);
    return l;
}

QLabel* headingLabel(const QString& text, QWidget* parent, int pointSize) {
    QLabel* l = newLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(pointSize);
    l->setFont(f);
    return l;
}

// The line a running page shows once "Sair" was pressed during the job.
QLabel* closingLabel(QWidget* page, const char* name) {
    QLabel* l = headingLabel("Saindo ao término da execução...", page, 9);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignCenter);
    l->hide();
    return l;
}

// The window has a fixed size, so the page stack takes whatever room the button bar leaves. Its
// size hints would otherwise lay out the text of every hidden page at start-up (most of the time
// the window took to appear); a page lays out its own text when it is shown.
class TPageStack : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;
    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

TfrmPrinc::TfrmPrinc(IDialogs* dialogs_, const bvd::HostConventions& host_, QWidget* parent)
    : QWidget(parent), host(host_), dialogs(dialogs_) {
    setObjectName("frmPrinc");
    FormCreate();
}

TfrmPrinc::~TfrmPrinc() { FormDestroy(); }

// ---------------------------------------------------------------------------------------------
// Window life cycle

void TfrmPrinc::buildPages() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFont("Tahoma", 8));
    setFixedSize(676, 293);
    const bvd::FieldExamples examples = bvd::ExampleTexts(host);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    pcPrinc = new TPageStack(this);
    pcPrinc->setObjectName("pcPrinc");
    root->addWidget(pcPrinc, 1);

    auto page = [this](const char* name) {
        auto* w = new QWidget(pcPrinc);
        w->setObjectName(name);
        pcPrinc->addWidget(w);
        return w;
    };
    auto pickerButton = [](QWidget* parent, const char* name) {
        auto* b = new QToolButton(parent);
        b->setObjectName(name);
        b->setText("...");
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);  // like a speed button: the field keeps the focus
        return b;
    };
    auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        return e;
    };
    auto list = [](QWidget* parent, const char* name, const QStringList& items) {
        auto* c = new QComboBox(parent);
        c->setObjectName(name);
        c->addItems(items);
        c->setCurrentIndex(-1);
        return c;
    };

    // tsIni
    tsIni = page("tsIni");
    {
        auto* l = new QVBoxLayout(tsIni);
        l->setContentsMargins(40, 30, 20, 20);
        l->addWidget(headingLabel("Bem-vindo ao utilitário para: ", tsIni, 14));
        l->addSpacing(12);
        l->addWidget(headingLabel("- Instalação / Reconfiguração / Desinstalação - Firebird 5.0", tsIni, 10));
        l->addWidget(headingLabel("- Conversão de estrutura do banco de dados", tsIni, 10));
        l->addWidget(headingLabel("Firebird 2.5 / 3.0 para Firebird 5.0", tsIni, 10));
        l->addStretch();
    }

    // tsFB50
    tsFB50 = page("tsFB50");
    {
        auto* l = new QVBoxLayout(tsFB50);
        l->setContentsMargins(40, 40, 40, 20);
        l->addWidget(headingLabel("Firebird 5.0 ", tsFB50, 14));
        l->addWidget(headingLabel("Instalado e configurado corretamente? ", tsFB50, 11));
        cbFB50 = list(tsFB50, "cbFB50", {"Sim", "Não"});
        cbFB50->setFixedWidth(160);
        l->addWidget(cbFB50);
        l->addStretch();
    }

    // tsFB50_Inst
    tsFB50_Inst = page("tsFB50_Inst");
    {
        auto* l = new QVBoxLayout(tsFB50_Inst);
        l->setContentsMargins(40, 40, 40, 20);
        l->addWidget(headingLabel("Firebird 5.0 ", tsFB50_Inst, 14));
        cbFB50_Inst = list(tsFB50_Inst, "cbFB50_Inst", {"Instalar Win32", "Instalar Win64", "Reconfigurar", "Desinstalar"});
        cbFB50_Inst->setFixedWidth(200);
        l->addWidget(cbFB50_Inst);
        ckAddFBClientSO = new QCheckBox(
            "Copiar a biblioteca do cliente Firebird (fbclient.dll) para a pasta do Windows.", tsFB50_Inst);
        ckAddFBClientSO->setObjectName("ckAddFBClientSO");
        l->addWidget(ckAddFBClientSO);
        l->addStretch();
    }

    // tsConfFB50_Inst
    tsConfFB50_Inst = page("tsConfFB50_Inst");
    {
        auto* outer = new QVBoxLayout(tsConfFB50_Inst);
        outer->setContentsMargins(12, 8, 12, 4);
        pnConfFB50_Inst = new QWidget(tsConfFB50_Inst);
        pnConfFB50_Inst->setObjectName("pnConfFB50_Inst");
        outer->addWidget(pnConfFB50_Inst);
        auto* g = new QGridLayout(pnConfFB50_Inst);
        g->setContentsMargins(0, 0, 0, 0);
        g->setVerticalSpacing(2);
        QWidget* p = pnConfFB50_Inst;

        g->addWidget(newLabel("Local / Caminho da Instalação do Firebird 5.0", p), 0, 0, 1, 2);
        g->addWidget(exampleLabel(Q(examples.camFB50), p, "lbCamFB50_InstPadrao"), 0, 2, Qt::AlignRight);
        edCamFB50_Inst = edit(p, "edCamFB50_Inst");
        sbCamFB50_Inst = pickerButton(p, "sbCamFB50_Inst");
        auto* camRow = new QHBoxLayout;
        camRow->addWidget(edCamFB50_Inst, 1);
        camRow->addWidget(sbCamFB50_Inst);
        g->addLayout(camRow, 1, 0, 1, 3);

        lbPortaFB50_Inst = newLabel("Porta do Firebird 5.0", p, "lbPortaFB50_Inst");
        lbPortaFB50_InstPadrao = exampleLabel("3555", p, "lbPortaFB50_InstPadrao");
        g->addWidget(lbPortaFB50_Inst, 2, 0);
        g->addWidget(lbPortaFB50_InstPadrao, 2, 1, Qt::AlignRight);
        g->addWidget(newLabel("Nome da Instância do Firebird 5.0", p), 2, 2);
        edPortaFB50_Inst = edit(p, "edPortaFB50_Inst");
        g->addWidget(edPortaFB50_Inst, 3, 0, 1, 2);
        edNomeInstanciaFB50_Inst = edit(p, "edNomeInstanciaFB50_Inst");
        auto* nomeBox = new QVBoxLayout;
        nomeBox->setSpacing(0);
        nomeBox->addWidget(edNomeInstanciaFB50_Inst);
        g->addLayout(nomeBox, 3, 2);
        g->addWidget(exampleLabel("FIREBIRD_50_BRENVOLD", p), 4, 2, Qt::AlignRight);

        lbArqFB50_Inst = newLabel("Arquitetura do Firebird 5.0", p, "lbArqFB50_Inst");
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
        g->setColumnStretch(0, 1);
        g->setColumnStretch(2, 1);
        outer->addStretch();
    }

    // tsExecFB50_Inst
    tsExecFB50_Inst = page("tsExecFB50_Inst");
    {
        auto* l = new QVBoxLayout(tsExecFB50_Inst);
        l->setContentsMargins(20, 20, 20, 10);
        imgGif_ExecFB50_Inst = newLabel(QString(), tsExecFB50_Inst, "imgGif_ExecFB50_Inst");
        imgGif_ExecFB50_Inst->setAlignment(Qt::AlignCenter);
        l->addWidget(imgGif_ExecFB50_Inst, 1);
        pnDescompArq = new QWidget(tsExecFB50_Inst);
        pnDescompArq->setObjectName("pnDescompArq");
        auto* pl = new QVBoxLayout(pnDescompArq);
        pl->setContentsMargins(0, 0, 0, 0);
        lbDescompArq = newLabel("...", pnDescompArq, "lbDescompArq");
        ProgressBar = new QProgressBar(pnDescompArq);
        ProgressBar->setObjectName("ProgressBar");
        ProgressBarTot = new QProgressBar(pnDescompArq);
        ProgressBarTot->setObjectName("ProgressBarTot");
        for (QProgressBar* b : {ProgressBar, ProgressBarTot}) {
            b->setRange(0, 100);
            b->setValue(0);
            b->setTextVisible(false);
            b->setFixedHeight(14);
        }
        pl->addWidget(lbDescompArq);
        pl->addWidget(ProgressBar);
        pl->addWidget(ProgressBarTot);
        l->addWidget(pnDescompArq);
        lbSairExecFB50_Inst = closingLabel(tsExecFB50_Inst, "lbSairExecFB50_Inst");
        l->addWidget(lbSairExecFB50_Inst);
    }

    // tsFB25pFB50
    tsFB25pFB50 = page("tsFB25pFB50");
    {
        auto* l = new QVBoxLayout(tsFB25pFB50);
        l->setContentsMargins(40, 30, 20, 20);
        l->addWidget(headingLabel("Conversão de estrutura do", tsFB25pFB50, 14));
        l->addWidget(headingLabel("banco de dados.", tsFB25pFB50, 14));
        l->addSpacing(10);
        l->addWidget(headingLabel("Migração Firebird 2.5 / 3.0 para Firebird 5.0 ", tsFB25pFB50, 10));
        l->addStretch();
    }

    // tsConfFB25pFB50: three groups, each a folder (or file) column and a port column with the
    // caption above the field and the example below it.
    tsConfFB25pFB50 = page("tsConfFB25pFB50");
    {
        QWidget* p = tsConfFB25pFB50;
        auto* g = new QGridLayout(p);
        g->setContentsMargins(12, 6, 12, 4);
        g->setVerticalSpacing(1);
        g->setHorizontalSpacing(12);
        auto fieldWithPicker = [&](QLineEdit*& e, QToolButton*& b, const char* en, const char* bn) {
            e = edit(p, en);
            b = pickerButton(p, bn);
            auto* row = new QHBoxLayout;
            row->setSpacing(2);
            row->addWidget(e, 1);
            row->addWidget(b);
            return row;
        };
        auto exampleRow = [&](std::initializer_list<std::pair<std::string, const char*>> texts) {
            auto* row = new QHBoxLayout;
            row->setSpacing(16);
            row->addStretch();
            for (const auto& [text, name] : texts) row->addWidget(exampleLabel(Q(text), p, name));
            return row;
        };

        g->addWidget(newLabel("Local / Caminho da Instalação do Firebird 2.5 / 3.0", p), 0, 0);
        g->addLayout(fieldWithPicker(edCamFB25, sbCamFB25, "edCamFB25", "sbCamFB25"), 1, 0);
        g->addLayout(exampleRow({{examples.camFB25_25, "lbCamFB25Padrao25"}, {examples.camFB25_30, "lbCamFB25Padrao30"}}), 2, 0);
        g->addWidget(newLabel("Porta Firebird 2.5 / 3.0", p), 0, 1);
        edPortaFB25 = edit(p, "edPortaFB25");
        g->addWidget(edPortaFB25, 1, 1);
        g->addLayout(exampleRow({{"3050", "lbPortaFB25Padrao"}}), 2, 1);

        g->addWidget(newLabel("Local / Caminho da Instalação do Firebird 5.0", p), 3, 0);
        g->addLayout(fieldWithPicker(edCamFB50, sbCamFB50, "edCamFB50", "sbCamFB50"), 4, 0);
        g->addLayout(exampleRow({{examples.camFB50, "lbCamFB50Padrao"}}), 5, 0);
        g->addWidget(newLabel("Porta Firebird 5.0", p), 3, 1);
        edPortaFB50 = edit(p, "edPortaFB50");
        g->addWidget(edPortaFB50, 4, 1);
        g->addLayout(exampleRow({{"3555", "lbPortaFB50Padrao"}}), 5, 1);

        g->addWidget(newLabel("Local / Caminho Físico do Banco de Dados", p), 6, 0);
        g->addLayout(fieldWithPicker(edCamBD, sbCamBD, "edCamBD", "sbCamBD"), 7, 0);
        g->addLayout(exampleRow({{examples.camBD, "lbCamBDPadrao"}}), 8, 0);
        g->setColumnStretch(0, 3);
        g->setColumnStretch(1, 1);
        g->setRowStretch(9, 1);
    }

    // tsExecFB25pFB50
    tsExecFB25pFB50 = page("tsExecFB25pFB50");
    {
        auto* l = new QVBoxLayout(tsExecFB25pFB50);
        imgGif_ExecFB25pFB50 = newLabel(QString(), tsExecFB25pFB50, "imgGif_ExecFB25pFB50");
        imgGif_ExecFB25pFB50->setAlignment(Qt::AlignCenter);
        l->addWidget(imgGif_ExecFB25pFB50, 1);
        pnProgressoConv = new QWidget(tsExecFB25pFB50);
        pnProgressoConv->setObjectName("pnProgressoConv");
        auto* pg = new QGridLayout(pnProgressoConv);
        pg->setContentsMargins(20, 0, 20, 0);
        // The phases side by side, in the script's order: a name over a bar each.
        lbFaseConv = newLabel("Preparando a conversão...", pnProgressoConv, "lbFaseConv");
        pg->addWidget(lbFaseConv, 0, 0, 1, bvd::kConversionPhaseCount);
        for (int i = 0; i < bvd::kConversionPhaseCount; ++i) {
            auto* name = newLabel(QString::fromUtf8(bvd::ConversionPhaseName(static_cast<bvd::ConversionPhase>(i))),
                                  pnProgressoConv, QString("lbFaseConv%1").arg(i).toUtf8().constData());
            name->setAlignment(Qt::AlignCenter);
            pbFaseConv[i] = new QProgressBar(pnProgressoConv);
            pbFaseConv[i]->setObjectName(QString("pbFaseConv%1").arg(i));
            pbFaseConv[i]->setRange(0, 100);
            pbFaseConv[i]->setValue(0);
            pbFaseConv[i]->setFormat("%p%");
            pbFaseConv[i]->setAlignment(Qt::AlignCenter);
            pbFaseConv[i]->setFixedHeight(16);
            pg->addWidget(name, 1, i);
            pg->addWidget(pbFaseConv[i], 2, i);
            pg->setColumnStretch(i, 1);
        }
        lbTempoRestanteConv = newLabel(QString(), pnProgressoConv, "lbTempoRestanteConv");
        pg->addWidget(lbTempoRestanteConv, 3, 0, 1, bvd::kConversionPhaseCount);
        l->addWidget(pnProgressoConv);
        lbSairExecFB25pFB50 = closingLabel(tsExecFB25pFB50, "lbSairExecFB25pFB50");
        l->addWidget(lbSairExecFB25pFB50);
    }

    // tsFim
    tsFim = page("tsFim");
    {
        auto* l = new QVBoxLayout(tsFim);
        l->setContentsMargins(12, 8, 12, 12);
        lbLog = newLabel("Log de Execução...", tsFim, "lbLog");
        QFont f = lbLog->font();
        f.setBold(true);
        f.setUnderline(true);
        lbLog->setFont(f);
        lbLog->setCursor(Qt::PointingHandCursor);
        l->addWidget(lbLog, 0, Qt::AlignLeft | Qt::AlignTop);
        lbArqLog = newLabel(QString(), tsFim, "lbArqLog");
        lbArqLog->setWordWrap(true);
        lbArqLog->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->addWidget(lbArqLog);
        lbMsgFim = headingLabel("Processo Finalizado...", tsFim, 16);
        lbMsgFim->setObjectName("lbMsgFim");
        lbMsgFim->setAlignment(Qt::AlignCenter);
        lbMsgFim->setWordWrap(true);
        l->addWidget(lbMsgFim, 1);
    }

    // Button bar
    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedHeight(41);
    root->addWidget(Panel2);
    auto* bar = new QHBoxLayout(Panel2);
    bar->setContentsMargins(8, 4, 8, 4);
    auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, Panel2);
        b->setObjectName(name);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(true);  // Enter presses the focused button, as Space does
        b->setMinimumWidth(87);
        // A hidden button keeps its place, so the others never move under the mouse.
        QSizePolicy keep = b->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        b->setSizePolicy(keep);
        return b;
    };
    btnVoltar = button("Voltar", "btnVoltar");
    btnAvanca = button("Avançar", "btnAvanca");
    btnSair = button("Sair", "btnSair");
    bar->addWidget(btnVoltar);
    bar->addWidget(btnAvanca);
    bar->addStretch();
    bar->addWidget(btnSair);
}

void TfrmPrinc::FormCreate() {
    BvdInitResources();
    buildPages();

    setWindowTitle("Utilitário Versão " + GetFileVersionText() + " - [ Firebird 5.0.1.1469 ]");
    btnVoltar->hide();
    pcPrinc->setCurrentWidget(tsIni);
    ckAddFBClientSO->hide();
    pnDescompArq->hide();

    try {
        CreateSevenZip();
    } catch (const std::exception& e) {
        // The server tasks then cannot unpack; conversion and calculator do not need the object.
        dialogs->error(this, QString::fromStdString(e.what()));
    }

    vGifInst = new QMovie(":/images/busy.gif", QByteArray(), this);
    vGifConv = new QMovie(":/images/busy.gif", QByteArray(), this);
    imgGif_ExecFB50_Inst->setMovie(vGifInst);
    imgGif_ExecFB25pFB50->setMovie(vGifConv);
    // Each picture starts moving when its running page is first shown: starting it here would
    // load and scan the image plug-ins before the window can appear.

    try {
        CleanWorkFolder();
    } catch (...) {
    }
    _FBConf.clear();
    _DBConf.clear();
    _log.clear();

    // Handlers
    vPaginaMostrada.start();
    connect(pcPrinc, &QStackedWidget::currentChanged, this, [this] { vPaginaMostrada.restart(); });
    btnAvanca->installEventFilter(this);
    btnVoltar->installEventFilter(this);
    connect(btnAvanca, &QPushButton::clicked, this, [this] { btnAvancaClick(); });
    connect(btnVoltar, &QPushButton::clicked, this, [this] { btnVoltarClick(); });
    connect(btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });
    connect(cbFB50_Inst, &QComboBox::currentIndexChanged, this, [this] { cbFB50_InstChange(); });
    connect(btnConfAvancadaFB50_Inst, &QPushButton::clicked, this, [this] { btnConfAvancadaFB50_InstClick(); });
    connect(sbCamFB50_Inst, &QToolButton::clicked, this, [this] { sbCamFB50_InstClick(); });
    connect(sbCamFB25, &QToolButton::clicked, this, [this] { sbCamFB25Click(); });
    connect(sbCamFB50, &QToolButton::clicked, this, [this] { sbCamFB50Click(); });
    connect(sbCamBD, &QToolButton::clicked, this, [this] { sbCamBDClick(); });
    for (QLineEdit* e : {edPortaFB50_Inst, edPortaFB25, edPortaFB50})
        connect(e, &QLineEdit::textChanged, this, [this, e] { applyTextFilter(e, false); });
    connect(edNomeInstanciaFB50_Inst, &QLineEdit::textChanged, this,
            [this] { applyTextFilter(edNomeInstanciaFB50_Inst, true); });

    for (QWidget* w : std::initializer_list<QWidget*>{cbFB50, cbFB50_Inst, cbArqFB50_Inst, edCamFB50_Inst,
                                                      edPortaFB50_Inst, edNomeInstanciaFB50_Inst, edCamFB25,
                                                      edPortaFB25, edCamFB50, edPortaFB50, edCamBD, lbLog})
        w->installEventFilter(this);
}

void TfrmPrinc::FormShow() {
    try {
        LoadSettings();
    } catch (...) {
    }
}

void TfrmPrinc::FormDestroy() {
    try {
        CleanWorkFolder();
    } catch (...) {
    }
    try {
        FreeSevenZip();
    } catch (...) {
    }
}

void TfrmPrinc::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!vMostrado) {
        vMostrado = true;
        FormShow();
    }
}

void TfrmPrinc::closeEvent(QCloseEvent* event) {
    if (vOcupado > 0) {
        // A job is running inside a click handler further down the stack: close once it returns,
        // and say so now, or the click looks ignored until the window vanishes.
        FCloseRequested = true;
        showClosePending(true);
        event->ignore();
        return;
    }
    event->accept();
}

void TfrmPrinc::showClosePending(bool pending) {
    btnSair->setEnabled(!pending);
    lbSairExecFB50_Inst->setVisible(pending);
    lbSairExecFB25pFB50->setVisible(pending);
}

void TfrmPrinc::btnSairClick() { close(); }

TfrmPrinc::BusyScope::BusyScope(TfrmPrinc* frm) : frm_(frm) { ++frm_->vOcupado; }

TfrmPrinc::BusyScope::~BusyScope() {
    if (--frm_->vOcupado == 0 && frm_->FCloseRequested) {
        // The close that arrived during the handler, now that nothing runs under the window.
        frm_->FCloseRequested = false;
        frm_->showClosePending(false);
        frm_->close();
    }
}

void TfrmPrinc::runOffGuiThread(const std::function<void()>& work) {
    if (QThread::currentThread() != thread()) {
        work();
        return;
    }
    std::exception_ptr error;
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create([&work, &error] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    ++vEmSegundoPlano;
    worker->start();
    loop.exec();
    worker->wait();
    --vEmSegundoPlano;
    // Calls the worker posted last (log lines, progress) run before the caller goes on.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (error) std::rethrow_exception(error);
}

void TfrmPrinc::onGuiThread(const std::function<void()>& fn, bool wait) {
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, fn, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

QString TfrmPrinc::GetEnvVarValue(const QString& varName) { return Q(bvd::getEnv(S(varName))); }

QString TfrmPrinc::GetFileVersionText() { return Q(bvd::GetFileVersionText()); }

QString TfrmPrinc::programFolder() const {
    std::string f = bvd::getEnv("BVDINST_PROGRAM_FOLDER");
    if (bvd::trim(f).empty()) return Q(bvd::programFolder());
    return Q(host.withTrailingSeparator(f));
}

QString TfrmPrinc::joinPath(const QString& folder, const QString& name) const {
    return Q(host.join(S(folder), S(name)));
}

// ---------------------------------------------------------------------------------------------
// Keyboard, filters, leave-field completion

bool TfrmPrinc::dropsBarPress(const QEvent* event) const {
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        return true;  // its press came just before and was judged already
    case QEvent::MouseButtonPress:
        break;
    case QEvent::KeyPress: {
        const auto* ke = static_cast<const QKeyEvent*>(event);
        const int key = ke->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space && key != Qt::Key_Select) return false;
        if (ke->isAutoRepeat()) return true;
        break;
    }
    default:
        return false;
    }
    // The second press of a double-click, or one queued while the page was changing, lands on the
    // same spot of the next page: a press within the double-click time of a page change is part of
    // the press that changed it.
    return vOcupado > 0 || vEmSegundoPlano > 0 ||
           vPaginaMostrada.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

bool TfrmPrinc::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == btnAvanca || watched == btnVoltar) && dropsBarPress(event)) return true;
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        const int key = ke->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        const bool isList = watched == cbFB50 || watched == cbFB50_Inst || watched == cbArqFB50_Inst;
        const bool isEdit = qobject_cast<QLineEdit*>(watched) != nullptr;
        if ((ke->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (enter && (isList || isEdit)) focusNextPrevChild(true);
            else if (isEdit && key == Qt::Key_Down) focusNextPrevChild(true);
            else if (isEdit && key == Qt::Key_Up) focusNextPrevChild(false);
        }
        return false;  // the control still receives the key
    }
    if (event->type() == QEvent::FocusOut && (watched == edCamFB25 || watched == edCamFB50)) {
        auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only a move to another control of this window counts as leaving the field.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == edCamFB25) edCamFB25Exit();
            else edCamFB50Exit();
        }
        return false;
    }
    if (watched == lbLog && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        lbLogClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmPrinc::applyTextFilter(QLineEdit* edit, bool instanceName) {
    const QString text = edit->text();
    auto filter = [instanceName](const QString& s) {
        return Q(instanceName ? bvd::FilterInstanceName(S(s)) : bvd::FilterPortText(S(s)));
    };
    QString filtered = filter(text);
    int cursor = filter(text.left(edit->cursorPosition())).size();
    if (!instanceName) {
        // Five digits at most (65535). An edit that would make more is refused whole: cutting it
        // (as a length limit does before the blanks of a pasted " 31031 " are dropped) could leave
        // another valid port.
        const QString accepted = edit->property("acceptedPort").toString();
        if (filtered.size() > 5) {
            cursor = std::clamp(cursor - int(filtered.size() - accepted.size()), 0, int(accepted.size()));
            filtered = accepted;
        }
        edit->setProperty("acceptedPort", filtered);
    }
    if (filtered == text) return;
    edit->setText(filtered);
    edit->setCursorPosition(cursor);
}

void TfrmPrinc::completeFolderAndPort(QLineEdit* folder, QLineEdit* port) {
    const std::string t = bvd::trim(S(folder->text()));
    if (!t.empty() && !host.isSeparator(t.back())) folder->setText(Q(t + host.separator));
    port->setText(ReadServerPort(T(folder->text()), T(port->text())));
}

void TfrmPrinc::edCamFB25Exit() { completeFolderAndPort(edCamFB25, edPortaFB25); }
void TfrmPrinc::edCamFB50Exit() { completeFolderAndPort(edCamFB50, edPortaFB50); }

void TfrmPrinc::pickFolderInto(QLineEdit* folder, QLineEdit* port) {
    QString chosen;
    if (!dialogs->pickFolder(this, folder->text(), chosen)) return;
    folder->setText(Q(host.withTrailingSeparator(S(chosen))));
    if (port) port->setText(ReadServerPort(T(folder->text()), T(port->text())));
}

void TfrmPrinc::sbCamFB50_InstClick() { pickFolderInto(edCamFB50_Inst, nullptr); }
void TfrmPrinc::sbCamFB25Click() { pickFolderInto(edCamFB25, edPortaFB25); }
void TfrmPrinc::sbCamFB50Click() { pickFolderInto(edCamFB50, edPortaFB50); }

void TfrmPrinc::sbCamBDClick() {
    QString chosen;
    if (!dialogs->pickDatabaseFile(this, edCamBD->text(), chosen)) return;
    edCamBD->setText(T(chosen));
}

// ---------------------------------------------------------------------------------------------
// Ports and architecture

QString TfrmPrinc::ReadServerPort(const QString& folder, const QString& port) {
    QString result = T(port);
    const std::string f = bvd::trim(S(folder));
    if (f.empty()) return result;
    const std::string conf = host.join(f, "firebird.conf");
    if (bvd::fileExists(conf)) {
        // A value that is no port counts as absent, never cut down to one.
        const int v = bvd::ParsePort(bvd::ReadConfValue(conf, "RemoteServicePort"));
        result = v == 0 ? QString("3050") : QString::number(v);
    }
    return result;
}

void TfrmPrinc::setArchitecture(const QString& value) {
    cbArqFB50_Inst->setCurrentIndex(-1);
    for (int i = 0; i < cbArqFB50_Inst->count(); ++i)
        if (bvd::sameChoice(S(cbArqFB50_Inst->itemText(i)), S(value))) {
            cbArqFB50_Inst->setCurrentIndex(i);
            return;
        }
}

void TfrmPrinc::cbFB50_InstChange() {
    const bvd::ServerTask t = bvd::ParseServerTask(S(cbFB50_Inst->currentText()));
    ckAddFBClientSO->setVisible(t == bvd::ServerTask::InstallWin32 || t == bvd::ServerTask::InstallWin64 ||
                                t == bvd::ServerTask::Reconfigure);
}

// ---------------------------------------------------------------------------------------------
// Page flow

void TfrmPrinc::showPage(QWidget* page, bool backVisible, bool nextVisible) {
    pcPrinc->setCurrentWidget(page);
    btnVoltar->setVisible(backVisible);
    btnAvanca->setVisible(nextVisible);
}

void TfrmPrinc::failField(QWidget* field, const QString& message) {
    dialogs->information(this, message);
    field->setFocus();
}

bool TfrmPrinc::portInRange(QLineEdit* field, const QString& message) {
    const int port = bvd::ParsePort(S(field->text()));
    if (port == 0) {
        failField(field, message);
        return false;
    }
    // Leading zeros go: the job, its log and the settings file get the port as the servers read it.
    field->setText(QString::number(port));
    return true;
}

void TfrmPrinc::btnAvancaClick() {
    if (vEmSegundoPlano > 0) return;  // a step of this page is still running
    BusyScope busy(this);
    QWidget* page = pcPrinc->currentWidget();
    if (page == tsIni) {
        showPage(tsFB50, true, true);
        lbMsgFim->setText("Processo Finalizado...");
        _log.clear();
    } else if (page == tsFB50) {
        const std::string answer = S(cbFB50->currentText());
        if (bvd::trim(answer).empty()) {
            cbFB50->setFocus();
            cbFB50->showPopup();
        } else if (bvd::sameChoice(answer, "Não")) {
            showPage(tsFB50_Inst, true, true);
        } else if (bvd::sameChoice(answer, "Sim")) {
            showPage(tsFB25pFB50, true, true);
        }
    } else if (page == tsFB50_Inst) {
        if (bvd::trim(S(cbFB50_Inst->currentText())).empty()) {
            cbFB50_Inst->setFocus();
            cbFB50_Inst->showPopup();
        } else {
            prepareConfFB50_Inst();
        }
    } else if (page == tsConfFB50_Inst) {
        if (validateConfFB50_Inst() && confirmServerTask()) runServerTask();
    } else if (page == tsFB25pFB50) {
        edPortaFB25->setText(ReadServerPort(edCamFB25->text(), edPortaFB25->text()));
        edPortaFB50->setText(ReadServerPort(edCamFB50->text(), edPortaFB50->text()));
        showPage(tsConfFB25pFB50, true, true);
    } else if (page == tsConfFB25pFB50) {
        // "Sair" pressed while the database was being checked: leave rather than start converting.
        if (validateConfFB25pFB50() && !FCloseRequested) runConversionTask();
    }
}

void TfrmPrinc::btnVoltarClick() {
    if (vEmSegundoPlano > 0) return;
    QWidget* page = pcPrinc->currentWidget();
    if (page == tsFB50) showPage(tsIni, false, true);
    else if (page == tsFB50_Inst) showPage(tsFB50, true, true);
    else if (page == tsConfFB50_Inst) showPage(tsFB50_Inst, true, true);
    else if (page == tsFB25pFB50) showPage(tsFB50, true, true);
    else if (page == tsConfFB25pFB50) showPage(tsFB25pFB50, true, true);
    else if (page == tsFim) {
        showPage(tsIni, false, true);
        try {
            LoadSettings();
        } catch (...) {
        }
    }
}

void TfrmPrinc::prepareConfFB50_Inst() {
    const bvd::ServerTask task = bvd::ParseServerTask(S(cbFB50_Inst->currentText()));
    const bool full = task != bvd::ServerTask::Uninstall;

    pnConfFB50_Inst->show();
    for (QWidget* w : std::initializer_list<QWidget*>{lbPortaFB50_Inst, lbPortaFB50_InstPadrao, edPortaFB50_Inst,
                                                      lbArqFB50_Inst, lbArqFB50_InstPadrao, cbArqFB50_Inst,
                                                      btnConfAvancadaFB50_Inst})
        w->setVisible(full);

    if (bvd::trim(S(edCamFB50_Inst->text())).empty() || bvd::IsInstallTask(task)) {
        edCamFB50_Inst->setText(Q(bvd::DefaultInstallFolder(host, task, S(GetEnvVarValue("PROGRAMFILES")),
                                                            [](const std::string& p) { return bvd::folderExists(p); },
                                                            S(GetEnvVarValue("ProgramFiles(x86)")))));
    }
    if (bvd::trim(S(edNomeInstanciaFB50_Inst->text())).empty()) edNomeInstanciaFB50_Inst->setText("Firebird_50_Brenvold");

    const std::string conf = host.join(bvd::trim(S(edCamFB50_Inst->text())), "firebird.conf");
    const bool confExists = bvd::fileExists(conf);
    if (isShown(edPortaFB50_Inst)) {
        if (confExists) {
            if (T(edPortaFB50_Inst->text()).isEmpty()) {
                const int v = bvd::ParsePort(bvd::ReadConfValue(conf, "RemoteServicePort"));
                edPortaFB50_Inst->setText(v == 0 ? QString("3050") : QString::number(v));
            }
        } else if (T(edPortaFB50_Inst->text()).isEmpty()) {
            edPortaFB50_Inst->setText("3555");
        }
    }
    if (isShown(cbArqFB50_Inst)) {
        if (confExists && cbArqFB50_Inst->currentIndex() < 0) setArchitecture(Q(bvd::ReadConfValue(conf, "ServerMode")));
        if (cbArqFB50_Inst->currentIndex() < 0) setArchitecture("Super");
    }
    showPage(tsConfFB50_Inst, true, true);
}

bool TfrmPrinc::validateConfFB50_Inst() {
    const bvd::ServerTask task = bvd::ParseServerTask(S(cbFB50_Inst->currentText()));
    const std::string folder = bvd::trim(S(edCamFB50_Inst->text()));
    if (folder.empty()) {
        failField(edCamFB50_Inst, "Informe o local / caminho da instalação do Firebird 5.0!");
        return false;
    }
    // Only an installation may create the folder, and only once it runs: here a missing folder
    // is created to see that it can be, and removed again.
    if (bvd::IsInstallTask(task) && !bvd::folderExists(folder)) {
        std::vector<std::filesystem::path> created;
        for (auto p = bvd::toPath(folder); !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
            if (p.has_filename()) created.push_back(p);
            if (p == p.parent_path()) break;
        }
        const bool made = bvd::createFolders(folder) && bvd::folderExists(folder);
        std::error_code ec;
        for (const auto& p : created) std::filesystem::remove(p, ec);
        if (!made) {
            failField(edCamFB50_Inst, "Diretório não encontrado. Verifique!");
            return false;
        }
    } else if (!bvd::folderExists(folder)) {
        failField(edCamFB50_Inst, "Diretório não encontrado. Verifique!");
        return false;
    }
    const bool hasServer = bvd::fileExists(host.join(folder, host.serverExecutable));
    const bool hasUninstall = bvd::fileExists(host.join(folder, host.script("uninstall_service")));
    if (bvd::IsInstallTask(task) && hasServer) {
        failField(edCamFB50_Inst, "Instalação já realizada no local / caminho informado. Tente desinstalar ou reconfigurar!");
        return false;
    }
    if (task == bvd::ServerTask::Reconfigure && !hasServer) {
        failField(edCamFB50_Inst, "Instalação não encontrada no local / caminho informado. Verifique!");
        return false;
    }
    if (task == bvd::ServerTask::Reconfigure && !hasUninstall) {
        failField(edCamFB50_Inst, "Arquivos necessário para reconfiguração no encontrados. Verifique!");
        return false;
    }
    if (task == bvd::ServerTask::Uninstall && !hasUninstall) {
        failField(edCamFB50_Inst, "Arquivos necessário para desinstalação no encontrados. Verifique!");
        return false;
    }
    if (isShown(edPortaFB50_Inst) && T(edPortaFB50_Inst->text()).isEmpty()) {
        failField(edPortaFB50_Inst, "Informe a porta do Firebird 5.0!");
        return false;
    }
    if (isShown(edPortaFB50_Inst) && !portInRange(edPortaFB50_Inst, "A porta do Firebird 5.0 deve estar entre 1 e 65535!"))
        return false;
    if (T(edNomeInstanciaFB50_Inst->text()).isEmpty()) {
        failField(edNomeInstanciaFB50_Inst, "Informe o nome da Instância do Firebird 5.0!");
        return false;
    }
    if (isShown(cbArqFB50_Inst) && cbArqFB50_Inst->currentIndex() < 0) {
        failField(cbArqFB50_Inst, "Informe a arquitetura do Firebird 5.0");
        cbArqFB50_Inst->showPopup();
        return false;
    }
    return true;
}

bool TfrmPrinc::confirmServerTask() {
    if (bvd::ParseServerTask(S(cbFB50_Inst->currentText())) != bvd::ServerTask::Uninstall) return true;
    return dialogs->question(this, "Deseja realmente desinstalar o Firebird 5.0 da pasta \"" + T(edCamFB50_Inst->text()) +
                                       "\"?\r\rO serviço da instância \"" + T(edNomeInstanciaFB50_Inst->text()) +
                                       "\" será removido e os arquivos da instalação serão apagados.");
}

bool TfrmPrinc::validateConfFB25pFB50() {
    const std::string fb25 = bvd::trim(S(edCamFB25->text()));
    if (fb25.empty()) {
        failField(edCamFB25, "Informe o local / caminho da instalação do Firebird 2.5 / 3.0!");
        return false;
    }
    if (!bvd::folderExists(fb25)) {
        failField(edCamFB25, "Diretório não encontrado (Firebird 2.5 / 3.0). Verifique!");
        return false;
    }
    bool oldFound = false;
    for (const std::string& exe : host.oldServerExecutables) oldFound = oldFound || bvd::fileExists(host.join(fb25, exe));
    if (!oldFound) {
        failField(edCamFB25, "Instalação não encontrada no local / caminho informado (Firebird 2.5 / 3.0). Verifique!");
        return false;
    }
    const std::string fb50 = bvd::trim(S(edCamFB50->text()));
    if (fb50.empty()) {
        failField(edCamFB50, "Informe o local / caminho da instalação do Firebird 5.0!");
        return false;
    }
    if (!bvd::folderExists(fb50)) {
        failField(edCamFB50, "Diretório não encontrado (Firebird 5.0). Verifique!");
        return false;
    }
    if (!bvd::fileExists(host.join(fb50, host.serverExecutable))) {
        failField(edCamFB50, "Instalação não encontrada no local / caminho informado (Firebird 5.0). Verifique!");
        return false;
    }
    if (T(edPortaFB25->text()).isEmpty()) {
        failField(edPortaFB25, "Informe a porta do Firebird 2.5 / 3.0!");
        return false;
    }
    if (!portInRange(edPortaFB25, "A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!")) return false;
    if (T(edPortaFB50->text()).isEmpty()) {
        failField(edPortaFB50, "Informe a porta do Firebird 5.0!");
        return false;
    }
    if (!portInRange(edPortaFB50, "A porta do Firebird 5.0 deve estar entre 1 e 65535!")) return false;
    const std::string db = bvd::trim(S(edCamBD->text()));
    if (db.empty() || !bvd::fileExists(db) || bvd::folderExists(db)) {
        failField(edCamBD, "Informe o local / caminho físico do banco de dados!");
        return false;
    }

    int currentScript = -1, recommendedScript = -1;
    bool ok = false;
    QString error;
    bool raised = false;
    {
        // The check talks to the old server off the GUI thread (clicks on the page are ignored
        // meanwhile); a wait cursor says so.
        struct WaitCursor {
            WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
            ~WaitCursor() { QApplication::restoreOverrideCursor(); }
        } waitCursor;
        try {
            ok = hooks.checkDatabase ? hooks.checkDatabase(currentScript, recommendedScript)
                                     : CheckDatabaseBeforeConversion(currentScript, recommendedScript);
        } catch (const bvd::CheckCancelled&) {
            return false;  // the user's own choice: the page stays, nothing to report
        } catch (const std::exception& e) {
            raised = true;
            error = QString::fromStdString(e.what());
        }
    }
    if (raised) {
        // The check's own message says what went wrong; the wizard stays on the page.
        dialogs->error(this, error);
        return false;
    }
    if (ok) return true;
    if (currentScript == -1) {
        failField(edCamBD, "Não foi possível efetuar conexão com o banco de dados. Verifique!");
    } else {
        failField(edCamBD, "Banco de dados com scripts inferiores ao recomendado. Verifique!\r\rScript atual: " +
                               QString::number(currentScript) + "\rScript recomendado: " +
                               QString::number(recommendedScript));
    }
    return false;
}

void TfrmPrinc::finishJob(bool ok, bool raised, const QString& error, bool conversion) {
    if (raised) {
        // The job ended on an error it did not log itself: its reason goes into the log too.
        QString line = error;
        line.replace("\r\n", " ").replace('\r', ' ').replace('\n', ' ');
        _log << "- ERRO: " + line.trimmed() << "- ERRO";
        lbMsgFim->setText("Processo Finalizado com Erros !!!");
    } else {
        if (ok) {
            _log << "- OK";
            lbMsgFim->setText("Processo Finalizado com Sucesso...");
            if (conversion) SaveConversionSettings();
            else SaveInstallationSettings();
        } else {
            _log << "- ERRO";
            lbMsgFim->setText("Processo Finalizado com Erros !!!");
        }
    }
    if (conversion) {
        _log << _conversionDurations;
        _conversionDurations.clear();
    }
    writeJobLog();
    showPage(tsFim, true, false);
    if (raised) dialogs->error(this, error);
}

void TfrmPrinc::writeJobLog() {
    const QString folder = Q(host.temporaryFolder(S(GetEnvVarValue("TEMP")), S(GetEnvVarValue("TMPDIR"))));
    QString error;
    _arqLog = WriteJobLog(folder, QDateTime::currentDateTime(), _log, Q(host.newline()), error);
    lbArqLog->setText(_arqLog.isEmpty()
                          ? "Não foi possível gravar o log na pasta temporária \"" + folder + "\": " + error
                          : "Log gravado em: " + _arqLog);
}

void TfrmPrinc::runServerTask() {
    runJob(tsExecFB50_Inst, hooks.runInstallation ? hooks.runInstallation : [this] { return RunInstallation(); }, false);
}

void TfrmPrinc::runConversionTask() {
    runJob(tsExecFB25pFB50, hooks.runConversion ? hooks.runConversion : [this] { return RunConversion(); }, true);
}

void TfrmPrinc::runJob(QWidget* runningPage, const std::function<bool()>& job, bool conversion) {
    (conversion ? vGifConv : vGifInst)->start();  // no effect once it runs
    showPage(runningPage, false, false);
    lbMsgFim->setText("Processo Finalizado...");
    repaint();
    bool ok = false, raised = false;
    QString error;
    try {
        ok = job();
    } catch (const std::exception& e) {
        raised = true;
        error = QString::fromStdString(e.what());
    } catch (...) {
        raised = true;
        error = "Erro desconhecido.";
    }
    finishJob(ok, raised, error, conversion);
}

// ---------------------------------------------------------------------------------------------
// Calculator and log

void TfrmPrinc::btnConfAvancadaFB50_InstClick() {
    if (vEmSegundoPlano > 0) return;
    BusyScope busy(this);
    if (!_FBConf.isEmpty() &&
        !dialogs->question(this, "Já existe uma configuração salva para o \"firebird.conf\". Deseja apagar e reconfigurar?"))
        return;
    _FBConf.clear();
    _DBConf.clear();
    const QString arch = T(cbArqFB50_Inst->currentText());
    if (hooks.openCalculator) {
        QStringList fb, db;
        if (hooks.openCalculator(arch, fb, db)) {
            _FBConf = fb;
            _DBConf = db;
        }
    } else {
        QString fb, db;
        if (OpenCalculator(this, dialogs, arch, fb, db)) {
            _FBConf = toLines(fb);
            _DBConf = toLines(db);
        }
    }
}

void TfrmPrinc::lbLogClick() {
    QString text;
    for (const QString& line : _log) text += line + "\n";
    if (T(text).isEmpty()) {
        dialogs->information(this, "Nenhuma informação encontrada!");
        return;
    }
    std::unique_ptr<TfrmLog> frm(new TfrmLog(this));
    frm->setLogText(text);
    frm->exec();
}

// ---------------------------------------------------------------------------------------------
// Saved settings

QString TfrmPrinc::settingsFilePath() {
    return Q(bvd::SettingsFilePath(host, S(GetEnvVarValue("TEMP")), S(GetEnvVarValue("TMPDIR")),
                                   S(GetEnvVarValue("XDG_RUNTIME_DIR"))));
}

void TfrmPrinc::LoadSettings() {
    const bvd::SettingsFile ini(S(settingsFilePath()), host.newline());
    auto value = [&](const char* key) { return Q(ini.read(kSection, key)); };
    QString v;
    if (!(v = value("CamFB25")).isEmpty()) edCamFB25->setText(v);
    // A stored port out of range counts as absent (the field would otherwise cut it to five digits).
    auto port = [&](const char* key) {
        const int p = bvd::ParsePort(bvd::FilterPortText(S(value(key))));
        return p == 0 ? QString() : QString::number(p);
    };
    if (!(v = port("PortaFB25")).isEmpty()) edPortaFB25->setText(v);
    if (!(v = value("CamFB50")).isEmpty()) {
        edCamFB50_Inst->setText(v);
        edCamFB50->setText(v);
    }
    if (!(v = port("PortaFB50")).isEmpty()) {
        edPortaFB50_Inst->setText(v);
        edPortaFB50->setText(v);
    }
    if (!(v = value("InstanciaFB50")).isEmpty()) edNomeInstanciaFB50_Inst->setText(v);
    setArchitecture(value("ArqFB50"));
}

void TfrmPrinc::SaveInstallationSettings() {
    if (!isShown(pnConfFB50_Inst)) return;
    const bvd::SettingsFile ini(S(settingsFilePath()), host.newline());
    if (bvd::ParseServerTask(S(cbFB50_Inst->currentText())) == bvd::ServerTask::Uninstall) {
        // The folder is gone: settings that remember it (with its port) are forgotten; another
        // installation remembered stays.
        const std::string removed = host.withTrailingSeparator(bvd::trim(S(edCamFB50_Inst->text())));
        const std::string remembered = host.withTrailingSeparator(ini.read(kSection, "CamFB50"));
        if (remembered.empty() || (host.windows ? bvd::sameChoice(remembered, removed) : remembered == removed))
            for (const char* key : {"CamFB50", "PortaFB50", "InstanciaFB50", "ArqFB50"})
                if (!ini.write(kSection, key, "")) return;
        return;
    }
    const std::pair<const char*, QWidget*> pairs[] = {{"CamFB50", edCamFB50_Inst},
                                                       {"PortaFB50", edPortaFB50_Inst},
                                                       {"InstanciaFB50", edNomeInstanciaFB50_Inst},
                                                       {"ArqFB50", cbArqFB50_Inst}};
    for (const auto& [key, w] : pairs) {
        if (!isShown(w)) continue;
        auto* e = qobject_cast<QLineEdit*>(w);
        const std::string text = bvd::trim(S(e ? e->text() : static_cast<QComboBox*>(w)->currentText()));
        if (text.empty()) continue;
        if (!ini.write(kSection, key, text)) return;  // the remaining keys stay unwritten
    }
}

void TfrmPrinc::SaveConversionSettings() {
    const bvd::SettingsFile ini(S(settingsFilePath()), host.newline());
    const std::pair<const char*, QLineEdit*> pairs[] = {
        {"CamFB25", edCamFB25}, {"PortaFB25", edPortaFB25}, {"CamFB50", edCamFB50}, {"PortaFB50", edPortaFB50}};
    for (const auto& [key, e] : pairs) {
        if (!isShown(e)) continue;
        const std::string text = bvd::trim(S(e->text()));
        if (text.empty()) continue;
        if (!ini.write(kSection, key, text)) return;
    }
}
