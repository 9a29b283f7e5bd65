// The server's defaults (installation folder, port, architecture) and the server tasks' names.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/Text.h"
#include "installation/ConfFiles.h"
#include "jobs/DefaultFolder.h"
#include "support/TempFolder.h"

using bvd::ServerTask;

namespace {

struct FolderCase {
    const char* programFiles;
    ServerTask task;
    std::set<std::string> existing;  // folders that exist (compared without case on Windows)
    const char* expected;
    const char* programFilesX86 = "";  // "ProgramFiles(x86)"
};

std::function<bool(const std::string&)> existsIn(const std::set<std::string>& folders, bool ignoreCase) {
    return [folders, ignoreCase](const std::string& p) {
        for (const auto& f : folders)
            if (ignoreCase ? bvd::lowerAZ(f) == bvd::lowerAZ(p) : f == p) return true;
        return false;
    };
}

}  // namespace

TEST(DefaultInstallFolder, WindowsProgramFilesRule) {
    const std::set<std::string> wow64 = {"C:\\Program Files (x86)\\", "C:\\Program Files\\"};
    const FolderCase cases[] = {
        // 32-bit program on 64-bit Windows
        {"C:\\Program Files (x86)", ServerTask::InstallWin32, wow64, "c:\\program files (x86)\\Firebird\\Firebird_Brenvold_5_0\\"},
        {"C:\\Program Files (x86)", ServerTask::InstallWin64, wow64, "c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\"},
        {"C:\\Program Files (x86)", ServerTask::Reconfigure, wow64, "C:\\Program Files (x86)\\Firebird\\Firebird_Brenvold_5_0\\"},
        {"C:\\Program Files (x86)", ServerTask::Uninstall, wow64, "C:\\Program Files (x86)\\Firebird\\Firebird_Brenvold_5_0\\"},
        // 32-bit Windows or 64-bit program: both install choices land in the same folder
        {"C:\\Program Files", ServerTask::InstallWin32, {"C:\\Program Files\\"}, "c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\"},
        {"C:\\Program Files", ServerTask::InstallWin64, {"C:\\Program Files\\"}, "c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\"},
        // trailing backslash and blanks around the variable
        {"  C:\\Program Files (x86)\\ ", ServerTask::Reconfigure, wow64, "C:\\Program Files (x86)\\Firebird\\Firebird_Brenvold_5_0\\"},
        // the " (x86)" variant does not exist: the name without the suffix
        {"C:\\Program Files (x64)", ServerTask::InstallWin32, {"C:\\Program Files\\"}, "c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\"},
        // no variant exists: the variable as the environment gives it
        {"D:\\Apps (x86)", ServerTask::InstallWin64, {}, "D:\\Apps (x86)\\Firebird\\Firebird_Brenvold_5_0\\"},
        {"D:\\Apps (x86)", ServerTask::InstallWin32, {}, "D:\\Apps (x86)\\Firebird\\Firebird_Brenvold_5_0\\"},
        // 64-bit program on 64-bit Windows: PROGRAMFILES is the 64-bit folder, ProgramFiles(x86) the 32-bit one
        {"C:\\Program Files", ServerTask::InstallWin32, wow64, "C:\\Program Files (x86)\\Firebird\\Firebird_Brenvold_5_0\\",
         "C:\\Program Files (x86)"},
        {"C:\\Program Files", ServerTask::InstallWin64, wow64, "c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\",
         "C:\\Program Files (x86)"},
        {"C:\\Program Files", ServerTask::Reconfigure, wow64, "C:\\Program Files\\Firebird\\Firebird_Brenvold_5_0\\",
         "C:\\Program Files (x86)"},
        {"C:\\Program Files", ServerTask::InstallWin32, wow64, "C:\\Program Files (x86)\\Firebird\\Firebird_Brenvold_5_0\\",
         " C:\\Program Files (x86)\\ "},
        // the variable names a folder that does not exist: the usual rule
        {"C:\\Program Files", ServerTask::InstallWin32, {"C:\\Program Files\\"}, "c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\",
         "C:\\Program Files (x86)"},
    };
    const auto host = bvd::HostConventions::Windows();
    for (const auto& c : cases) {
        EXPECT_EQ(bvd::DefaultInstallFolder(host, c.task, c.programFiles, existsIn(c.existing, true), c.programFilesX86),
                  c.expected)
            << c.programFiles << " | " << c.programFilesX86 << " task " << static_cast<int>(c.task);
    }
}

TEST(DefaultInstallFolder, PosixRootIsOptUnlessProgramFilesIsSet) {
    const FolderCase cases[] = {
        {"", ServerTask::InstallWin64, {"/opt/"}, "/opt/Firebird/Firebird_Brenvold_5_0/"},
        {"", ServerTask::Uninstall, {}, "/opt/Firebird/Firebird_Brenvold_5_0/"},
        {"/srv/apps", ServerTask::InstallWin32, {"/srv/apps/"}, "/srv/apps/Firebird/Firebird_Brenvold_5_0/"},
        {"/srv/apps/", ServerTask::Reconfigure, {"/srv/apps/"}, "/srv/apps/Firebird/Firebird_Brenvold_5_0/"},
        // the lower-cased candidate does not exist on a case-sensitive file system: the value as given
        {"/srv/Apps", ServerTask::InstallWin64, {"/srv/Apps/"}, "/srv/Apps/Firebird/Firebird_Brenvold_5_0/"},
    };
    const auto host = bvd::HostConventions::Posix();
    for (const auto& c : cases) {
        EXPECT_EQ(bvd::DefaultInstallFolder(host, c.task, c.programFiles, existsIn(c.existing, false)), c.expected)
            << c.programFiles;
    }
}

TEST(ServerTaskChoice, ParsedTrimmedAndWithoutCase) {
    EXPECT_EQ(bvd::ParseServerTask("Instalar Win32"), ServerTask::InstallWin32);
    EXPECT_EQ(bvd::ParseServerTask(" instalar win64 "), ServerTask::InstallWin64);
    EXPECT_EQ(bvd::ParseServerTask("RECONFIGURAR"), ServerTask::Reconfigure);
    EXPECT_EQ(bvd::ParseServerTask("Desinstalar"), ServerTask::Uninstall);
    EXPECT_EQ(bvd::ParseServerTask(""), ServerTask::None);
    EXPECT_EQ(bvd::ParseServerTask("Instalar"), ServerTask::None);
}

// The list, the job file and the journal read one table: each task's text names it again, and
// nothing else names a task.
TEST(ServerTaskChoice, EachListedTaskReadsBackFromItsText) {
    const std::vector<ServerTask> want = {ServerTask::InstallWin32, ServerTask::InstallWin64, ServerTask::Reconfigure,
                                          ServerTask::Uninstall};
    EXPECT_EQ(bvd::ServerTasks(), want) << "the task list's order";
    std::set<std::string> texts;
    for (ServerTask t : bvd::ServerTasks()) {
        const std::string text = bvd::ServerTaskText(t);
        EXPECT_FALSE(text.empty());
        texts.insert(text);
        EXPECT_EQ(bvd::ParseServerTask(text), t) << text;
        EXPECT_EQ(bvd::ParseServerTask(" " + bvd::lowerAZ(text) + " "), t) << text;
    }
    EXPECT_EQ(texts.size(), want.size());
    EXPECT_STREQ(bvd::ServerTaskText(ServerTask::None), "");
}

// The port and architecture both front ends propose for an installation folder: its server's,
// else the new instance's.
TEST(ServerDefaults, PortAndArchitectureOfTheFolder) {
    struct Case {
        const char* what;
        const char* conf;  // nullptr: no firebird.conf
        int port;
        const char* architecture;
    };
    const Case cases[] = {
        {"no firebird.conf: a new instance", nullptr, bvd::kNewInstancePort, "Super"},
        {"the server's own settings", "RemoteServicePort = 3060\nServerMode = SuperClassic\n", 3060, "SuperClassic"},
        {"named as the list names them", "ServerMode = classic\n", bvd::kFirebirdDefaultPort, "Classic"},
        {"commented out: the server's defaults", "#RemoteServicePort = 3060\n#ServerMode = Classic\n",
         bvd::kFirebirdDefaultPort, "Super"},
        {"a mode the list does not offer", "ServerMode = ThreadedDedicated\nRemoteServicePort = 99999\n",
         bvd::kFirebirdDefaultPort, "Super"},
    };
    const auto host = bvd::HostConventions::Native();
    for (const Case& c : cases) {
        bvdtest::TempFolder dir("bvd-defaults");
        const std::string folder = dir.makeFolder("inst");
        if (c.conf) dir.write("inst/firebird.conf", c.conf);
        EXPECT_EQ(bvd::DefaultServerPort(host, folder), c.port) << c.what;
        EXPECT_EQ(bvd::DefaultServerPort(host, " " + folder + " "), c.port) << c.what << ", typed with blanks";
        EXPECT_EQ(bvd::DefaultArchitecture(host, folder), c.architecture) << c.what;
    }
}
