/*
 * Builds the widget tree of a calculator dialog and holds the few behaviours its windows share.
 * BuildCalcWindow fills a CalcWindowControls struct; OfferPasting and HoldsAProposal then work
 * through the pointers in it, so it has to run before them. The tree is a tab widget with a link
 * page and a result page, above a bar of fixed height that holds the buttons. No signal is
 * connected here: clicks on the link page's label pass through the window's event filter, where
 * IsClickOn can judge them.
 */
#include "calculator/uCalcWindowLayout.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace bvd {

namespace {

// One panel per file: a header naming it above the memo that receives its text.
QWidget* resultPanel(QWidget* parent, const char* name, const char* header, const char* label, const char* file,
                     const char* memoName, QPlainTextEdit*& memo) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QLatin1String(name));
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* head = new QFrame(panel);
    head->setObjectName(QLatin1String(header));
    head->setFixedHeight(24);
    head->setFrameShape(QFrame::StyledPanel);
    auto* headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(6, 0, 6, 0);
    auto* caption = new QLabel(QLatin1String(file), head);
    caption->setObjectName(QLatin1String(label));
    headLayout->addWidget(caption);
    headLayout->addStretch();
    l->addWidget(head);
    // The memo goes back through the reference parameter, so building the panel also sets the
    // caller's field, such as c.mFBConf.
    memo = new QPlainTextEdit(panel);
    memo->setObjectName(QLatin1String(memoName));
    memo->setReadOnly(true);
    // Without wrapping, one line of the configuration stays one line on screen; long ones are
    // reached with the horizontal scroll bar.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->document()->setDocumentMargin(2);
    l->addWidget(memo);
    return panel;
}

}  // namespace

QFont CalcWindowFont(int pixelSize, bool bold) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void BuildCalcWindow(QDialog* window, CalcWindowControls& c) {
    window->setObjectName(QStringLiteral("frmCalcIBSurgeon"));
    window->setWindowTitle(QStringLiteral("Calculadora - firebird.conf e databases.conf"));
    // Qt hides a visible window when its flags change, so this belongs before the window is shown.
    window->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    window->setFont(CalcWindowFont(11));
    // The window opens maximized; 784 by 561 is the size for when the user restores it.
    window->resize(784, 561);
    window->setWindowState(Qt::WindowMaximized);

    auto* root = new QVBoxLayout(window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    c.PageControl1 = new QTabWidget(window);
    c.PageControl1->setObjectName(QStringLiteral("PageControl1"));
    root->addWidget(c.PageControl1, 1);

    // Created without a parent: addTab below moves the page into the tab widget, which owns it
    // from then on. The same holds for tsResult.
    c.tsLink = new QWidget;
    c.tsLink->setObjectName(QStringLiteral("tsLink"));
    auto* linkLayout = new QVBoxLayout(c.tsLink);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    c.pnFundoBrower = new QLabel(c.tsLink);
    c.pnFundoBrower->setObjectName(QStringLiteral("pnFundoBrower"));
    c.pnFundoBrower->setAlignment(Qt::AlignCenter);
    c.pnFundoBrower->setWordWrap(true);
    // A QLabel has no clicked signal, so the window watches the label's mouse events instead.
    c.pnFundoBrower->installEventFilter(window);
    linkLayout->addWidget(c.pnFundoBrower);
    c.PageControl1->addTab(c.tsLink, QStringLiteral("tsLink"));

    c.tsResult = new QWidget;
    c.tsResult->setObjectName(QStringLiteral("tsResult"));
    auto* resultLayout = new QVBoxLayout(c.tsResult);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(0);
    c.lbInstrucoes = new QLabel(c.tsResult);
    c.lbInstrucoes->setObjectName(QStringLiteral("lbInstrucoes"));
    // The label later shows an address handed in by a caller; plain text keeps Qt from reading any
    // markup in it.
    c.lbInstrucoes->setTextFormat(Qt::PlainText);
    c.lbInstrucoes->setWordWrap(true);
    c.lbInstrucoes->setContentsMargins(6, 4, 6, 4);
    c.lbInstrucoes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The layout gives a hidden label no room, so the memos start at the top until OfferPasting
    // shows it.
    c.lbInstrucoes->hide();
    resultLayout->addWidget(c.lbInstrucoes);
    c.pnFBConf = resultPanel(c.tsResult, "pnFBConf", "Panel3", "Label1", "firebird.conf", "mFBConf", c.mFBConf);
    resultLayout->addWidget(c.pnFBConf, 1);
    c.pnDBConf = resultPanel(c.tsResult, "pnDBConf", "Panel5", "Label2", "databases.conf", "mDBConf", c.mDBConf);
    // With this panel fixed at 252 pixels and the other one added with a stretch of 1,
    // firebird.conf gets all the height that is left.
    c.pnDBConf->setFixedHeight(252);
    resultLayout->addWidget(c.pnDBConf);
    c.PageControl1->addTab(c.tsResult, QStringLiteral("tsResult"));

    auto* panel2 = new QFrame(window);
    c.Panel2 = panel2;
    panel2->setObjectName(QStringLiteral("Panel2"));
    panel2->setFixedHeight(41);
    panel2->setFrameShape(QFrame::Panel);
    panel2->setFrameShadow(QFrame::Sunken);
    auto* barLayout = new QHBoxLayout(panel2);
    barLayout->setContentsMargins(8, 4, 8, 4);
    c.lbCarregando = new QLabel(QStringLiteral("Aguarde... Carregando !!!"), panel2);
    c.lbCarregando->setObjectName(QStringLiteral("lbCarregando"));
    barLayout->addWidget(c.lbCarregando);
    barLayout->addStretch();
    c.btnConfOK = new QPushButton(QStringLiteral("Salvar"), panel2);
    c.btnConfOK->setObjectName(QStringLiteral("btnConfOK"));
    c.btnConfOK->setFixedSize(129, 33);
    c.btnConfOK->setFont(CalcWindowFont(16, true));
    c.btnConfOK->setStyleSheet(QStringLiteral("color: red;"));
    c.btnConfOK->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default, so Enter could press one. Turning that off here
    // and on btnSair keeps Enter from saving or leaving by accident.
    c.btnConfOK->setAutoDefault(false);
    barLayout->addWidget(c.btnConfOK);
    c.btnSair = new QPushButton(QStringLiteral("Sair"), panel2);
    c.btnSair->setObjectName(QStringLiteral("btnSair"));
    c.btnSair->setFixedSize(87, 33);
    c.btnSair->setCursor(Qt::PointingHandCursor);
    c.btnSair->setAutoDefault(false);
    barLayout->addWidget(c.btnSair);
    root->addWidget(panel2);
}

// The type is checked before the cast, which is valid only for mouse events. The position is
// relative to the label, and a release after dragging off it is still delivered to it, hence the
// bounds test: on a label 100 pixels wide, x = 99 counts and x = 100 does not.
bool IsClickOn(const QWidget* panel, const QObject* watched, const QEvent* event) {
    if (watched != panel || event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton && panel->rect().contains(mouse->position().toPoint());
}

// An empty address leaves the instruction label as it was; the other steps run in both cases.
// Showing the button matters for a window that has hidden it, since BuildCalcWindow leaves it
// visible.
void OfferPasting(CalcWindowControls& c, const QString& address) {
    if (!address.isEmpty()) {
        // The address is inserted as it is: percent escapes in it, such as %20, are not taken for
        // place markers.
        c.lbInstrucoes->setText(QStringLiteral("Calcule na página aberta no seu navegador e cole abaixo as "
                                               "configurações propostas. Endereço: %1")
                                    .arg(address));
        c.lbInstrucoes->show();
    }
    c.PageControl1->setCurrentWidget(c.tsResult);
    c.mFBConf->setReadOnly(false);
    c.mDBConf->setReadOnly(false);
    c.btnConfOK->show();
}

// The buttons belong to `parent` at once, but the row is returned without a parent, so the caller
// has to add it to a layout.
QHBoxLayout* BuildCalcErrorButtons(QWidget* parent, QPushButton*& retry, QPushButton*& openOutside, bool centred) {
    auto* row = new QHBoxLayout;
    retry = new QPushButton(QStringLiteral("Tentar novamente"), parent);
    retry->setObjectName(QStringLiteral("btnTentarNovamente"));
    openOutside = new QPushButton(QStringLiteral("Abrir no navegador"), parent);
    openOutside->setObjectName(QStringLiteral("btnAbrirNavegador"));
    // A stretch on both sides centres the buttons; with only the one after them they sit at the
    // left.
    if (centred) row->addStretch();
    for (QPushButton* b : {retry, openOutside}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumWidth(140);
        row->addWidget(b);
    }
    row->addStretch();
    return row;
}

// Text in either memo is enough. Trimming makes a memo with nothing but spaces or line breaks
// count as empty.
bool HoldsAProposal(const CalcWindowControls& c) {
    return !c.mFBConf->toPlainText().trimmed().isEmpty() || !c.mDBConf->toPlainText().trimmed().isEmpty();
}

}  // namespace bvd
