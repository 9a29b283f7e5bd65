// Files this program did not write: only regular files are read (a FIFO or device never blocks),
// and writing never goes through a link. Private files it writes: new, the user's alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/SettingsFile.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "installation/ConfFiles.h"
#include "installation/ExtractArchive.h"
#include "support/TempFolder.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace bvd;

namespace {

struct Folder : bvdtest::TempFolder {
    explicit Folder(const std::string& tag) : TempFolder("bvd_files_" + tag), path(TempFolder::path()) {}
    const fs::path& path;
};

}  // namespace

#ifndef _WIN32
// Each call runs in a child process that is killed if it is still blocked after the deadline, so a
// regression fails the case instead of hanging the test program.
TEST(OutsideFiles, EveryReaderRefusesAFifoWithoutBlocking) {
    Folder dir("fifo");
    const std::string fifo = dir.file("firebird.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto posix = HostConventions::Posix();

    struct Case {
        const char* what;
        std::function<bool()> refused;  // true when the call gave its failure result
    };
    const std::vector<Case> cases = {
        {"readFileBytes", [&] {
             try { readFileBytes(fifo); } catch (const std::runtime_error&) { return true; }
             return false;
         }},
        {"ReadConfValue", [&] { return ReadConfValue(fifo, "RemoteServicePort").empty(); }},
        {"ReplaceConfLine", [&] {
             try { ReplaceConfLine(posix, fifo, "ServerMode", "ServerMode = Classic"); } catch (const std::runtime_error&) { return true; }
             return false;
         }},
        {"SettingsFile::read", [&] { return SettingsFile(fifo, "\n").read("CONFIG", "CamFB25").empty(); }},
        {"SettingsFile::write", [&] { return !SettingsFile(fifo, "\n").write("CONFIG", "CamFB25", "x"); }},
        {"ServerCredentials::Load", [&] {
             try { ServerCredentials::Load(fifo); } catch (const std::runtime_error&) { return true; }
             return false;
         }},
        {"writeFileBytes", [&] {
             try { writeFileBytes(fifo, "x"); } catch (const std::runtime_error&) { return true; }
             return false;
         }},
#ifdef BVDINST_WITH_LIBARCHIVE
        // The server archive as the download left it.
        {"SevenZipArchive::Extract", [&] {
             SevenZipArchive archive;
             archive.szFileName = fifo;
             archive.extrBaseDir = dir.file("destino");
             return archive.Extract() == SevenZipArchive::CannotOpen &&
                    archive.lastFailure().find("não é um arquivo comum") != std::string::npos;
         }},
#endif
        // The client library next to the program: passed over (the system's may load instead).
        {"FirebirdClient", [&] {
             const std::string library = dir.file("libfbclient.so.2");
             if (::mkfifo(library.c_str(), 0600) != 0) return false;
             try {
                 return FirebirdClient(dir.file("")).libraryPath() != library;
             } catch (const FirebirdError& e) {
                 return std::string(e.what()).find("não é um arquivo comum") != std::string::npos;
             }
         }},
    };
    for (const auto& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(c.refused() ? 0 : 1);
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < 500 && !ended; ++waited) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended) << c.what << " blocked on a FIFO";
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << " took a FIFO for a file";
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << c.what << " replaced the FIFO";
    }
}

TEST(OutsideFiles, WritingRefusesLinksAndReadingFollowsOnlyToRegularFiles) {
    Folder dir("links");
    const std::string outside = dir.file("outside.conf");
    writeFileBytes(outside, "RemoteServicePort = 3050\n");
    fs::create_directories(dir.path / "inst");
    const std::string link = dir.file("inst/firebird.conf");
    fs::create_symlink(outside, link);
    const std::string dangling = dir.file("inst/databases.conf");
    fs::create_symlink(dir.path / "nowhere.conf", dangling);

    EXPECT_THROW(writeFileBytes(link, "x"), std::runtime_error);
    EXPECT_THROW(writeFileBytes(dangling, "x"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir.path / "nowhere.conf"));
    EXPECT_THROW(ReplaceConfLine(HostConventions::Posix(), link, "RemoteServicePort", "RemoteServicePort = 3555"),
                 std::runtime_error);
    EXPECT_EQ(readFileBytes(outside), "RemoteServicePort = 3050\n");

    // The calculator's files replace a link by a file of their own; the link's target stays.
    ASSERT_TRUE(ApplyCalculatorFirebirdConf(HostConventions::Posix(), dir.file("inst/"), {"DefaultDbCachePages = 2048"},
                                            false, "", true, 3555));
    ASSERT_TRUE(ApplyCalculatorDatabasesConf(HostConventions::Posix(), dir.file("inst/"), {"kolt = /db/kolt.fdb"}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dangling)));
    EXPECT_EQ(readFileBytes(outside), "RemoteServicePort = 3050\n");
    EXPECT_FALSE(fs::exists(dir.path / "nowhere.conf"));
    EXPECT_EQ(ReadConfValue(link, "RemoteServicePort"), "3555");

    // Reading through a link to a regular file is fine; a folder is refused.
    fs::create_symlink(outside, dir.file("alias.conf"));
    EXPECT_EQ(readFileBytes(dir.file("alias.conf")), "RemoteServicePort = 3050\n");
    EXPECT_THROW(readFileBytes(fromPath(dir.path)), std::runtime_error);
}
#endif

TEST(OutsideFiles, WriteReplacesContentOfAnExistingFile) {
    Folder dir("plain");
    const std::string f = dir.file("a.txt");
    writeFileBytes(f, std::string(100000, 'x'));
    writeFileBytes(f, "short");
    EXPECT_EQ(readFileBytes(f), "short");
    writeFileBytes(f, "");
    EXPECT_EQ(readFileBytes(f), "");
}

#ifndef _WIN32
// The log file is private from its first byte, and a link placed at its name is replaced, never
// written through.
TEST(PrivateFile, NewPrivateFileReplacesALinkInsteadOfFollowingIt) {
    Folder dir("private");
    const fs::path target = dir.path / "alvo.txt", link = dir.path / "log.txt";
    writeFileBytes(target.string(), "intocado");
    fs::create_symlink(target, link);
    PrivateFile f;
    ASSERT_EQ(f.create(link.string(), true), "");
    ASSERT_TRUE(f.write("linha 1\n"));
    // Written through at once: another reader sees it before the file is closed.
    EXPECT_EQ(readFileBytes(link.string()), "linha 1\n");
    f.close();
    EXPECT_EQ(readFileBytes(target.string()), "intocado");
    EXPECT_FALSE(fs::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PrivateFile second;
    EXPECT_NE(second.create(link.string(), false), "") << "without replace an existing name fails";
}

// Mode 0600 exactly whatever the umask (a narrower one would leave a file its owner cannot write
// again), and a taken name, a link included, is told apart from other failures.
TEST(PrivateFile, ExactlyTheOwnersAndNeverATakenName) {
    Folder dir("private_umask");
    const mode_t before = ::umask(0277);
    PrivateFile f;
    const std::string error = f.create(dir.file("a.log"));
    ::umask(before);
    ASSERT_EQ(error, "");
    EXPECT_FALSE(f.nameTaken());
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("a.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string victim = dir.file("victim.txt");
    writeFileBytes(victim, "intacto");
    fs::create_symlink(victim, dir.path / "b.log");
    for (const std::string& name : {std::string("a.log"), std::string("b.log")}) {
        PrivateFile again;
        EXPECT_NE(again.create(dir.file(name)), "") << name;
        EXPECT_TRUE(again.nameTaken()) << name;
        EXPECT_FALSE(again.write("x")) << name;
    }
    EXPECT_EQ(readFileBytes(victim), "intacto");
    PrivateFile nowhere;
    EXPECT_NE(nowhere.create(dir.file("missing/c.log")), "");
    EXPECT_FALSE(nowhere.nameTaken());
    fs::create_directories(dir.path / "folder");
    EXPECT_EQ(nowhere.create(dir.file("folder"), true), "\"" + dir.file("folder") + "\" é uma pasta");
}
#endif
