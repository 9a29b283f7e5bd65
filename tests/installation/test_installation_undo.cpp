// The undo record of the server task: what its journal keeps and gives back, and the removal of
// what a run added to the installation folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/Files.h"
#include "installation/InstallationUndo.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace bvd;

namespace {

// Exercises the undo record in three ways: a round trip through a journal entry, hand-built
// entries that do or do not match the folder, and removal on a real folder tree. fromJournal
// answers with a text that is empty when the entry is accepted, so the tests compare that text
// before trusting the record it filled. The set of paths kept in a record as `before` is the same
// kind of set that ListTree produces and RemoveAdded spares. Each test works in its own temporary
// folder.
bool sameRecord(const UndoRecord& a, const UndoRecord& b) {
    return a.createdFolders == b.createdFolders && a.before == b.before && a.copies == b.copies &&
           a.serviceInstalled == b.serviceInstalled && a.serviceRemoved == b.serviceRemoved &&
           a.serviceExisted == b.serviceExisted && a.previousPort == b.previousPort;
}

}  // namespace

TEST(UndoRecord, TheJournalGivesBackWhatItKept) {
    bvdtest::TempFolder dir("bvd-undo");
    const HostConventions host = HostConventions::Native();
    const std::string folder = host.withTrailingSeparator(dir.makeFolder("inst"));
    // The copy must really be on disk: reading the journal checks each named copy and refuses the
    // entry when one is gone.
    dir.write("inst/firebird.conf.20261218_101500", "copy");
    UndoRecord r;
    r.createdFolders = {toPath(folder + "a"), toPath(folder)};
    // These paths are relative to the installation folder. Joining with fs::path gives the
    // platform's own separator, so the set compares equal after the round trip.
    r.before = {"bin", fs::path("bin") / "firebird", "firebird.conf.20261218_101500"};
    r.copies = {{"firebird.conf", "firebird.conf.20261218_101500"}};
    r.serviceRemoved = true;
    r.serviceExisted = true;
    r.previousPort = 3061;
    const JournalEntry e = r.toJournal(ServerTask::Reconfigure, "2026-12-18 10:15:00", folder, "Firebird_50_Brenvold");
    EXPECT_EQ(e.task, "Reconfigurar");
    EXPECT_EQ(e.target, folder);

    UndoRecord back;
    std::string instance;
    ASSERT_EQ(UndoRecord::fromJournal(e, folder, host, back, instance), "");
    EXPECT_TRUE(sameRecord(back, r));
    EXPECT_EQ(instance, "Firebird_50_Brenvold");

    // An installation's record: no previous port, and the copies an undo keeps count as there before.
    UndoRecord install;
    install.serviceInstalled = true;
    install.copies = r.copies;
    // `back` still holds the first record, so the port of 0 expected below also shows that reading
    // replaces the old 3061 instead of leaving it.
    ASSERT_EQ(UndoRecord::fromJournal(install.toJournal(ServerTask::InstallWin64, "x", folder, "Fb"), folder, host, back,
                                      instance),
              "");
    EXPECT_EQ(back.previousPort, 0);
    EXPECT_TRUE(back.serviceInstalled);
    EXPECT_EQ(back.before.count("firebird.conf.20261218_101500"), 1u);
}

// A journal that does not match the folder it is found for is refused, named, and nothing is taken
// from it.
TEST(UndoRecord, AJournalThatDoesNotMatchIsRefused) {
    bvdtest::TempFolder dir("bvd-undo");
    const std::string folder = HostConventions::Native().withTrailingSeparator(dir.makeFolder("inst"));
    std::string upper = folder;
    // The folder ends in "inst" plus a separator, so the last five characters hold the name. With
    // "/tmp/x/inst/", 12 long, replacing 4 from position 7 gives "/tmp/x/INST/" and keeps the
    // separator.
    upper.replace(upper.size() - 5, 4, "INST");
    struct Case {
        const char* what;
        HostConventions host;
        std::string target, instance, copy;
        std::string mismatch;  // empty: accepted
    };
    // The folder stays empty, so every copy named here is missing. The expected texts are compared
    // whole, including the path they name.
    const Case cases[] = {
        {"another folder", HostConventions::Posix(), "/outra/", "Fb", "", "ele é da pasta /outra/"},
        {"the folder in another case under POSIX", HostConventions::Posix(), upper, "Fb", "",
         "ele é da pasta " + upper},
        {"a copy that is gone", HostConventions::Posix(), folder, "Fb", "firebird.conf|firebird.conf.1",
         "a cópia " + folder + "firebird.conf.1 não existe"},
        {"a copy without its name", HostConventions::Posix(), folder, "Fb", "firebird.conf",
         "a cópia " + folder + "firebird.conf não existe"},
        {"an instance name for a command line", HostConventions::Posix(), folder, "Fb & del *", "",
         "o nome da instância não é válido"},
        {"a plain one", HostConventions::Posix(), folder, "Fb", "", ""},
    };
    for (const Case& c : cases) {
        JournalEntry e;
        e.task = "Instalar Win64";
        e.target = c.target;
        e.add("instancia", c.instance);
        if (!c.copy.empty()) e.add("copia", c.copy);
        e.add("servico_instalado", "1");
        UndoRecord out;
        // The 77 and "antes" are marks: a refused entry must leave both outputs exactly as the
        // caller had them.
        out.previousPort = 77;
        std::string instance = "antes";
        EXPECT_EQ(UndoRecord::fromJournal(e, folder, c.host, out, instance), c.mismatch) << c.what;
        if (!c.mismatch.empty()) {
            EXPECT_EQ(instance, "antes") << c.what;
            EXPECT_EQ(out.previousPort, 77) << c.what;
        } else {
            EXPECT_TRUE(out.serviceInstalled) << c.what;
        }
    }
    // Windows names its folders without regard to case.
    UndoRecord out;
    std::string instance;
    JournalEntry e;
    // The two spellings differ only in case. The Windows conventions are passed in explicitly, so
    // this holds on whatever platform runs the test.
    e.target = "C:\\Program Files\\Firebird\\FB50\\";
    e.add("instancia", "Fb");
    EXPECT_EQ(UndoRecord::fromJournal(e, "c:\\PROGRAM FILES\\firebird\\fb50\\", HostConventions::Windows(), out, instance),
              "");
}

// What a run added goes, deepest first; what was there stays; a link is removed, never followed.
TEST(UndoRecord, RemoveAddedTakesOnlyWhatTheRunAdded) {
    bvdtest::TempFolder dir("bvd-undo");
    const fs::path inst = toPath(dir.makeFolder("inst"));
    dir.write("inst/leia-me.txt", "there before");
    dir.write("inst/bin/old", "there before");
    // The snapshot has to be taken before anything is added. It lists folders as entries of their
    // own, relative to inst, and leaves out inst itself.
    const std::set<fs::path> before = ListTree(inst);
    EXPECT_EQ(before, (std::set<fs::path>{"bin", fs::path("bin") / "old", "leia-me.txt"}));

    dir.write("inst/bin/firebird", "added");
    // This adds two nested folders, so intl can only go once deep and its file are gone.
    dir.write("inst/intl/deep/fbintl.conf", "added");
    dir.write("outside/keep.fdb", "data");
#ifndef _WIN32
    std::error_code ec;
    fs::create_directory_symlink(toPath(dir.file("outside")), inst / "link", ec);
    ASSERT_FALSE(ec) << ec.message();
#endif
    // With false, the snapshot protects its entries: bin/firebird goes, while bin stays because it
    // is listed, along with bin/old.
    EXPECT_TRUE(RemoveAdded(inst, before, false).empty());
    EXPECT_EQ(ListTree(inst), before);
    EXPECT_EQ(readFileBytes(dir.file("outside/keep.fdb")), "data") << "the link's target is not the folder's";

    // With true, the same snapshot no longer protects anything, and the files that were there
    // before go too.
    EXPECT_TRUE(RemoveAdded(inst, before, true).empty());
    EXPECT_TRUE(ListTree(inst).empty());
    EXPECT_TRUE(fs::exists(inst)) << "the folder itself is the caller's";
}
