#pragma once
// Test stand-ins: when set, the wizard calls these instead of the real operations.
#include <QString>
#include <QStringList>
#include <functional>

namespace bvd {
struct InstallationServices;
}

struct WizardHooks {
    std::function<bool()> runInstallation;
    std::function<bool()> runConversion;
    std::function<bool(int& currentScript, int& recommendedScript)> checkDatabase;
    // Returns retornoTelaOK; on true fb/db hold the proposal's lines.
    std::function<bool(const QString& arch, QStringList& fb, QStringList& db)> openCalculator;
    // Adjusts the server task's services before it runs: tests stand in for the steps that
    // need the instance's running server (users set-up, server checks).
    std::function<void(bvd::InstallationServices&)> installationServices;
    // Runs between the conversion script and the check of its rows (tests tamper there).
    std::function<void()> beforeVerify;
};
