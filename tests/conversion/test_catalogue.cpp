/*
 * Checks how a database file name leads to its catalogue pattern, owner account, script check and
 * restore page size, without any server. One table of file names drives three of the tests, so a
 * new row is tried against every one of these lookups. The remaining tests cover the catalogue
 * list itself, the step from a typed path to a file name, and the step from owner to password
 * through parsed credentials. Nothing mutable is shared, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "common/HostConventions.h"
#include "conversion/Catalogue.h"
#include "firebird/ServerCredentials.h"

#include <set>

using namespace bvd;

namespace {

// A name outside the catalogue still has an owner, SYSDBA. The reverse doesn't hold: CORPUS.DAT is
// in the catalogue and belongs to SYSDBA too, so only an empty match marks an unknown name.
struct Case {
    const char* fileName;
    const char* match;  // "" = not in the catalogue
    const char* owner;
};

// Every entry's owner, and the spellings a user may type.
const Case kCases[] = {
    {"KOLT2023.FDB", "KOLTXXXX.FDB", "BVQKOLT8"},
    {"kolt2023.fdb", "KOLTXXXX.FDB", "BVQKOLT8"},
    {"KOLT 2023.FDB", "KOLTXXXX.FDB", "BVQKOLT8"},
    {"  KOLT2023.FDB \t", "KOLTXXXX.FDB", "BVQKOLT8"},
    {"KOLTXXXX.FDB", "KOLTXXXX.FDB", "BVQKOLT8"},
    {"KOLT202.FDB", "", "SYSDBA"},
    {"KOLT20231.FDB", "", "SYSDBA"},
    {"KOLT_2023.FDB", "", "SYSDBA"},
    {"KOLT2023.FDB.BAK", "", "SYSDBA"},
    {"KOLTFOTOS.FDB", "KOLTFOTOS.FDB", "BVQKOLT8"},
    {"CORPUS.DAT", "CORPUS.DAT", "SYSDBA"},
    {"CORPUS.FDB", "", "SYSDBA"},
    {"ZUD.FDB", "ZUD.FDB", "BVQZUD"},
    {"zud.fdb", "ZUD.FDB", "BVQZUD"},
    {"MEKDADOS.FDB", "MEKDADOS.FDB", "BVQMEK"},
    {"MEK DADOS.FDB", "MEKDADOS.FDB", "BVQMEK"},
    {"MekArquivos.Fdb", "MEKARQUIVOS.FDB", "BVQMEK"},
    {"ROQ.FDB", "ROQ.FDB", "BVQKOLT8"},
    {"ROQ_FOTOS.FDB", "ROQ_FOTOS.FDB", "SYSDBA"},
    {"JYD.FDB", "JYD.FDB", "BVQKOLT8"},
    {"JYD_FOTOS.FDB", "JYD_FOTOS.FDB", "SYSDBA"},
    {"YIP.FDB", "YIP.FDB", "BVQKOLT8"},
    {"YIP_FOTOS.FDB", "YIP_FOTOS.FDB", "SYSDBA"},
    {"PQV.FDB", "PQV.FDB", "SYSDBA"},
    {"PQV_FOTOS.FDB", "PQV_FOTOS.FDB", "SYSDBA"},
    {"GALVERINTO.FDB", "GALVERINTO.FDB", "SYSDBA"},
    {"WUFBRENVOLD.FDB", "WUFBRENVOLD.FDB", "SYSDBA"},
    {"TAVOR2021.FDB", "TAVORXXXX.FDB", "SYSDBA"},
    {"TAVOR21.FDB", "", "SYSDBA"},
    {"BELK.FDB", "BELK.FDB", "SYSDBA"},
    {"WIDAM.FDB", "WIDAM.FDB", "SYSDBA"},
    {"BRENVOLD_ZK.FDB", "BRENVOLD_ZK.FDB", "SYSDBA"},
    {"DOCKVAULTS.FDB", "DOCKVAULTS.FDB", "BVQANEXOS"},
    {"DOCK VAULTS.FDB", "DOCKVAULTS.FDB", "BVQANEXOS"},
    {"UGT.FDB", "UGT.FDB", "SYSDBA"},
    {"HWZ.FDB", "HWZ.FDB", "SYSDBA"},
    {"QIR.FDB", "QIR.FDB", "SYSDBA"},
    {"BRENVOLDDOC.FDB", "BRENVOLDDOC.FDB", "SYSDBA"},
    {"BRENVOLD_AGENDAMENTO.FDB", "BRENVOLD_AGENDAMENTO.FDB", "SYSDBA"},
    {"BRENVOLD_EMAIL.FDB", "BRENVOLD_EMAIL.FDB", "SYSDBA"},
    {"MYDATA.FDB", "", "SYSDBA"},
    {"", "", "SYSDBA"},
};

}  // namespace

TEST(Catalogue, HoldsTheTwentySevenPatternsOnce) {
    const auto& names = KnownDatabaseNames();
    EXPECT_EQ(names.size(), 27u);
    // The set drops duplicates, so equal sizes here and above mean that no pattern is listed
    // twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 27u);
    EXPECT_EQ(names.front(), "KOLTXXXX.FDB");
    EXPECT_EQ(names.back(), "BRENVOLD_EMAIL.FDB");
    // Every pattern matches itself.
    for (const auto& n : names) EXPECT_EQ(MatchKnownDatabase(n), n);
}

TEST(Catalogue, MatchesAndOwnersByFileName) {
    for (const Case& c : kCases) {
        // Adds the file name to any failure message inside the loop, since all rows share the same
        // check lines. The quotes make leading and trailing blanks visible.
        SCOPED_TRACE(std::string("file name \"") + c.fileName + "\"");
        // XXXX takes exactly four digits, or itself: KOLT2023.FDB matches, KOLT202.FDB and
        // KOLT20231.FDB don't. Case and blanks are ignored, even inside the name, but an
        // underscore counts, so KOLT_2023.FDB is unknown.
        EXPECT_EQ(MatchKnownDatabase(c.fileName), c.match);
        EXPECT_EQ(OwnerCredentials(c.fileName), c.owner);
    }
}

TEST(Catalogue, OnlyTheYearlyKoltDatabaseHasScriptCheckAndPageSize) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("file name \"") + c.fileName + "\"");
        // Derived from the expected pattern and not from the name's beginning: KOLTFOTOS.FDB also
        // starts with KOLT and has the same owner, yet must get none of these settings.
        bool kolt = std::string(c.match) == "KOLTXXXX.FDB";
        // Other databases answer with -1 here and with empty text for the query and the page size
        // option, which callers have to take as "none".
        EXPECT_EQ(RecommendedScriptNumber(c.fileName), kolt ? 20511 : -1);
        EXPECT_EQ(ScriptNumberQuery(c.fileName), kolt ? "SELECT NROSCRIPT AS SCRIPTDB FROM VERSAO" : "");
        EXPECT_EQ(UsesFixedPageSize(c.fileName), kolt);
        EXPECT_EQ(RestorePageSizeOption(c.fileName), kolt ? "-PAGE 16384" : "");
    }
}

TEST(Catalogue, BvqjydOwnsNoDatabase) {
    // The table includes JYD.FDB, whose owner is BVQKOLT8 despite its name. The second loop goes
    // through the catalogue itself, so a pattern without a table row is covered as well.
    for (const Case& c : kCases) EXPECT_NE(OwnerCredentials(c.fileName), "BVQJYD");
    for (const auto& n : KnownDatabaseNames()) EXPECT_NE(OwnerCredentials(n), "BVQJYD");
}

TEST(Catalogue, FileNamePartOfTheTypedPathOnBothHosts) {
    // Callers pass the part after the last separator (or drive colon) of the path as typed.
    auto win = HostConventions::Windows();
    EXPECT_EQ(MatchKnownDatabase(win.fileNamePart("C:\\BRENVOLD\\KOLT_8\\ARQ2023\\KOLT2023.FDB")), "KOLTXXXX.FDB");
    // A drive-relative path has no separator, so the cut comes after the colon; the trailing blank
    // must not prevent the match.
    EXPECT_EQ(MatchKnownDatabase(win.fileNamePart("C:ZUD.FDB ")), "ZUD.FDB");
    auto posix = HostConventions::Posix();
    EXPECT_EQ(MatchKnownDatabase(posix.fileNamePart("/dados/kolt_8/arq2023/kolt2023.fdb")), "KOLTXXXX.FDB");
}

TEST(Catalogue, OwnerPasswordComesFromTheCredentials) {
    ServerCredentials creds = ServerCredentials::Parse(
        "[ServerCredentials]\nSYSDBA=sysdbapwd\nBVQKOLT8=kolt\nBVQZUD=zud\nBVQMEK=meksen\nBVQJYD=jydsen\n"
        "BVQANEXOS=anexos12345678\n",
        "test");
    struct {
        const char* file;
        const char* user;
        const char* password;
    } cases[] = {{"KOLT2023.FDB", "BVQKOLT8", "kolt"},  {"ZUD.FDB", "BVQZUD", "zud"},
                 {"MEKDADOS.FDB", "BVQMEK", "meksen"}, {"DOCKVAULTS.FDB", "BVQANEXOS", "anexos12345678"},
                 {"CORPUS.DAT", "SYSDBA", "sysdbapwd"}, {"MYDATA.FDB", "SYSDBA", "sysdbapwd"}};
    for (const auto& c : cases) {
        // Filled with values that no case expects, so a call that returned true without setting
        // its outputs would fail the comparisons.
        std::string user = "x", password = "y";
        // True also for MYDATA.FDB, which the catalogue doesn't know: it falls back to SYSDBA and
        // that account's password.
        EXPECT_TRUE(OwnerCredentials(c.file, creds, user, password));
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
    }
}

TEST(Catalogue, MissingOwnerPasswordIsAClearErrorWithoutSecrets) {
    // Parsing accepts credentials that hold SYSDBA alone; the missing account shows only when an
    // owner's password is asked for.
    ServerCredentials creds = ServerCredentials::Parse("[ServerCredentials]\nSYSDBA=topsecret\n", "cred.ini");
    std::string user, password;
    try {
        OwnerCredentials("ZUD.FDB", creds, user, password);
        // Reached only if the lookup did not throw, for example by falling back to SYSDBA's
        // password for a database of BVQZUD.
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        // The message has to name the account and the source given to Parse, so that the user
        // knows what to add and where, while the password that was read stays out of it.
        EXPECT_NE(what.find("BVQZUD"), std::string::npos) << what;
        EXPECT_NE(what.find("cred.ini"), std::string::npos) << what;
        EXPECT_EQ(what.find("topsecret"), std::string::npos) << what;
    }
}
