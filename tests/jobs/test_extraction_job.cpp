// The server task's own extraction: a reconfiguration unpacks a real 7z archive through the job's
// default extractor, and the front end hears where it is. The programs and the services that need
// a running server are stand-ins. Built where the tests can write archives (not for Windows, like
// the other extraction tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/Files.h"
#include "common/SettingsFile.h"
#include "installation/ConfFiles.h"
#include "jobs/Jobs.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace bvd;
using bvdtest::TempFolder;

TEST(JobsExtraction, ReconfigurationUnpacksTheArchiveAndReportsItsProgress) {
    const HostConventions host = HostConventions::Posix();
    TempFolder tmp("bvd_jobs_extract");
    const std::string inst = tmp.makeFolder("Firebird_Brenvold_5_0") + "/";
    const std::string prog = tmp.makeFolder("prog") + "/";
    tmp.write("Firebird_Brenvold_5_0/" + host.serverExecutable, "server");
    tmp.write("Firebird_Brenvold_5_0/" + host.script("uninstall_service"), "old script");
    tmp.write("Firebird_Brenvold_5_0/firebird.conf", "RemoteServicePort = 1\n");
    // The file only has to exist; its content is never run, because runCommand is replaced below.
    tmp.write("prog/" + host.program("Download_ArqConfFB_50"), "stub");

    // The configuration archive: the stock firebird.conf and the scripts.
    const std::string content = tmp.makeFolder("content");
    // The settings are commented out, so the values read at the end must have been written after
    // unpacking. The long run of '#' compresses to very little but keeps the unpacked size above
    // 100000 bytes.
    tmp.write("content/firebird.conf", "#RemoteServicePort = 3050\n#ServerMode = Super\n" + std::string(100000, '#') + "\n");
    for (const char* s : {"install_service", "uninstall_service", "user_add", "user_alter"})
        tmp.write("content/" + host.script(s), "script");
    tmp.write("content/user_add.txt", "sql");
    tmp.write("content/user_alter.txt", "sql");
    const std::string archive = prog + "ArqConfFB_50.zip";
    // Archiving "." from inside the content folder stores names without a leading folder, so the
    // files land directly in the installation folder.
    const std::string command = "cd '" + content + "' && 7zz a -t7z -bso0 -bsp0 '" + tmp.file("ArqConfFB_50.7z") + "' .";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    JobEnvironment env;
    env.host = host;
    env.programFolder = prog;
    env.logFolder = tmp.makeFolder("temp");
    env.settingsFile = tmp.file("temp/BvdInstFB_50.ini");
    // Only these services are replaced. The extractor is left alone, which is what makes the
    // unpacking real.
    env.adjustServices = [&](InstallationServices& s) {
        s.runCommand = [&](const std::string& program, const std::string&) {
            // The archive appears in the program folder only when the job runs the download
            // program. Any other command, such as the service scripts, does nothing and reports
            // success.
            if (host.fileNamePart(program) == host.program("Download_ArqConfFB_50"))
                fs::copy_file(toPath(tmp.file("ArqConfFB_50.7z")), toPath(archive), fs::copy_options::overwrite_existing);
            return true;
        };
        // An empty text from these checks means no problem, so the job goes on.
        s.checkCredentials = [] { return std::string(); };
        s.checkClientLibrary = [] { return std::string(); };
        s.listServices = [] { return std::vector<InstalledService>{}; };
        s.checkServer = [](int) { return std::string(); };
        s.setUpServerUsers = [] { return true; };
    };
    int started = 0, ended = 0;
    int64_t total = 0, lastArchivePosition = 0;
    std::vector<std::string> files;
    env.progress.extractionStarted = [&] { ++started; };
    env.progress.extractionEnded = [&] { ++ended; };
    env.progress.extractTotal = [&](int64_t t) { total = t; };
    env.progress.extractFile = [&](const std::string& name, int64_t) { files.push_back(name); };
    env.progress.extractPosition = [&](const std::string&, int64_t archivePosition, int64_t) {
        // Positions may repeat but must not go back, and the last one has to equal the announced
        // total.
        EXPECT_GE(archivePosition, lastArchivePosition);
        lastArchivePosition = archivePosition;
    };

    ServerJobValues v;
    v.task = ServerTask::Reconfigure;
    v.folder = inst;
    v.port = 3556;
    v.instanceName = "Firebird_50_Brenvold";
    v.architecture = "Classic";
    JobLog log(host.newline());
    const JobResult r = RunServerJob(v, env, log);
    const auto lines = log.lines();
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    ASSERT_TRUE(r.ok) << all;
    EXPECT_EQ(lines.back(), "- OK");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Descompacta - ArqConfFB_50.zip"), lines.end()) << all;

    // Unpacked for real, and every step of it heard.
    EXPECT_EQ(readFileBytes(inst + host.script("install_service")), "script");
    EXPECT_EQ(readFileBytes(inst + host.script("uninstall_service")), "script");  // the archive's copy
    // The port was 1 in the old file and a commented 3050 in the archive's, so 3556 can only come
    // from the job's values.
    EXPECT_EQ(ReadConfValue(inst + "firebird.conf", "RemoteServicePort"), "3556");
    EXPECT_EQ(ReadConfValue(inst + "firebird.conf", "ServerMode"), "Classic");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_GT(total, 100000);
    EXPECT_EQ(lastArchivePosition, total);
    // The callback receives the full destination path, not the name stored in the archive.
    EXPECT_NE(std::find(files.begin(), files.end(), inst + "firebird.conf"), files.end());

    const SettingsFile ini(env.settingsFile, host.newline());
    EXPECT_EQ(ini.read("CONFIG", "CamFB50"), inst);
    EXPECT_EQ(ini.read("CONFIG", "PortaFB50"), "3556");
    EXPECT_EQ(ini.read("CONFIG", "ArqFB50"), "Classic");
}
