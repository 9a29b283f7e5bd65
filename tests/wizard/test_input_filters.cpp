// What the port and instance-name fields keep of what is typed or pasted.
#include <gtest/gtest.h>

#include <utility>

#include "wizard/InputFilters.h"

TEST(InputFilters, PortKeepsDigitsOnly) {
    // Full-width digits yield an empty string, so just ASCII digits count; a rejected character is
    // skipped rather than ending the scan, as "30a50" shows.
    const std::pair<const char*, const char*> cases[] = {
        {"30a50", "3050"}, {"3555", "3555"}, {" 3 0 5 0 ", "3050"}, {"porta", ""}, {"３０５０", ""}, {"3050&calc", "3050"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(bvd::FilterPortText(in), out) << in;
}

TEST(InputFilters, InstanceNameKeepsAsciiLettersDigitsUnderscore) {
    // Spaces become underscores while other rejected characters vanish: x" /y loses its quote and
    // slash, giving x_y.
    const std::pair<const char*, const char*> cases[] = {
        {"Firebird 50 Test", "Firebird_50_Test"},
        {"Instância-1", "Instncia1"},
        {"Firebird_50_Brenvold", "Firebird_50_Brenvold"},
        {"a&calc.exe", "acalcexe"},
        {"x\" /y", "x_y"},
        {"a;b|c>d%PATH%", "abcdPATH"},
        {"", ""},
    };
    // Streaming the input identifies the failing row, since all rows share this line.
    for (const auto& [in, out] : cases) EXPECT_EQ(bvd::FilterInstanceName(in), out) << in;
}
