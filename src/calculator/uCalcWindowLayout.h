#pragma once
// The controls and layout the calculator's two windows (with and without the embedded browser)
// share, built in one place so that the two cannot drift apart. Each window adds what is its own.
#include <QFont>

class QDialog;
class QEvent;
class QHBoxLayout;
class QLabel;
class QObject;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace bvd {

// A base of each window, as a form class would be, so that the controls stay the window's members.
struct CalcWindowControls {
    QTabWidget* PageControl1 = nullptr;
    QWidget* tsLink = nullptr;
    QWidget* tsResult = nullptr;
    QLabel* pnFundoBrower = nullptr;  // fills the link page; its clicks go to the window's eventFilter
    QWidget* pnFBConf = nullptr;
    QPlainTextEdit* mFBConf = nullptr;
    QWidget* pnDBConf = nullptr;
    QPlainTextEdit* mDBConf = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* lbCarregando = nullptr;
    QPushButton* btnSair = nullptr;
    QPushButton* btnConfOK = nullptr;
    QLabel* lbInstrucoes = nullptr;  // above the memos once the page is open in the user's browser
};

QFont CalcWindowFont(int pixelSize, bool bold = false);

// Sets up the window and creates the controls into `controls`, all shown; the buttons are left
// unconnected.
void BuildCalcWindow(QDialog* window, CalcWindowControls& controls);

// For the window's eventFilter: a left button released on `panel` itself, within its bounds.
bool IsClickOn(const QWidget* panel, const QObject* watched, const QEvent* event);

// The no-browser path after the click on the panel: the memos, editable, and "Salvar" for the
// proposals the user pastes from the page in the outside browser. With `address`, one line above
// the memos says what to do and keeps the page's address there to be copied.
void OfferPasting(CalcWindowControls& controls, const QString& address = QString());

// "Tentar novamente" and "Abrir no navegador" as both windows offer them when the page cannot be
// had: a row of `parent`'s, centred or to the left; the window connects them.
QHBoxLayout* BuildCalcErrorButtons(QWidget* parent, QPushButton*& retry, QPushButton*& openOutside, bool centred);

// Whether the memos hold a proposal (pasted, or taken from the page): only that can be lost by
// leaving, so "Deseja sair sem salvar?" is asked only then.
bool HoldsAProposal(const CalcWindowControls& controls);

}  // namespace bvd
