/*
 * Shows the execution log in a read-only text window with buttons to copy it and to close.
 * setLogText fills the text and records the first error line in startLine_; scrollToStartLine
 * moves the view there, or to the end when there is none. Since wrapping depends on the window's
 * width, showEvent repeats the scrolling once the window appears.
 */
#include "wizard/uLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

TfrmLog::TfrmLog(QWidget* owner) : QDialog(owner) {
    setObjectName("frmLog");
    setWindowTitle("Log de Execução");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(QFont("Tahoma", 8));
    setSizeGripEnabled(true);
    // Server messages are long: room for a sentence per line, and the window can grow.
    resize(640, 470);
    setMinimumSize(320, 200);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    mLog = new QPlainTextEdit(this);
    mLog->setObjectName("mLog");
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaks a long path or token anywhere when no word boundary fits, so the text does not run
    // past the right edge.
    mLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    root->addWidget(mLog, 1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedHeight(41);
    auto* bar = new QHBoxLayout(Panel2);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addStretch();
    btnCopiar = new QPushButton("Copiar", Panel2);
    btnCopiar->setObjectName("btnCopiar");
    btnCopiar->setCursor(Qt::PointingHandCursor);
    btnCopiar->setMinimumWidth(87);
    bar->addWidget(btnCopiar);
    btnSair = new QPushButton("Sair", Panel2);
    btnSair->setObjectName("btnSair");
    btnSair->setCursor(Qt::PointingHandCursor);
    btnSair->setMinimumWidth(87);
    bar->addWidget(btnSair);
    root->addWidget(Panel2);

    connect(btnCopiar, &QPushButton::clicked, this, [this] { btnCopiarClick(); });
    connect(btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });
}

void TfrmLog::setLogText(const QString& text) {
    mLog->setPlainText(text);
    // Reset first, so a second text without errors does not keep the earlier position.
    startLine_ = -1;
    for (QTextBlock b = mLog->document()->begin(); b.isValid(); b = b.next())
        if (b.text().trimmed().startsWith(QLatin1String("- ERRO"))) {
            // Block numbers start at 0: an error on the fourth line gives 3.
            startLine_ = b.blockNumber();
            break;
        }
    scrollToStartLine();
}

void TfrmLog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The lines wrap only once the window has its size: place the view again then.
    scrollToStartLine();
    // Runs after the events already waiting, so layout work queued by showing the window is done
    // first; it is dropped if the window is destroyed.
    QTimer::singleShot(0, this, [this] { scrollToStartLine(); });
}

void TfrmLog::scrollToStartLine() {
    QTextCursor cursor(mLog->document());
    if (startLine_ < 0) {
        cursor.movePosition(QTextCursor::End);
        mLog->setTextCursor(cursor);
        mLog->verticalScrollBar()->setValue(mLog->verticalScrollBar()->maximum());
        return;
    }
    // From the end back to the line, so that the line comes to rest at the top of the view.
    cursor.movePosition(QTextCursor::End);
    mLog->setTextCursor(cursor);
    mLog->ensureCursorVisible();
    // An error already in view at the end of the log stays where it is, since ensureCursorVisible
    // scrolls no further than needed.
    cursor.setPosition(mLog->document()->findBlockByNumber(startLine_).position());
    mLog->setTextCursor(cursor);
    mLog->ensureCursorVisible();
}

// Copies the whole log, whatever is selected.
void TfrmLog::btnCopiarClick() { QGuiApplication::clipboard()->setText(mLog->toPlainText()); }

void TfrmLog::btnSairClick() { close(); }
