// The settings supplied with the program: the [Settings] section of BvdInstFB_50_settings.ini and
// the switch of the conversion's service-manager route.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/ProgramSettings.h"
#include "support/EnvGuard.h"
#include "support/TempFolder.h"

using namespace bvd;

TEST(ProgramSettings, ServiceManagerRouteIsOnOnlyForOne) {
    struct Case {
        std::string ini;
        bool on;
    };
    // Section and key match without regard to case or outer blanks, and a leading byte-order mark
    // is skipped. The value must be exactly 1 after trimming: 11 and sim leave the route off, as
    // does the key outside [Settings].
    const std::vector<Case> cases = {
        {"[Settings]\nConvertThroughServiceManager=1\n", true},
        {"\xEF\xBB\xBF[ settings ]\r\nCalculatorPageUrl=https://a.test/\r\nconvertthroughservicemanager = 1 \r\n", true},
        {"[Settings]\nConvertThroughServiceManager=0\n", false},
        {"[Settings]\nConvertThroughServiceManager=sim\n", false},
        {"[Settings]\nConvertThroughServiceManager=11\n", false},
        {"[Settings]\nConvertThroughServiceManager=\n", false},
        {"[Settings]\n;ConvertThroughServiceManager=1\n", false},
        {"[Settings]\nCalculatorPageUrl=https://a.test/\n", false},
        {"[Outra]\nConvertThroughServiceManager=1\n", false},
        {"ConvertThroughServiceManager=1\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        EXPECT_EQ(ConvertThroughServiceManagerFromIni(c.ini), c.on);
    }
}

TEST(ProgramSettings, ParallelWorkersAreANumberFromOneTo1024) {
    // nullopt stands for no usable number, whether out of range, malformed, empty or too long for
    // an int, so a caller can tell it from a value.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"1", 1},         {" 8 ", 8},         {"1024", 1024},    {"0", std::nullopt}, {"1025", std::nullopt},
        {"-2", std::nullopt}, {"2x", std::nullopt}, {"", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseParallelWorkers(text), expected);
    }
}

TEST(ProgramSettings, FileNamedByTheEnvironmentIsReadAtEachCall) {
    const std::string saved = getEnv("BVDINST_SETTINGS");
    bvdtest::TempFolder folder("bvd-settings");
    const std::string path = folder.file("settings.ini");
    // Held by pointer so that it can end before the test does; the last check needs the variable
    // back at its former value.
    auto guard = std::make_unique<bvdtest::EnvGuard>("BVDINST_SETTINGS", path);
    EXPECT_EQ(ProgramSettingsPath(), path);
    EXPECT_FALSE(ConvertThroughServiceManager()) << "a missing file keeps the usual script";
    writeFileBytes(path, "[Settings]\r\nConvertThroughServiceManager=1\r\nCalculatorPageUrl=https://b.test/\r\n");
    EXPECT_TRUE(ConvertThroughServiceManager());
    EXPECT_EQ(ProgramSetting("CalculatorPageUrl"), "https://b.test/");
    EXPECT_TRUE(VerifyConversion()) << "the check after a conversion is on unless turned off";
    EXPECT_EQ(ConversionParallelWorkers(), std::nullopt) << "absent: the caller's default";
    // The file is replaced as a whole with the path unchanged, so the new answers below show that
    // nothing is kept from the earlier read.
    writeFileBytes(path, "[Settings]\r\nConvertThroughServiceManager=0\r\nVerifyConversion = 0\r\n"
                         "ConversionParallelWorkers = 3\r\n");
    EXPECT_EQ(ConversionParallelWorkers(), 3);
    EXPECT_FALSE(ConvertThroughServiceManager());
    EXPECT_FALSE(VerifyConversion());
    // The two switches treat odd values in opposite ways: "nao" leaves the check on, while "sim"
    // above leaves the service-manager route off.
    writeFileBytes(path, "[Settings]\r\nVerifyConversion=nao\r\n");
    EXPECT_TRUE(VerifyConversion()) << "only 0 turns it off";
    guard.reset();
    // The suite may itself run with BVDINST_SETTINGS set, so the expected path depends on the
    // value saved at the start; empty counts as unset.
    EXPECT_EQ(ProgramSettingsPath(), saved.empty() ? programFolder() + kProgramSettingsFileName : saved);
}
