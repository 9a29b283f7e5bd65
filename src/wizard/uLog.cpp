#include "wizard/uLog.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmLog::TfrmLog(QWidget* owner) : QDialog(owner) {
    setObjectName("frmLog");
    setWindowTitle("Log de Execução");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(QFont("Tahoma", 8));
    resize(436, 442);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    mLog = new QPlainTextEdit(this);
    mLog->setObjectName("mLog");
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    root->addWidget(mLog, 1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedHeight(41);
    auto* bar = new QHBoxLayout(Panel2);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addStretch();
    btnSair = new QPushButton("Sair", Panel2);
    btnSair->setObjectName("btnSair");
    btnSair->setCursor(Qt::PointingHandCursor);
    btnSair->setMinimumWidth(87);
    bar->addWidget(btnSair);
    root->addWidget(Panel2);

    connect(btnSair, &QPushButton::clicked, this, [this] { btnSairClick(); });
}

void TfrmLog::btnSairClick() { close(); }
