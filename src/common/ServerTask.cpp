/*
 * Maps server tasks to their Portuguese texts and back through a single table. The list, the text
 * lookup and the parser all walk that table, so a new row reaches all three, and its order is the
 * order of the list.
 */
#include "common/ServerTask.h"

#include "common/Text.h"

namespace bvd {

namespace {

struct TaskName {
    ServerTask task;
    const char* text;
};

constexpr TaskName kTaskNames[] = {{ServerTask::InstallWin32, "Instalar Win32"},
                                   {ServerTask::InstallWin64, "Instalar Win64"},
                                   {ServerTask::Reconfigure, "Reconfigurar"},
                                   {ServerTask::Uninstall, "Desinstalar"}};

}  // namespace

const std::vector<ServerTask>& ServerTasks() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<ServerTask> tasks = [] {
        std::vector<ServerTask> out;
        for (const TaskName& n : kTaskNames) out.push_back(n.task);
        return out;
    }();
    return tasks;
}

const char* ServerTaskText(ServerTask task) {
    for (const TaskName& n : kTaskNames)
        if (n.task == task) return n.text;
    // None has no row and gives an empty text.
    return "";
}

ServerTask ParseServerTask(const std::string& choiceText) {
    for (const TaskName& n : kTaskNames)
        if (sameChoice(choiceText, n.text)) return n.task;
    return ServerTask::None;
}

}  // namespace bvd
