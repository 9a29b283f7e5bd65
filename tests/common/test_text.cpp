/*
 * Exercises the text conversions of the bvd namespace with literal inputs and byte-exact results:
 * trimming, Windows-1252, UTF-16, line splitting and UTF-8 validation. The tests share no state
 * and can run in any order. Most conversions are checked as round trips, and the malformed-input
 * test also passes isValidUtf8 over what the converters return, so a wrong validator can hide or
 * fake a converter error there.
 */
#include <gtest/gtest.h>

#include "common/Text.h"

using namespace bvd;

TEST(Text, TrimRemovesControlAndBlankCharacters) {
    EXPECT_EQ(trim(" \t\r\n abc \x01"), "abc");
    EXPECT_EQ(trim("   "), "");
}

TEST(Text, Cp1252RoundTripsPortugueseAndFrameCharacters) {
    std::string s = "variáveis segurança Ü ß €";
    std::string bytes = utf8ToCp1252(s);
    // The text ends in Ü, blank, ß, blank, €, one byte each in Windows-1252, so they sit 5, 3 and
    // 1 bytes from the end.
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 5]), 0xDC);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 3]), 0xDF);
    EXPECT_EQ(static_cast<unsigned char>(bytes.back()), 0x80);
    EXPECT_EQ(cp1252ToUtf8(bytes), s);
    // Every byte comes back, the five bytes the code page leaves undefined included.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
}

TEST(Text, Utf16BothOrdersRoundTrip) {
    std::string s = "Ação 𝄞";
    // The clef lies above U+FFFF and needs a surrogate pair, so both byte orders are tried on
    // pairs too.
    for (bool be : {false, true}) EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(s, be), be), s);
}

TEST(Text, SplitLinesDropsOnlyTheFinalBreak) {
    EXPECT_EQ(splitLines("a\r\nb\n\nc\n"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_TRUE(splitLines("").empty());
}

TEST(Text, Utf8ValidationIsStrict) {
    struct Case { const char* what; std::string bytes; bool valid; };
    const std::vector<Case> cases = {
        {"ASCII and accents", "Configura\xC3\xA7\xC3\xA3o", true},
        {"U+FFFD itself", "\xEF\xBF\xBD", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"first after surrogates", "\xEE\x80\x80", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"overlong NUL", "\xC0\x80", false},
        {"overlong slash", "\xC1\xAF", false},
        {"overlong 3 bytes", "\xE0\x80\xAF", false},
        {"overlong 4 bytes", "\xF0\x80\x80\xAF", false},
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"cut sequence", "a\xC3", false},
        {"lone continuation", "\x80", false},
        {"Windows-1252 text", "Configura\xE7\xE3o", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.what;
        // Whatever comes in, the conversions give valid text and UTF-16 without lone surrogates.
        const std::string u16 = utf8ToUtf16(c.bytes, false);
        for (size_t i = 0; i + 1 < u16.size(); i += 2) {
            // Little-endian: the bytes 34 D8 give 0xD834, a high surrogate.
            const unsigned u = static_cast<unsigned char>(u16[i]) | static_cast<unsigned char>(u16[i + 1]) << 8;
            if (u >= 0xD800 && u < 0xDC00) {
                ASSERT_LT(i + 3, u16.size()) << c.what;
                const unsigned lo = static_cast<unsigned char>(u16[i + 2]) | static_cast<unsigned char>(u16[i + 3]) << 8;
                EXPECT_TRUE(lo >= 0xDC00 && lo < 0xE000) << c.what;
                // Together with the loop's own step this passes the whole pair; otherwise its low
                // half would be reported as lone.
                i += 2;
            } else {
                EXPECT_FALSE(u >= 0xDC00 && u < 0xE000) << c.what;
            }
        }
        const std::string back = utf16ToUtf8(u16, false);
        EXPECT_TRUE(isValidUtf8(back)) << c.what;
        if (c.valid) {
            EXPECT_EQ(back, c.bytes) << c.what;
        }
        EXPECT_TRUE(isValidUtf8(cp1252ToUtf8(c.bytes))) << c.what;
    }
}

TEST(Text, Utf16WithoutUtf8FormIsMarkedNotDropped) {
    struct Case { const char* what; std::string le; std::string utf8; };
    // The explicit lengths keep the zero bytes, at which a plain literal would end. Each unpaired
    // or cut unit becomes one U+FFFD.
    const std::vector<Case> cases = {
        {"lone high surrogate", std::string("a\0\x00\xD8" "b\0", 6), "a\xEF\xBF\xBD" "b"},
        {"lone low surrogate at the end", std::string("a\0\x00\xDC", 4), "a\xEF\xBF\xBD"},
        {"half a unit at the end", std::string("a\0b", 3), "a\xEF\xBF\xBD"},
        {"pair", std::string("\x34\xD8\x1E\xDD", 4), "\xF0\x9D\x84\x9E"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.le, false), c.utf8) << c.what;
}
