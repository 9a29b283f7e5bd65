#pragma once
// A fresh main window per test, with TEMP, PROGRAMFILES and ProgramFiles(x86) pointing into a temporary folder and a
// scripted dialog interface. The window is shown (offscreen) so that focus can be checked.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "ScriptedDialogs.h"
#include "common/Files.h"
#include "support/WalkWizard.h"
#include "wizard/uPrinc.h"

struct WizardFixture {
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<ScriptedDialogs> dlg;
    std::unique_ptr<TfrmPrinc> frm;
    QString temp, programFiles, programFilesX86;
    // The pages' tests use the POSIX rules on every platform; the pictures show the platform's own.
    bvd::HostConventions host = bvd::HostConventions::Posix();

    void setUp(bool show = true) {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        temp = tmp->filePath("temp");
        programFiles = tmp->filePath("pf");
        programFilesX86 = tmp->filePath("pf86");
        for (const QString& d : {temp, programFiles, programFilesX86}) QDir().mkpath(d);
        bvd::setEnv("TEMP", temp.toStdString());
        bvd::setEnv("PROGRAMFILES", programFiles.toStdString());
        // As on 64-bit Windows, where the 64-bit program sees both.
        bvd::setEnv("ProgramFiles(x86)", programFilesX86.toStdString());
        dlg = std::make_unique<ScriptedDialogs>();
        if (show) createWindow();
    }
    void createWindow() {
        frm = std::make_unique<TfrmPrinc>(dlg.get(), host);
        frm->show();
        frm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frm.get()));
    }
    void tearDown() {
        frm.reset();
        dlg.reset();
        tmp.reset();
    }

    QString path(const QString& rel) const { return tmp->filePath(rel); }
    // Creates a file (and its folders) with the given text.
    void file(const QString& rel, const QByteArray& text = QByteArray()) const {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QString settingsPath() const { return temp + "/BvdInstFB_50.ini"; }
    QByteArray settings() const {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QWidget* page() const { return frm->pcPrinc->currentWidget(); }
    void next() { frm->btnAvanca->click(); }
    void back() { frm->btnVoltar->click(); }
    static void choose(QComboBox* cb, const QString& text) {
        const int i = cb->findText(text);
        QVERIFY2(i >= 0, qPrintable(text));
        cb->setCurrentIndex(i);
    }
    // Welcome -> question "Não" -> task -> server settings page.
    void toServerSettings(const QString& task) {
        const std::string failed = bvdtest::walkToServerSettings(*frm, task);
        QVERIFY2(failed.empty(), failed.c_str());
    }
    // Welcome -> question "Sim" -> introduction -> conversion settings page.
    void toConversionSettings() {
        const std::string failed = bvdtest::walkToConversionSettings(*frm);
        QVERIFY2(failed.empty(), failed.c_str());
    }
    // The files fillConversion points at: the old and the new installation (each with its
    // server's program) and the database.
    void conversionFiles(const QByteArray& database = QByteArray(), const QString& oldServer = "old/firebird") const {
        file(oldServer);
        file("new/firebird");
        file("K.FDB", database);
    }
    // The conversion page's fields: installations in old/ and new/, ports 3050 and 3555, K.FDB.
    void fillConversion() const {
        frm->pageConfFB25pFB50->edCamFB25->setText(path("old") + "/");
        frm->pageConfFB25pFB50->edCamFB50->setText(path("new") + "/");
        frm->pageConfFB25pFB50->edPortaFB25->setText("3050");
        frm->pageConfFB25pFB50->edPortaFB50->setText("3555");
        frm->pageConfFB25pFB50->edCamBD->setText(path("K.FDB"));
    }
    // A folder that looks like an installation for the given checks.
    void installation(const QString& rel, bool server, bool uninstallScript, const QByteArray& conf = QByteArray()) const {
        QDir().mkpath(path(rel));
        if (server) file(rel + "/firebird");
        if (uninstallScript) file(rel + "/uninstall_service.sh");
        if (!conf.isNull()) file(rel + "/firebird.conf", conf);
    }
    bool buttons(bool backVisible, bool nextVisible) const {
        return !frm->btnVoltar->isHidden() == backVisible && !frm->btnAvanca->isHidden() == nextVisible &&
               !frm->btnSair->isHidden();
    }
};
