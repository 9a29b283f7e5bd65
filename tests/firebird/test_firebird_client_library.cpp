// Loading the Firebird client library: the preferred folders first, in their order, then the
// system's; a missing library is a clear error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Files.h"
#include "firebird/FirebirdClient.h"
#include "firebird/ServerCredentials.h"
#include "firebird/ServerUsers.h"
#include "support/TempFolder.h"

using namespace bvd;
using bvdtest::TempFolder;

#ifdef _WIN32
// No Firebird client is installed in the Windows test environment: the library is looked for next
// to the program, then by the system, and its absence is a clear error, not a crash.
TEST(FirebirdClientLibrary, MissingFbclientDllIsAClearError) {
    TempFolder tmp;
    try {
        FirebirdClient client(tmp.folder());
        FAIL() << "loaded " << client.libraryPath();
    } catch (const FirebirdError& e) {
        std::string what = e.what();
        EXPECT_EQ(what.rfind("Não foi possível carregar a biblioteca cliente do Firebird (fbclient.dll).", 0), 0u)
            << what;
        // Where it was looked for, and the loader's code in words.
        EXPECT_NE(what.find("Procurada em: " + tmp.folder() + " e nas pastas do sistema."), std::string::npos) << what;
        EXPECT_NE(what.find("fbclient.dll: não encontrada, ou falta uma biblioteca de que ela depende (código 126)"),
                  std::string::npos)
            << what;
    }

    std::vector<std::string> log;
    ServerCredentials creds = ServerCredentials::Parse("[ServerCredentials]\nSYSDBA=x\n", "t");
    EXPECT_FALSE(SetUpServerUsers(3555, creds, log, {tmp.folder()}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("- ERRO: Não foi possível carregar a biblioteca cliente do Firebird", 0), 0u) << log[0];
}
#endif

#ifndef _WIN32
// The preferred folders' libraries win over the system's, in their order (the server
// installation's own, then the one next to the program). The choice is made once per process, so
// each case runs in a fresh process of its own.
TEST(FirebirdClientLibrary, PreferredFoldersInOrderThenTheSystems) {
    const std::string system = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
    if (!fileExists(system)) GTEST_SKIP() << "no system Firebird client (" << system << ")";
    const std::string oldStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Restore {
        std::string style;
        ~Restore() { GTEST_FLAG_SET(death_test_style, style); }
    } restore{oldStyle};
    TempFolder withLibrary, second, broken, empty;
    std::filesystem::create_symlink(system, toPath(withLibrary.file("libfbclient.so.2")));
    std::filesystem::create_symlink(system, toPath(second.file("libfbclient.so.2")));
    writeFileBytes(broken.file("libfbclient.so.2"), "not a library");

    // The statement runs in a fresh process that made folders of its own and leaves through
    // exit(), which skips their destructors: it removes them itself.
    auto loads = [&](const ClientFolders& folders, const std::string& expected) {
        const bool ok = FirebirdClient(folders).libraryPath() == expected;
        for (const TempFolder* t : {&withLibrary, &second, &broken, &empty}) t->remove();
        std::exit(ok ? 0 : 1);
    };
    const std::string first = withLibrary.file("libfbclient.so.2");
    EXPECT_EXIT(loads({withLibrary.folder()}, first), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loads({withLibrary.folder(), second.folder()}, first), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loads({empty.folder(), withLibrary.folder()}, first), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loads({"", broken.folder(), second.folder()}, second.file("libfbclient.so.2")),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loads({broken.folder()}, "libfbclient.so.2"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loads({empty.folder()}, "libfbclient.so.2"), ::testing::ExitedWithCode(0), "");
}
#endif
