/*
 * Checks the rules behind the calculator window by direct calls, without a window or a browser:
 * whether the system can show the page, the text for missing files, the rounding of memory and the
 * source of the page address. Most cases feed literal values to a function and compare the result.
 * Only the last one depends on the process and the disk, so it saves the environment variable it
 * changes and puts it back.
 */
#include <gtest/gtest.h>

#include "calculator/CalculatorRules.h"
#include "common/Files.h"
#include "common/ProgramSettings.h"

using namespace bvd;

// The letters must stand together, so "X P" does not count, and an empty description is taken as
// supported.
TEST(CalculatorRules, BrowserSupportDependsOnXpInAnyCase) {
    struct Case {
        const char* description;
        bool supported;
    };
    const Case cases[] = {
        {"Windows XP Service Pack 3 (Version 5.1, Build 2600, 32-bit Edition)", false},
        {"windows xp professional", false},
        {"Microsoft Windows Xp", false},
        {"Windows 10 Version 22H2 (Version 10.0, Build 19045, 64-bit Edition)", true},
        {"Debian GNU/Linux 12 (bookworm)", true},
        {"", true},
        {"Windows X P", true},
    };
    for (const auto& c : cases) EXPECT_EQ(BrowserSupportedOn(c.description), c.supported) << c.description;
}

// Blanks and tabs around the folder go, but its closing backslash stays.
TEST(CalculatorRules, MissingRuntimeMessageNamesTheTrimmedFolderWithItsSeparator) {
    EXPECT_EQ(BrowserRuntimeMissingMessage("  C:\\Prog\\libexec\\ \t"),
              "Arquivos necessários para execução não encontrados no diretório:\r\r"
              "C:\\Prog\\libexec\\\r\r"
              "Reinstale a aplicação se persistir o problema entre em contato com o suporte técnico.");
}

// Exact halves go to the even neighbour: 2.5 gives 2, while 3.5 gives 4.
TEST(CalculatorRules, MemoryRoundsToNearestGiBWithHalvesToEven) {
    constexpr double GiB = 1073741824.0;
    struct Case {
        double gib;
        int32_t expected;
    };
    const Case cases[] = {{7.5, 8}, {2.5, 2}, {15.9, 16}, {0.49, 0}, {0.5, 0}, {1.5, 2},
                          {16.0, 16}, {3.5, 4}, {0.51, 1}, {1024.0, 1024}};
    for (const auto& c : cases)
        EXPECT_EQ(MemoryInWholeGiB(static_cast<int64_t>(c.gib * GiB)), c.expected) << c.gib;
    EXPECT_EQ(MemoryInWholeGiB(0), 0);
    // A negative size gives 0 instead of a negative count.
    EXPECT_EQ(MemoryInWholeGiB(-5), 0);
    EXPECT_EQ(MemoryInWholeGiB(1), 0);
}

TEST(CalculatorRules, PageUrlIsReadFromTheSettingsSection) {
    EXPECT_EQ(CalculatorPageUrlFromIni("[Settings]\nCalculatorPageUrl=https://example.test/democalc.html?lang=pt_BR\n"),
              "https://example.test/democalc.html?lang=pt_BR");
    // Covers a byte order mark, a comment, CRLF line ends, and a section and key in other case
    // with blanks around them. The same key under [other] must be ignored.
    EXPECT_EQ(CalculatorPageUrlFromIni("\xEF\xBB\xBF; comment\r\n[other]\r\nCalculatorPageUrl=x\r\n[ settings ]\r\n"
                                       " calculatorpageurl =  https://a.test/x  \r\n"),
              "https://a.test/x");
    EXPECT_EQ(CalculatorPageUrlFromIni("[Other]\nCalculatorPageUrl=https://a.test/\n"), "");
    EXPECT_EQ(CalculatorPageUrlFromIni(""), "");
}

TEST(CalculatorRules, PageUrlPrefersTheEnvironmentAndFallsBackToTheDefault) {
    const std::string saved = getEnv("BVDINST_CALCULATOR_URL");
    // The blanks at both ends must be trimmed away.
    setEnv("BVDINST_CALCULATOR_URL", " file:///tmp/calc.html?lang=pt_BR ");
    EXPECT_EQ(CalculatorPageUrl(), "file:///tmp/calc.html?lang=pt_BR");
    unsetEnv("BVDINST_CALCULATOR_URL");
    // Only where no settings file (next to the test binary, or BVDINST_SETTINGS) is found.
    if (!fileExists(ProgramSettingsPath())) {
        EXPECT_EQ(CalculatorPageUrl(), "https://cc.ib-aid.com/democalc.html?lang=pt_BR");
    }
    // An empty text means there was nothing to restore, and the variable is already unset.
    if (!saved.empty()) setEnv("BVDINST_CALCULATOR_URL", saved);
}
