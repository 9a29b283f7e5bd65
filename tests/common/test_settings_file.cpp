/*
 * Checks the INI file in which SettingsFile keeps its values, by comparing the bytes on disk as
 * well as what is read back. read looks a key up in the first section of the given name, and write
 * replaces that key's line or adds one. Both report trouble by their result, an empty text or
 * false, rather than by throwing. SettingsFilePath chooses where the file lives from the host's
 * temporary folders. The fixture gives each test a folder of its own and a path at which no file
 * exists yet.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/SettingsFile.h"
#include "support/TempFolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { path = folder_.file("BvdInstFB_50.ini"); }
    std::string content() const { return bvd::readFileBytes(path); }

    // Must be declared before dir, which is a reference into it: members are initialized in the
    // order of declaration.
    bvdtest::TempFolder folder_{"bvd_settings"};
    const fs::path& dir = folder_.path();
    std::string path;
};

}  // namespace

TEST_F(SettingsFileTest, MissingFileReadsEmpty) {
    bvd::SettingsFile ini(path, "\n");
    EXPECT_EQ(ini.read("CONFIG", "CamFB50"), "");
    EXPECT_FALSE(bvd::fileExists(path));
}

TEST_F(SettingsFileTest, FirstInstallationWritesOnlyTheSectionAndFourPlainLines) {
    bvd::SettingsFile ini(path, "\r\n");
    ASSERT_TRUE(ini.write("CONFIG", "CamFB50", "c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\"));
    ASSERT_TRUE(ini.write("CONFIG", "PortaFB50", "3555"));
    ASSERT_TRUE(ini.write("CONFIG", "InstanciaFB50", "Firebird_50_Brenvold"));
    ASSERT_TRUE(ini.write("CONFIG", "ArqFB50", "Super"));
    // Backslashes stay as typed: no escaping.
    EXPECT_EQ(content(),
              "[CONFIG]\r\nCamFB50=c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\\r\nPortaFB50=3555\r\n"
              "InstanciaFB50=Firebird_50_Brenvold\r\nArqFB50=Super\r\n");
    EXPECT_EQ(ini.read("CONFIG", "CamFB50"), "c:\\program files\\Firebird\\Firebird_Brenvold_5_0\\");
    // No side file may be left under the .tmp name after a successful write.
    EXPECT_FALSE(bvd::fileExists(path + ".tmp"));
}

TEST_F(SettingsFileTest, RewritesAKeyInPlaceAndKeepsEveryOtherLine) {
    bvd::writeFileBytes(path,
                        "; written by hand\n[Other]\nPortaFB50=1111\n\n[config]\ncamfb50 = /old/\nPortaFB50=3555\n"
                        "\n[Last]\nX=1\n");
    bvd::SettingsFile ini(path, "\r\n");
    EXPECT_EQ(ini.read("CONFIG", "PortaFB50"), "3555");  // not the one of [Other]
    EXPECT_EQ(ini.read("CONFIG", "CamFB50"), "/old/");   // section and key without case, value trimmed
    // The line is written anew with the key as the caller spells it, so camfb50 becomes CamFB50,
    // and the outer blanks of the value go.
    ASSERT_TRUE(ini.write("CONFIG", "CamFB50", "  /opt/Firebird/  "));
    ASSERT_TRUE(ini.write("CONFIG", "ArqFB50", "Classic"));
    ASSERT_TRUE(ini.write("Nova", "K", "v"));
    // The file's own LF line breaks are kept; a new key goes to the end of its section.
    EXPECT_EQ(content(),
              "; written by hand\n[Other]\nPortaFB50=1111\n\n[config]\nCamFB50=/opt/Firebird/\nPortaFB50=3555\n"
              "ArqFB50=Classic\n\n[Last]\nX=1\n\n[Nova]\nK=v\n");
}

TEST_F(SettingsFileTest, AValueCannotAddLines) {
    bvd::SettingsFile ini(path, "\n");
    // Line breaks are taken out of the value, so the rest stays on the one line; otherwise the
    // text after them would be read as a section and a key of its own.
    ASSERT_TRUE(ini.write("CONFIG", "InstanciaFB50", "abc\r\n[CONFIG]\nPortaFB50=1"));
    EXPECT_EQ(ini.read("CONFIG", "PortaFB50"), "");
    EXPECT_EQ(content(), "[CONFIG]\nInstanciaFB50=abc[CONFIG]PortaFB50=1\n");
}

// Whatever the file holds and whatever line end is the default, writing the same value twice leaves
// the same bytes, and the value reads back.
TEST_F(SettingsFileTest, ASecondIdenticalWriteChangesNothing) {
    // Stray CRs, mixed line ends, missing final line ends and doubled marks: inputs where a reader
    // and a writer that split lines differently could add a line or a CR at every write.
    const std::vector<std::string> contents = {
        "x\r\r", "x\r\r\n", "x\r", "\r", "a\r\nb\n", "a\nb\r\n", "[CONFIG]\r\r\nPortaFB50=1\r\r\n",
        "[CONFIG]\nPortaFB50=1\r\r\n[Outra]\r\nK=v", "\xEF\xBB\xBF\r\r", "\xEF\xBB\xBF\xEF\xBB\xBF[CONFIG]\nPortaFB50=1\n",
    };
    for (const char* newline : {"\n", "\r\n"})
        for (const auto& before : contents) {
            bvd::writeFileBytes(path, before);
            bvd::SettingsFile ini(path, newline);
            ASSERT_TRUE(ini.write("CONFIG", "PortaFB50", "3555"));
            const std::string once = content();
            ASSERT_TRUE(ini.write("CONFIG", "PortaFB50", "3555"));
            EXPECT_EQ(content(), once) << testing::PrintToString(before) << " / " << testing::PrintToString(newline);
            EXPECT_EQ(ini.read("CONFIG", "PortaFB50"), "3555") << testing::PrintToString(before);
        }
}

// The file's byte-order mark stays as it was; a second mark is text of the first line; only the
// first section of a name counts, for reading as for writing.
TEST_F(SettingsFileTest, MarkIsKeptAndOnlyTheFirstSectionOfANameCounts) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case { const char* what; std::string before, readBefore, after; };
    // In "two marks" the second mark makes the first header ordinary text, so the later [CONFIG]
    // is the first real one and its 2 is read and replaced. In the last case reading gives nothing
    // although [config] holds 2, and writing adds the key to the first section without touching
    // that 2.
    const std::vector<Case> cases = {
        {"one mark", bom + "[CONFIG]\r\nPortaFB50=3050\r\n", "3050", bom + "[CONFIG]\r\nPortaFB50=3555\r\n"},
        {"no mark", "[CONFIG]\r\nPortaFB50=3050\r\n", "3050", "[CONFIG]\r\nPortaFB50=3555\r\n"},
        {"two marks", bom + bom + "[CONFIG]\nPortaFB50=1\n[CONFIG]\nPortaFB50=2\n", "2",
         bom + bom + "[CONFIG]\nPortaFB50=1\n[CONFIG]\nPortaFB50=3555\n"},
        {"a key only in a second section", "[CONFIG]\nA=1\n[Outra]\nB=0\n[config]\nPortaFB50=2\n", "",
         "[CONFIG]\nA=1\nPortaFB50=3555\n[Outra]\nB=0\n[config]\nPortaFB50=2\n"},
    };
    for (const auto& c : cases) {
        bvd::writeFileBytes(path, c.before);
        bvd::SettingsFile ini(path, "\r\n");
        EXPECT_EQ(ini.read("CONFIG", "PortaFB50"), c.readBefore) << c.what;
        ASSERT_TRUE(ini.write("CONFIG", "PortaFB50", "3555")) << c.what;
        EXPECT_EQ(content(), c.after) << c.what;
        EXPECT_EQ(ini.read("CONFIG", "PortaFB50"), "3555") << c.what;
    }
}

TEST_F(SettingsFileTest, OlderWindows1252FileIsReadAsText) {
    // E7 and E3 are one-byte letters that do not form valid UTF-8 here; they come back as the
    // two-byte C3 A7 and C3 A3.
    bvd::writeFileBytes(path, "[CONFIG]\r\nCamFB25=C:\\Programas\\Instala\xE7\xE3o\\\r\n");
    bvd::SettingsFile ini(path, "\r\n");
    EXPECT_EQ(ini.read("CONFIG", "CamFB25"), "C:\\Programas\\Instala\xC3\xA7\xC3\xA3o\\");
    ASSERT_TRUE(ini.write("CONFIG", "PortaFB25", "3050"));
    // Read again after the write, because adding a key must not spoil the older value.
    EXPECT_EQ(ini.read("CONFIG", "CamFB25"), "C:\\Programas\\Instala\xC3\xA7\xC3\xA3o\\");
}

TEST_F(SettingsFileTest, ErrorsAreSwallowed) {
    const std::string inMissingFolder = bvd::fromPath(dir / "missing" / "BvdInstFB_50.ini");
    bvd::SettingsFile broken(inMissingFolder, "\n");
    EXPECT_FALSE(broken.write("CONFIG", "CamFB50", "x"));
    EXPECT_EQ(broken.read("CONFIG", "CamFB50"), "");

    // A folder where the file should be.
    fs::create_directories(dir / "BvdInstFB_50.ini");
    bvd::SettingsFile folder(path, "\n");
    EXPECT_EQ(folder.read("CONFIG", "CamFB50"), "");
    EXPECT_FALSE(folder.write("CONFIG", "CamFB50", "x"));

    // An empty path, which SettingsFilePath gives on Windows without a TEMP, makes write return
    // false.
    bvd::SettingsFile none("", "\n");
    EXPECT_FALSE(none.write("CONFIG", "CamFB50", "x"));
}

TEST(SettingsFilePath, InTheUsersOwnTemporaryFolder) {
    const auto win = bvd::HostConventions::Windows();
    const auto posix = bvd::HostConventions::Posix();
    struct Case {
        const bvd::HostConventions& host;
        const char *temp, *tmpdir, *runtime, *expected;
    };
    // The file name is joined with one separator whether or not the folder ends in one, and blanks
    // around a folder are dropped, so " " passes the choice on to the next folder.
    const Case cases[] = {
        {win, "C:\\Users\\ana\\AppData\\Local\\Temp", "", "", "C:\\Users\\ana\\AppData\\Local\\Temp\\BvdInstFB_50.ini"},
        {win, " C:\\Temp\\ ", "", "", "C:\\Temp\\BvdInstFB_50.ini"},
        {win, "", "C:\\Other", "C:\\Run", ""},  // no TEMP: no settings file
        {posix, "/home/ana/tmp", "/var/tmp", "/run/user/1000", "/home/ana/tmp/BvdInstFB_50.ini"},
        {posix, "", "/var/tmp/", "/run/user/1000", "/var/tmp/BvdInstFB_50.ini"},
        {posix, "", "", "/run/user/1000", "/run/user/1000/BvdInstFB_50.ini"},
        {posix, "", " ", " /run/user/1000/ ", "/run/user/1000/BvdInstFB_50.ini"},
        {posix, "", "", "", "/tmp/BvdInstFB_50.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bvd::SettingsFilePath(c.host, c.temp, c.tmpdir, c.runtime), c.expected)
            << c.temp << "|" << c.tmpdir << "|" << c.runtime;
}

#ifndef _WIN32
// In a folder every user shares, someone else's file is neither read nor replaced. Giving a file
// away takes root.
TEST_F(SettingsFileTest, FileOfAnotherUserIsIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string planted = "[CONFIG]\nCamFB50=/home/outro/fb\n";
    bvd::writeFileBytes(path, planted);
    ::chmod(path.c_str(), 0666);
    // The file now belongs to someone else, yet its mode lets everybody read and write it, so the
    // owner and not the permissions must cause the refusal.
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    bvd::SettingsFile ini(path, "\n");
    EXPECT_EQ(ini.read("CONFIG", "CamFB50"), "");
    EXPECT_FALSE(ini.write("CONFIG", "CamFB50", "/opt/fb"));
    EXPECT_EQ(content(), planted);

    ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
    // The same object reads the same bytes once the owner is right, so no earlier refusal is
    // remembered.
    EXPECT_EQ(ini.read("CONFIG", "CamFB50"), "/home/outro/fb");
}
#endif
