/*
 * Checks that ParsePort turns a text into a port from 1 to 65535 or gives 0.
 */
#include <gtest/gtest.h>

#include "common/Port.h"

using namespace bvd;

TEST(Port, OneTo65535AndNothingCutDown) {
    // 4294970346 is 2^32 + 3050: cut down to 32 bits it would pass as port 3050, so it must give
    // 0.
    const std::pair<std::string, int> cases[] = {
        {"1", 1},          {"3050", 3050},  {" 3555\t", 3555}, {"65535", 65535}, {"03050", 3050},
        {"0", 0},          {"00000", 0},    {"65536", 0},      {"88546", 0},     {"4294970346", 0},
        {"99999999999999999999999", 0},     {"", 0},           {"  ", 0},        {"-1", 0},
        {"+3050", 0},      {"30 50", 0},    {"3050a", 0},      {"0x50", 0},      {"３０５０", 0},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(ParsePort(text), port) << "'" << text << "'";
        EXPECT_EQ(ValidPort(text), port != 0) << "'" << text << "'";
    }
}
