#include <gtest/gtest.h>

#include "common/HostConventions.h"
#include "common/Text.h"

using namespace bvd;

TEST(Text, TrimRemovesControlAndBlankCharacters) {
    EXPECT_EQ(trim(" \t\r\n abc \x01"), "abc");
    EXPECT_EQ(trim("   "), "");
}

TEST(Text, Cp1252RoundTripsPortugueseAndFrameCharacters) {
    std::string s = "variáveis segurança Ü ß €";
    std::string bytes = utf8ToCp1252(s);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 5]), 0xDC);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 3]), 0xDF);
    EXPECT_EQ(static_cast<unsigned char>(bytes.back()), 0x80);
    EXPECT_EQ(cp1252ToUtf8(bytes), s);
}

TEST(Text, Utf16BothOrdersRoundTrip) {
    std::string s = "Ação 𝄞";
    for (bool be : {false, true}) EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(s, be), be), s);
}

TEST(Text, SplitLinesDropsOnlyTheFinalBreak) {
    EXPECT_EQ(splitLines("a\r\nb\n\nc\n"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_TRUE(splitLines("").empty());
}

TEST(HostConventions, PathRulesPerHost) {
    struct Case { HostConventions h; std::string folder, name, joined, fileOf, folderOf; };
    std::vector<Case> cases = {
        {HostConventions::Windows(), "C:\\FB50", "firebird.conf", "C:\\FB50\\firebird.conf", "firebird.conf", "C:\\FB50\\"},
        {HostConventions::Windows(), "C:\\FB50\\", "x.txt", "C:\\FB50\\x.txt", "x.txt", "C:\\FB50\\"},
        {HostConventions::Posix(), "/opt/fb", "firebird.conf", "/opt/fb/firebird.conf", "firebird.conf", "/opt/fb/"},
    };
    for (const auto& c : cases) {
        std::string j = c.h.join(c.folder, c.name);
        EXPECT_EQ(j, c.joined);
        EXPECT_EQ(c.h.fileNamePart(j), c.fileOf);
        EXPECT_EQ(c.h.folderPart(j), c.folderOf);
    }
    EXPECT_EQ(HostConventions::Windows().fileNamePart("C:KOLT.FDB"), "KOLT.FDB");
    EXPECT_EQ(HostConventions::Posix().defaultInstallRoot(""), "/opt");
    EXPECT_EQ(HostConventions::Windows().defaultInstallRoot(""), "");
    EXPECT_EQ(HostConventions::Posix().temporaryFolder("", "/var/tmp"), "/var/tmp");
    EXPECT_EQ(HostConventions::Posix().temporaryFolder("", ""), "/tmp");
}
