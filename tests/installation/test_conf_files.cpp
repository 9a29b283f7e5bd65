/*
 * Checks the reading and editing of firebird.conf and databases.conf against real files, comparing
 * bytes where line ends and encodings matter. Two readers are set side by side: ReadConfValue is
 * lenient, taking the first active line in which the key appears, even inside a longer name, while
 * ServerConfValue goes by the line's own key and the last active line. ReplaceConfLine edits one
 * setting in place, and the ApplyCalculator functions write a whole file from a proposal. The
 * tests share a fixture that owns the folder, and protection against deletion is undone through it
 * before the folder goes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "installation/ConfFiles.h"
#include "support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace bvd;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class ConfFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = folder_.emplace(std::string("bvdinst-conf-") + info->test_suite_name() + "-" + info->name()).path();
    }
    // Order matters: the protections come off first, then the folder gets its owner rights back,
    // and then it is deleted. A file still immutable or a folder still read-only would keep the
    // removal from working. The error code overload keeps a failed permission change from throwing
    // out of the tear-down.
    void TearDown() override {
        for (auto& undo : undoProtection) undo();
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        folder_.reset();
    }
    std::string file(const std::string& name) const { return fromPath(dir / name); }
    std::string folder() const { return fromPath(dir) + static_cast<char>(fs::path::preferred_separator); }
    std::string write(const std::string& name, const std::string& bytes) const {
        writeFileBytes(file(name), bytes);
        return file(name);
    }
    std::optional<bvdtest::TempFolder> folder_;
    fs::path dir;
    std::vector<std::function<void()>> undoProtection;  // run even when a test throws
};

}  // namespace

// The key is looked for anywhere in a line, so xRemoteServicePort = 1 answers for
// RemoteServicePort, and the first line not commented out decides. Spaces vanish from the value
// and a comment mark ends it: 3555   # porta gives 3555, and Legacy_Auth, Srp comes back as
// Legacy_Auth,Srp. A byte order mark picks the decoding and does not hide a comment mark that
// follows it.
TEST_F(ConfFolder, ReadConfValueCases) {
    struct Case { const char* what; std::string content, key, expected; };
    const std::vector<Case> cases = {
        {"only a commented port", "#RemoteServicePort = 3050\n", "RemoteServicePort", ""},
        {"trailing comment", "RemoteServicePort = 3555   # porta\r\n", "RemoteServicePort", "3555"},
        {"any letter case", "remoteserviceport=3056\n", "RemoteServicePort", "3056"},
        {"key trimmed and in any case", "RemoteServicePort=3056\n", "  REMOTESERVICEPORT ", "3056"},
        {"inner spaces removed", "AuthServer = Legacy_Auth, Srp\n", "AuthServer", "Legacy_Auth,Srp"},
        {"first active line wins", "#ServerMode = Super\r\nServerMode = Classic\r\nServerMode = Super\r\n", "ServerMode", "Classic"},
        {"substring test, not start of line", "  xRemoteServicePort = 1\n", "RemoteServicePort", "1"},
        {"comment mark only after spaces removed", "   # ServerMode = Super\nServerMode=SuperClassic", "ServerMode", "SuperClassic"},
        {"tab is not removed", "\tServerMode = Classic\n", "ServerMode", "Classic"},
        {"comment indented by a tab is skipped", "\t#ServerMode = Super\nServerMode = Classic\n", "ServerMode", "Classic"},
        {"key absent", "WireCrypt = Disabled\n", "ServerMode", ""},
        {"empty value", "ServerMode =\n", "ServerMode", ""},
        {"utf-8 mark before a comment", "\xEF\xBB\xBF#RemoteServicePort = 3050\nRemoteServicePort = 3051\n", "RemoteServicePort", "3051"},
        {"utf-16 le file", std::string("\xFF\xFE", 2) + utf8ToUtf16("RemoteServicePort = 3052\r\n", false), "RemoteServicePort", "3052"},
    };
    for (const auto& c : cases) {
        std::string f = write("firebird.conf", c.content);
        EXPECT_EQ(ReadConfValue(f, c.key), c.expected) << c.what;
        // The file name is trimmed too, so blanks around a path do not make the file look missing.
        EXPECT_EQ(ReadConfValue("  " + f + "  ", c.key), c.expected) << c.what << " (file name trimmed)";
    }
}

// No file, a folder and an empty name give the same empty text as a missing key; a caller cannot
// tell these apart by the result.
TEST_F(ConfFolder, ReadConfValueOfMissingFileIsEmpty) {
    EXPECT_EQ(ReadConfValue(file("nao-existe.conf"), "RemoteServicePort"), "");
    EXPECT_EQ(ReadConfValue(folder(), "RemoteServicePort"), "");
    EXPECT_EQ(ReadConfValue("", "RemoteServicePort"), "");
}

// What the server runs with: the key is the text before the first "=" of a line that is not a
// comment, and the last such line wins.
TEST_F(ConfFolder, ServerConfValueCases) {
    struct Case { const char* what; std::string content, key, expected; int line; };
    const std::vector<Case> cases = {
        {"last active line wins", "WireCrypt = Disabled\n#WireCrypt = Required\nwirecrypt=Enabled\n", "WireCrypt", "Enabled", 3},
        {"value keeps inner spaces, loses its comment", "AuthServer = Legacy_Auth, Srp  # x = y\n", "AuthServer", "Legacy_Auth, Srp", 1},
        {"key in a trailing comment", "DefaultDbCachePages = 2048 #WireCrypt = Required\n", "WireCrypt", "", 0},
        {"key inside another setting's value", "AuthServer=Srp WireCrypt=Enabled\n", "WireCrypt", "", 0},
        {"the line's own key with such a value", "AuthServer=Srp WireCrypt=Enabled\n", "AuthServer", "Srp WireCrypt=Enabled", 1},
        {"not a substring of a longer key", "xRemoteServicePort = 1\n", "RemoteServicePort", "", 0},
        {"commented out", "\t#ServerMode = Super\n", "ServerMode", "", 0},
        {"empty value still sets the key", "ServerMode = Classic\r\nServerMode =\r\n", "ServerMode", "", 2},
    };
    for (const auto& c : cases) {
        const std::string f = write("firebird.conf", c.content);
        // Starts at -1, which no case expects, so the check fails if the call leaves it unwritten.
        int line = -1;
        EXPECT_EQ(ServerConfValue(" " + f, c.key, &line), c.expected) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
    }
    int line = -1;
    EXPECT_EQ(ServerConfValue(file("nao-existe.conf"), "ServerMode", &line), "");
    EXPECT_EQ(line, 0);
}

// The first line of the key is replaced, commented out or not, and its old text stays behind a #
// on the same line; a commented default therefore shows ##. Later active lines of the key get a #
// in front, because the last active one would win, while later commented ones stay as they are.
// For the port the old text is dropped. A key that is absent adds nothing and still returns true,
// though the line ends are rewritten.
TEST_F(ConfFolder, ReplaceConfLineCases) {
    struct Case { const char* what; std::string before, key, line, after; };
    const std::vector<Case> cases = {
        {"commented default is what gets replaced; a later line of the key would win, so it is commented out",
         "# comentario\n#AuthServer = Srp256\nAuthServer = Srp\n#AuthServer = x\n", "AuthServer",
         "AuthServer = Legacy_Auth, Srp, Win_Sspi",
         "# comentario\nAuthServer = Legacy_Auth, Srp, Win_Sspi ##AuthServer = Srp256\n#AuthServer = Srp\n#AuthServer = x\n"},
        {"a key in another line's comment or value is not that line's key",
         "DefaultDbCachePages = 2048 #WireCrypt = Required\nAuthServer=Srp WireCrypt=Enabled\n", "WireCrypt",
         "WireCrypt = Disabled", "DefaultDbCachePages = 2048 #WireCrypt = Required\nAuthServer=Srp WireCrypt=Enabled\n"},
        {"the port's exception goes by the key replaced, not by the old line's text",
         "AuthServer = Srp #RemoteServicePort = 3050\n", "AuthServer", "AuthServer = Legacy_Auth, Srp, Win_Sspi",
         "AuthServer = Legacy_Auth, Srp, Win_Sspi #AuthServer = Srp #RemoteServicePort = 3050\n"},
        {"key trimmed, in any letter case", "  wirecrypt\t= Enabled\n", "WireCrypt", "WireCrypt = Disabled",
         "WireCrypt = Disabled #  wirecrypt\t= Enabled\n"},
        {"port line has no trailing comment", "#RemoteServicePort = 3050\n", "RemoteServicePort", "  RemoteServicePort = 3555 ",
         "RemoteServicePort = 3555\n"},
        {"line trimmed and old line kept verbatim", "  ServerMode = Super  \r\n", "servermode", " ServerMode = Classic\t",
         "ServerMode = Classic #  ServerMode = Super  \n"},
        {"absent key: nothing added, line ends normalised", "WireCrypt = Enabled\r\nx = 1", "ServerMode", "ServerMode = Classic",
         "WireCrypt = Enabled\nx = 1\n"},
        {"empty file stays empty", "", "ServerMode", "ServerMode = Classic", ""},
        {"stray carriage returns before a line end go with it (a second edit changes nothing)",
         "x = 1\r\r\r\ny = 2\ra\r\n", "ServerMode", "ServerMode = Classic", "x = 1\ny = 2\ra\n"},
    };
    const auto posix = HostConventions::Posix();
    for (const auto& c : cases) {
        std::string f = write("firebird.conf", c.before);
        EXPECT_TRUE(ReplaceConfLine(posix, f, c.key, c.line)) << c.what;
        EXPECT_EQ(readFileBytes(f), c.after) << c.what;
    }
    // An edit that touches no line must leave the file as the first edit wrote it.
    std::string f = write("firebird.conf", cases.back().before);
    // The input with stray carriage returns would expose an edit that strips or adds one more each
    // time, so two rounds must give the same bytes as one.
    for (int i = 0; i < 2; ++i) ReplaceConfLine(posix, f, "ServerMode", "ServerMode = Classic");
    EXPECT_EQ(readFileBytes(f), cases.back().after) << "edited twice";
}

TEST_F(ConfFolder, ReplaceConfLineUnderWindowsRulesWritesCp1252WithCrLf) {
    // "Configuração" in Windows-1252 bytes: untouched lines come back byte for byte.
    std::string f = write("firebird.conf", "# Configura\xE7\xE3o\nServerMode = Super\n");
    // The new line arrives as UTF-8 and is stored as Windows-1252: the two bytes C3 A9 become the
    // one byte E9. The E7 and E3 already in the file must not be converted a second time.
    ReplaceConfLine(HostConventions::Windows(), f, "ServerMode", "ServerMode = Classic \xC3\xA9");
    EXPECT_EQ(readFileBytes(f), "# Configura\xE7\xE3o\r\nServerMode = Classic \xE9 #ServerMode = Super\r\n");
}

// A mark at the start decides the encoding over the ANSI rule of the Windows conventions; the line
// ends still follow those conventions. The accented letters of the first line show it, since their
// bytes differ between UTF-8, UTF-16 and Windows-1252.
TEST_F(ConfFolder, ReplaceConfLineKeepsByteOrderMarks) {
    const std::string before = "# Configuração\n#RemoteServicePort = 3050\nAuthServer = Srp\n";
    const std::string after = "# Configuração\r\nRemoteServicePort = 3555\r\nAuthServer = Srp\r\n";
    struct Mark { const char* name; std::string bom; bool utf16, bigEndian; };
    const std::vector<Mark> marks = {
        {"UTF-8", "\xEF\xBB\xBF", false, false},
        {"UTF-16 LE", std::string("\xFF\xFE", 2), true, false},
        {"UTF-16 BE", std::string("\xFE\xFF", 2), true, true},
    };
    for (const auto& m : marks) {
        auto enc = [&](const std::string& t) { return m.bom + (m.utf16 ? utf8ToUtf16(t, m.bigEndian) : t); };
        std::string f = write("firebird.conf", enc(before));
        ReplaceConfLine(HostConventions::Windows(), f, "RemoteServicePort", "RemoteServicePort = 3555");
        EXPECT_EQ(readFileBytes(f), enc(after)) << m.name;
        EXPECT_EQ(ReadConfValue(f, "RemoteServicePort"), "3555") << m.name;
        // Absent key: still rewritten in the same encoding.
        ReplaceConfLine(HostConventions::Windows(), f, "NaoExiste", "NaoExiste = 1");
        EXPECT_EQ(readFileBytes(f), enc(after)) << m.name;
    }
}

// UTF-16 lines that have no UTF-8 form (a lone surrogate, half a unit at the end) are written back
// byte for byte: an edit of another line loses nothing.
TEST_F(ConfFolder, ReplaceConfLineKeepsUtf16BytesWithoutUtf8Form) {
    // For ASCII a UTF-16 LE unit is the character followed by a zero byte, so the expected bytes
    // are made here without going through utf8ToUtf16.
    auto le = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii) { out += c; out += '\0'; }
        return out;
    };
    // The lengths are given because the surrogate begins with a zero byte, at which a plain C
    // string would end. The bytes 00 D8 are the unit D800, a high surrogate with no partner.
    const std::string bom("\xFF\xFE", 2), surrogate("\x00\xD8", 2);
    struct Case { const char* what; std::string before, after; };
    // The stray Z is half a unit and stays the last byte. Without a final break the added line end
    // goes before it: #Y followed by Z becomes #Y, line feed, Z.
    const std::vector<Case> cases = {
        {"odd length", bom + le("#X\r\nServerMode = Super\r\n") + "Z",
         bom + le("#X\nServerMode = Classic #ServerMode = Super\n") + "Z"},
        {"odd length, no final break", bom + le("ServerMode = Super\n#Y") + "Z",
         bom + le("ServerMode = Classic #ServerMode = Super\n#Y\n") + "Z"},
        {"lone surrogate in another line", bom + le("#") + surrogate + le("\nServerMode = Super\n"),
         bom + le("#") + surrogate + le("\nServerMode = Classic #ServerMode = Super\n")},
        {"lone surrogate in the replaced line", bom + le("ServerMode = Super #") + surrogate + le("\n"),
         bom + le("ServerMode = Classic #ServerMode = Super #") + surrogate + le("\n")},
    };
    for (const auto& c : cases) {
        const std::string f = write("firebird.conf", c.before);
        ReplaceConfLine(HostConventions::Posix(), f, "ServerMode", "ServerMode = Classic");
        EXPECT_EQ(readFileBytes(f), c.after) << c.what;
        EXPECT_EQ(ReadConfValue(f, "ServerMode"), "Classic") << c.what;
        // A second edit of a missing key is a byte-exact round trip.
        ReplaceConfLine(HostConventions::Posix(), f, "NaoExiste", "NaoExiste = 1");
        EXPECT_EQ(readFileBytes(f), c.after) << c.what;
    }
}

// The message begins with the file name exactly as passed, leading blanks included, so the
// existence check at the end has to trim the name first.
TEST_F(ConfFolder, ReplaceConfLineErrorNamesTheFile) {
    const std::string name = "  " + file("nao-existe.conf");
    try {
        ReplaceConfLine(HostConventions::Native(), name, "ServerMode", "ServerMode = Classic");
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        const std::string msg = e.what();
        const std::string head = name + "\r\rOcorreram problemas!!!\rErro: ";
        EXPECT_EQ(msg.substr(0, head.size()), head);
        EXPECT_GT(msg.size(), head.size()) << "the cause follows";
        // Line breaks in the message are lone carriage returns, and the cause that follows the
        // head must not bring in a CR LF pair.
        EXPECT_EQ(msg.find("\r\n"), std::string::npos);
    }
    EXPECT_FALSE(fileExists(trim(name))) << "a missing file is not created";
}

namespace {
// The lines that follow a proposal naming none of the seven keys, when Classic and port 3555 are
// asked for. They show two steps: defaults are appended, then edited like any existing line. So
// the first five repeat their value behind the #, ServerMode carries the commented default Super,
// and the port leaves no trace of its old line.
const std::vector<std::string> kSevenFixed = {
    "AuthServer = Legacy_Auth, Srp, Win_Sspi #AuthServer = Legacy_Auth, Srp, Win_Sspi",
    "AuthClient = Legacy_Auth, Srp, Win_Sspi #AuthClient = Legacy_Auth, Srp, Win_Sspi",
    "UserManager = Legacy_UserManager #UserManager = Legacy_UserManager",
    "DataTypeCompatibility = 2.5 #DataTypeCompatibility = 2.5",
    "WireCrypt = Disabled #WireCrypt = Disabled",
    "ServerMode = Classic ##ServerMode = Super",
    "RemoteServicePort = 3555",
};
}  // namespace

TEST_F(ConfFolder, ApplyCalculatorFirebirdConfWorkedExamples) {
    const auto host = HostConventions::Native();
    const std::string target = file("firebird.conf");
    write("firebird.conf", "RemoteServicePort = 3050\nServerMode = Super\nAntigo = 1\n");
    const std::vector<std::string> proposal = {"DefaultDbCachePages = 64K", "TempCacheLimit = 1G", "# gerado"};

    ASSERT_TRUE(ApplyCalculatorFirebirdConf(host, folder(), proposal, true, " Classic ", true, 3555));
    std::vector<std::string> expected = proposal;
    expected.insert(expected.end(), kSevenFixed.begin(), kSevenFixed.end());
    EXPECT_EQ(splitLines(readFileBytes(target)), expected) << "previous settings are gone";
    // splitLines hides which line end was written; comparing the bytes also checks that it is the
    // host's own, after the last line too.
    EXPECT_EQ(readFileBytes(target), joinLines(expected, host.newline()));

    // contains holds whole lines that must be present, absent holds pieces that may not occur in
    // any line. The two Visible flags say whether the architecture list and the port field are
    // shown; a hidden one, a blank architecture or port 0 leaves the setting as the proposal or
    // the default has it.
    struct Case { const char* what; std::vector<std::string> proposal; bool archVisible; std::string arch; bool portVisible;
                  int port; std::vector<std::string> contains; std::vector<std::string> absent;
                  bool windowsRules = false; };
    // Who wins differs by setting. The five fixed ones override the proposal, and so does a
    // visible port, 3050 giving way to 3556 with no comment left; ServerMode is the exception,
    // where a proposal's SuperClassic beats the list's Classic. A key whose line is merely
    // commented out counts as present, so no default is appended for it. Where a key occurs twice,
    // its first line takes the value and a later active one is commented out.
    const std::vector<Case> cases = {
        {"proposal's server mode wins over the list", {"ServerMode = SuperClassic"}, true, "Classic", true, 3555,
         {"ServerMode = SuperClassic"}, {"ServerMode = Classic"}},
        {"a commented key counts as present", {"#AuthServer = Srp"}, true, "Super", true, 3555,
         {"AuthServer = Legacy_Auth, Srp, Win_Sspi ##AuthServer = Srp"}, {"AuthServer = Legacy_Auth, Srp, Win_Sspi #AuthServer = Legacy"}},
        {"port edit wins over the proposal", {"RemoteServicePort = 3050"}, true, "Super", true, 3556,
         {"RemoteServicePort = 3556"}, {"RemoteServicePort = 3050", "#RemoteServicePort"}},
        {"hidden list and port: defaults stay commented", {"X = 1"}, false, "Classic", false, 3555,
         {"#ServerMode = Super", "#RemoteServicePort = 3050"}, {"ServerMode = Classic", "RemoteServicePort = 3555"}},
        {"empty list text and port leave them alone", {"X = 1"}, true, "  ", true, 0,
         {"#ServerMode = Super", "#RemoteServicePort = 3050"}, {}},
        {"port named only inside a fixed setting's line still wins",
         {"AuthServer = Srp #RemoteServicePort = 3050"}, true, "Super", true, 3557,
         {"AuthServer = Legacy_Auth, Srp, Win_Sspi #AuthServer = Srp #RemoteServicePort = 3050", "RemoteServicePort = 3557"}, {}},
        // A key is the text before a line's first "=", never a "key=" further on or in a comment.
        {"two settings on one line", {"AuthServer=Srp WireCrypt=Enabled"}, true, "Super", true, 3555,
         {"AuthServer = Legacy_Auth, Srp, Win_Sspi #AuthServer=Srp WireCrypt=Enabled", "WireCrypt = Disabled #WireCrypt = Disabled"},
         {}, true},
        {"a fixed key only in a trailing comment", {"WireCrypt = Enabled #AuthServer = Srp"}, true, "Super", true, 3555,
         {"WireCrypt = Disabled #WireCrypt = Enabled #AuthServer = Srp",
          "AuthServer = Legacy_Auth, Srp, Win_Sspi #AuthServer = Legacy_Auth, Srp, Win_Sspi"}, {}, true},
        {"three settings on one line", {"AuthServer=1 RemoteServicePort=1 WireCrypt=1"}, true, "Super", true, 3555,
         {"AuthServer = Legacy_Auth, Srp, Win_Sspi #AuthServer=1 RemoteServicePort=1 WireCrypt=1",
          "WireCrypt = Disabled #WireCrypt = Disabled", "RemoteServicePort = 3555"}, {}, true},
        {"the proposal's own setting with a fixed key in its comment", {"DefaultDbCachePages = 2048 #WireCrypt = Required"},
         true, "Super", true, 3555, {"DefaultDbCachePages = 2048 #WireCrypt = Required", "WireCrypt = Disabled #WireCrypt = Disabled"},
         {}, true},
        {"a fixed key set twice: one active line", {"WireCrypt = Enabled", "X = 1", "WireCrypt = Required"}, true, "Super", true,
         3555, {"WireCrypt = Disabled #WireCrypt = Enabled", "X = 1", "#WireCrypt = Required"}, {}},
        {"a commented default before an active line", {"#WireCrypt = Required", "wirecrypt = Enabled"}, true, "Super", true,
         3555, {"WireCrypt = Disabled ##WireCrypt = Required", "#wirecrypt = Enabled"}, {}},
        {"the port set twice", {"RemoteServicePort = 3050", "RemoteServicePort = 3051"}, false, "", true, 3556,
         {"RemoteServicePort = 3556", "#RemoteServicePort = 3051"}, {}},
    };
    // ServerMode and the port are left out here because what they end up as depends on the case.
    const std::pair<const char*, const char*> fixed[] = {
        {"AuthServer", "Legacy_Auth, Srp, Win_Sspi"}, {"AuthClient", "Legacy_Auth, Srp, Win_Sspi"},
        {"UserManager", "Legacy_UserManager"},        {"DataTypeCompatibility", "2.5"}, {"WireCrypt", "Disabled"},
    };
    for (const auto& c : cases) {
        const auto rules = c.windowsRules ? HostConventions::Windows() : host;
        std::string failure;
        ASSERT_TRUE(ApplyCalculatorFirebirdConf(rules, folder(), c.proposal, c.archVisible, c.arch, c.portVisible, c.port,
                                                &failure)) << c.what << ": " << failure;
        const auto lines = splitLines(readFileBytes(target));
        for (const auto& l : c.contains)
            EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << c.what << ": " << l;
        for (const auto& l : c.absent)
            for (const auto& got : lines) EXPECT_EQ(got.find(l), std::string::npos) << c.what << ": " << got;
        // As the server reads the file: each fixed setting and the port in force, on one active line.
        for (const auto& [key, value] : fixed) {
            // The reader that follows the server's rules sees what is in force; the count after it
            // would catch a second active line with the same value, which the reader alone would
            // not.
            EXPECT_EQ(ServerConfValue(target, key), value) << c.what << ": " << key;
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return sameChoice(ConfLineKey(l), key); }), 1)
                << c.what << ": " << key;
        }
        if (c.portVisible && c.port != 0) {
            EXPECT_EQ(ServerConfValue(target, "RemoteServicePort"), std::to_string(c.port)) << c.what;
        }
    }
}

// The file written is read back as the server reads it: whatever would keep the server from
// running with a required setting, the port or the architecture asked for is refused by name and
// line, never reported as done.
TEST_F(ConfFolder, ApplyCalculatorRefusesAFileTheServerWouldNotRunAsAsked) {
    struct Case { const char* what; std::string arch; int port; std::string failure; };
    const std::vector<Case> cases = {
        {"a line break in the architecture brings a line of its own", "Classic\r\nWireCrypt = Enabled", 3555,
         "A configuração proposta impede a configuração obrigatória WireCrypt (linha 8)"},
        {"a comment mark in the architecture", "Super#Classic", 3555,
         "A configuração proposta impede a configuração obrigatória ServerMode (linha 7)"},
    };
    for (const auto& host : {HostConventions::Windows(), HostConventions::Posix()})
        for (const auto& c : cases) {
            std::string failure;
            EXPECT_FALSE(ApplyCalculatorFirebirdConf(host, folder(), {"X = 1"}, true, c.arch, true, c.port, &failure)) << c.what;
            EXPECT_EQ(failure, c.failure) << c.what;
        }
}

TEST_F(ConfFolder, ApplyCalculatorWithEmptyProposalTouchesNothing) {
    const auto host = HostConventions::Native();
    const std::string before = "RemoteServicePort = 3050\n";
    write("firebird.conf", before);
    // A proposal of blank lines alone counts as empty. The result is still true, since having
    // nothing to apply is not a failure.
    for (const auto& empty : {std::vector<std::string>{}, std::vector<std::string>{"  ", "\t", ""}}) {
        EXPECT_TRUE(ApplyCalculatorFirebirdConf(host, folder(), empty, true, "Classic", true, 3555));
        EXPECT_TRUE(ApplyCalculatorDatabasesConf(host, folder(), empty));
    }
    EXPECT_EQ(readFileBytes(file("firebird.conf")), before);
    EXPECT_FALSE(fileExists(file("databases.conf")));
}

TEST_F(ConfFolder, ApplyCalculatorDatabasesConfReplacesTheFile) {
    const std::vector<std::string> proposal = {"# Databases", "meubanco = C:\\Dados\\MEU.FDB", "{", "  DefaultDbCachePages = 8K", "}"};
    for (const auto& host : {HostConventions::Windows(), HostConventions::Posix()}) {
        std::error_code ec;
        // The second host would otherwise find the file left by the first, and the case of a
        // folder without one would not be tested again.
        fs::remove(dir / "databases.conf", ec);
        EXPECT_TRUE(ApplyCalculatorDatabasesConf(host, folder(), proposal)) << "folder had none";
        EXPECT_EQ(readFileBytes(file("databases.conf")), joinLines(proposal, host.newline()));
        // The literal is split because a hex escape takes as many hex digits as follow: the a of
        // antigo would be read as part of \xBF.
        write("databases.conf", "\xEF\xBB\xBF" "antigo = /x.fdb\n");
        EXPECT_TRUE(ApplyCalculatorDatabasesConf(host, folder(), proposal));
        // The old file's mark must not carry over: the file is replaced, unlike an edit by
        // ReplaceConfLine, which keeps the mark.
        EXPECT_EQ(readFileBytes(file("databases.conf")), joinLines(proposal, host.newline())) << "written without a mark";
    }
}

TEST_F(ConfFolder, ApplyCalculatorFirebirdConfUnderWindowsRules) {
    std::vector<std::string> proposal = {"# Configuração", "ServerMode = Super"};
    // Classic is asked for, but the proposal already names ServerMode, so Super stays. The port
    // line ends the file, with its own CR LF.
    ASSERT_TRUE(ApplyCalculatorFirebirdConf(HostConventions::Windows(), folder(), proposal, true, "Classic", true, 3555));
    const std::string bytes = readFileBytes(file("firebird.conf"));
    EXPECT_TRUE(startsWith(bytes, "# Configura\xE7\xE3o\r\nServerMode = Super\r\n")) << bytes;
    EXPECT_TRUE(endsWith(bytes, "\r\nRemoteServicePort = 3555\r\n")) << bytes;
}

// A proposal is text from a web page: whatever its first characters, the file is the unmarked ANSI
// file it was written as, for the edits that follow and for every later reader.
TEST_F(ConfFolder, ApplyCalculatorProposalStartingLikeAByteOrderMark) {
    // The Windows starts are UTF-8 text whose Windows-1252 form looks like a mark: C3 BF C3 BE is
    // two letters that are stored as FF FE. A reader going by the first bytes would then take the
    // file for UTF-16. Under POSIX rules the text is not converted, so there the UTF-8 mark itself
    // is the case to test.
    struct Case { const char* what; HostConventions host; std::string start; };
    const std::vector<Case> cases = {
        {"Windows, FF FE", HostConventions::Windows(), "\xC3\xBF\xC3\xBE"},
        {"Windows, FE FF", HostConventions::Windows(), "\xC3\xBE\xC3\xBF"},
        {"Windows, EF BB BF", HostConventions::Windows(), "\xC3\xAF\xC2\xBB\xC2\xBF"},
        {"POSIX, U+FEFF", HostConventions::Posix(), "\xEF\xBB\xBF"},
    };
    const std::vector<std::pair<std::string, std::string>> inForce = {
        {"AuthServer", "Legacy_Auth,Srp,Win_Sspi"}, {"AuthClient", "Legacy_Auth,Srp,Win_Sspi"},
        {"UserManager", "Legacy_UserManager"},      {"DataTypeCompatibility", "2.5"},
        {"WireCrypt", "Disabled"},                  {"ServerMode", "Classic"},
        {"RemoteServicePort", "3555"},              {"DefaultDbCachePages", "64K"},
    };
    const std::string target = file("firebird.conf");
    for (const auto& c : cases) {
        const std::string first = c.start + "# proposta";
        ASSERT_TRUE(ApplyCalculatorFirebirdConf(c.host, folder(), {first, "DefaultDbCachePages = 64K"}, true, "Classic",
                                                true, 3555)) << c.what;
        const std::string bytes = readFileBytes(target);
        // The first line must survive somewhere in the file and yet not stand at its very start,
        // where its bytes would be taken for a mark.
        for (const char* mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
            EXPECT_FALSE(startsWith(bytes, mark)) << c.what;
        const std::string firstInFile = c.host.ansiCrLfText ? utf8ToCp1252(first) : first;
        const auto lines = splitLines(bytes);
        EXPECT_NE(std::find(lines.begin(), lines.end(), firstInFile), lines.end()) << c.what << ": the line is kept";
        for (const auto& line : lines) EXPECT_EQ(line.find('\0'), std::string::npos) << c.what << ": no UTF-16 in the file";
        for (const auto& [key, value] : inForce) EXPECT_EQ(ReadConfValue(target, key), value) << c.what << ": " << key;
        // A later edit (a reconfiguration) reads the file the same way.
        ReplaceConfLine(c.host, target, "ServerMode", "ServerMode = SuperClassic");
        EXPECT_EQ(ReadConfValue(target, "ServerMode"), "SuperClassic") << c.what;
        EXPECT_EQ(ReadConfValue(target, "RemoteServicePort"), "3555") << c.what;
    }
}

// A target that is a non-empty folder cannot be deleted as a file, whoever runs the test.
TEST_F(ConfFolder, ApplyCalculatorReturnsFalseWhenTargetCannotBeDeleted) {
    for (const char* name : {"firebird.conf", "databases.conf"}) {
        // fs::remove could delete an empty folder; the file inside prevents it, and its contents
        // are checked at the end to show that nothing was cleared.
        fs::create_directories(dir / name);
        write(std::string(name) + "/guardado.txt", "x");
    }
    const auto host = HostConventions::Native();
    EXPECT_FALSE(ApplyCalculatorFirebirdConf(host, folder(), {"X = 1"}, true, "Classic", true, 3555));
    EXPECT_FALSE(ApplyCalculatorDatabasesConf(host, folder(), {"a = b"}));
    EXPECT_EQ(readFileBytes(fromPath(dir / "firebird.conf" / "guardado.txt")), "x");
    EXPECT_EQ(readFileBytes(fromPath(dir / "databases.conf" / "guardado.txt")), "x");
}

namespace {
// Makes a file impossible to delete: the read-only attribute on Windows; on POSIX the immutable
// flag when running as root (folder permissions do not stop root), else a read-only folder.
// Returns the undo action, or an empty function when the file system refuses.
std::function<void()> protectFromDeletion(const fs::path& file) {
#ifdef _WIN32
    std::wstring w = file.wstring();
    if (!SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY)) return {};
    return [w] { SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL); };
#else
    if (geteuid() == 0) {
        int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) return {};
        int flags = 0;
        // The present flags are read first so that adding one keeps the others; if reading fails,
        // ok stops the write below.
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags |= FS_IMMUTABLE_FL;
        ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        if (!ok) return {};
        std::string p = file.string();
        // Opens the file again because the first descriptor is closed, and clears just the one bit
        // so that the file's other flags stay.
        return [p] {
            int fd = ::open(p.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        };
    }
    // Under POSIX the right to delete a file lies with its folder, so the write right is taken
    // from the folder and not from the file. A test must write its files first, as none can be
    // created there until the undo action runs.
    fs::path folder = file.parent_path();
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    return [folder] { fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add); };
#endif
}
}  // namespace

TEST_F(ConfFolder, ApplyCalculatorLeavesAReadOnlyFileThatCannotBeDeleted) {
    const std::string before = "RemoteServicePort = 3050\n";
    write("firebird.conf", before);
    write("databases.conf", before);
    for (const char* name : {"firebird.conf", "databases.conf"}) {
        auto undo = protectFromDeletion(dir / name);
        // An empty action means nothing was protected for this name; an action pushed in an
        // earlier round still runs in TearDown.
        if (!undo) GTEST_SKIP() << "this file system cannot make a file undeletable for this user (the folder case above still runs)";
        undoProtection.push_back(undo);
    }
    const auto host = HostConventions::Native();
    const bool fb = ApplyCalculatorFirebirdConf(host, folder(), {"X = 1"}, true, "Classic", true, 3555);
    const bool db = ApplyCalculatorDatabasesConf(host, folder(), {"a = b"});
    EXPECT_FALSE(fb);
    EXPECT_FALSE(db);
    EXPECT_EQ(readFileBytes(file("firebird.conf")), before);
    EXPECT_EQ(readFileBytes(file("databases.conf")), before);
}

TEST_F(ConfFolder, ReadServerPortOfAnInstallation) {
    const HostConventions host = HostConventions::Native();
    const std::string installation = fromPath(dir);
    EXPECT_EQ(ReadServerPort(host, installation), 0);  // no firebird.conf
    EXPECT_EQ(ReadServerPort(host, "  "), 0);
    // 0 is kept for an installation without firebird.conf. Once the file exists the answer is a
    // port: the one set, or the default when the line is commented out, absent, not a number or
    // out of range. 88546 cut to 16 bits would be 23010, which must not come back.
    const std::pair<const char*, int> cases[] = {
        {"RemoteServicePort = 3051\n", 3051},
        {"#RemoteServicePort = 3051\n", kFirebirdDefaultPort},
        {"RemoteServicePort = 88546\n", kFirebirdDefaultPort},  // no port: never cut down to one
        {"RemoteServicePort = abc\n", kFirebirdDefaultPort},
        {"ServerMode = Super\n", kFirebirdDefaultPort},
    };
    for (const auto& [text, port] : cases) {
        write("firebird.conf", text);
        EXPECT_EQ(ReadServerPort(host, " " + installation + " "), port) << text;
    }
}
