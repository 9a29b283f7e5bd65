#include "jobs/JobValues.h"

#include "common/Text.h"

namespace bvd {

ServerTask ParseServerTask(const std::string& choiceText) {
    if (sameChoice(choiceText, "Instalar Win32")) return ServerTask::InstallWin32;
    if (sameChoice(choiceText, "Instalar Win64")) return ServerTask::InstallWin64;
    if (sameChoice(choiceText, "Reconfigurar")) return ServerTask::Reconfigure;
    if (sameChoice(choiceText, "Desinstalar")) return ServerTask::Uninstall;
    return ServerTask::None;
}

const char* ServerTaskText(ServerTask task) {
    switch (task) {
    case ServerTask::InstallWin32: return "Instalar Win32";
    case ServerTask::InstallWin64: return "Instalar Win64";
    case ServerTask::Reconfigure: return "Reconfigurar";
    case ServerTask::Uninstall: return "Desinstalar";
    case ServerTask::None: break;
    }
    return "";
}

const std::vector<std::string>& ServerArchitectures() {
    static const std::vector<std::string> list{"Super", "SuperClassic", "Classic"};
    return list;
}

}  // namespace bvd
