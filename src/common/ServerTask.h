#pragma once
// The server tasks and their names, as the task list, the job file, the journal and the log
// spell them: the one table every layer reads.
#include <string>
#include <vector>

namespace bvd {

enum class ServerTask { None, InstallWin32, InstallWin64, Reconfigure, Uninstall };

// The four tasks in the task list's order.
const std::vector<ServerTask>& ServerTasks();
// The list text ("Instalar Win32", "Instalar Win64", "Reconfigurar", "Desinstalar"); empty for None.
const char* ServerTaskText(ServerTask task);
// The task a text names, compared trimmed and without regard to the case of A-Z; anything else
// is None.
ServerTask ParseServerTask(const std::string& choiceText);

inline bool IsInstallTask(ServerTask t) { return t == ServerTask::InstallWin32 || t == ServerTask::InstallWin64; }
// Whether the task asks for a port and an architecture (every task but Desinstalar: the window
// hides those fields for it, and they are neither checked nor remembered then).
inline bool TaskHasPortAndArchitecture(ServerTask t) { return t != ServerTask::Uninstall; }

}  // namespace bvd
