// Where the conversion script is, read from its files; the lines a command-line front end prints;
// the comparison of the original's and the converted database's counts.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "conversion/ConversionProgress.h"
#include "conversion/VerifyConversion.h"

using namespace bvd;

TEST(ConversionProgress, PhaseAndPercentFromTheFilesOnDisk) {
    const uint64_t original = 1000;
    struct Case {
        DiskSample disk;
        ConversionPhase phase;
        int percent;
    };
    const std::vector<Case> cases = {
        {{}, ConversionPhase::WorkingCopy, 0},
        {{400, {}, {}, {}, true}, ConversionPhase::WorkingCopy, 40},
        {{1000, {}, {}, {}, true}, ConversionPhase::Checks, 0},
        {{1000, 250, {}, {}, true}, ConversionPhase::Backup, 25},
        {{1000, 5000, {}, {}, true}, ConversionPhase::Backup, 99},  // never 100 before it ends
        {{1000, 600, 700, {}, true}, ConversionPhase::Restore, 70},
        {{1000, 600, 3000, {}, true}, ConversionPhase::Restore, 99},
        {{1000, 600, 2000, 500, true}, ConversionPhase::Exchange, 25},  // the last copy against the restored file
        {{1000, 600, 2000, {}, false}, ConversionPhase::Exchange, 0},   // the original renamed away first
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        const PhaseAndPercent p = PhaseFromDisk(c.disk, original);
        EXPECT_EQ(p.phase, c.phase);
        EXPECT_EQ(p.percent, c.percent);
    }
    EXPECT_EQ(OverallPercent(ConversionPhase::WorkingCopy, 0), 0);
    EXPECT_EQ(OverallPercent(ConversionPhase::Exchange, 100), 100);
    EXPECT_LT(OverallPercent(ConversionPhase::Restore, 0), OverallPercent(ConversionPhase::Restore, 50));
}

TEST(ConversionProgress, OneLinePerPhaseAndPerTenthOfAPhase) {
    ConversionProgressLines lines;
    struct Step {
        ConversionPhase phase;
        int percent;
        size_t printed;
    };
    const std::vector<Step> steps = {
        {ConversionPhase::WorkingCopy, 0, 1},  {ConversionPhase::WorkingCopy, 5, 0},
        {ConversionPhase::WorkingCopy, 10, 1}, {ConversionPhase::WorkingCopy, 19, 0},
        {ConversionPhase::WorkingCopy, 45, 1}, {ConversionPhase::WorkingCopy, 45, 0},
        {ConversionPhase::WorkingCopy, 100, 1}, {ConversionPhase::Checks, 0, 1},
        {ConversionPhase::Checks, 100, 1},     {ConversionPhase::Backup, 100, 1},
    };
    std::vector<std::string> all;
    for (const auto& s : steps) {
        ConversionProgressEvent e;
        e.phase = s.phase;
        e.percent = s.percent;
        const auto out = lines.add(e);
        EXPECT_EQ(out.size(), s.printed) << ConversionPhaseName(s.phase) << " " << s.percent;
        all.insert(all.end(), out.begin(), out.end());
    }
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0], "Etapa 1 de 5 (Cópia de trabalho): 0%");
    EXPECT_EQ(all[4], "Etapa 2 de 5 (Verificação): 0%");
    EXPECT_EQ(all[6], "Etapa 3 de 5 (Cópia de segurança): 100%");
    ConversionProgressEvent withEstimate;
    withEstimate.phase = ConversionPhase::Restore;
    withEstimate.percent = 30;
    withEstimate.secondsLeft = 3725;
    EXPECT_EQ(lines.add(withEstimate),
              std::vector<std::string>{"Etapa 4 de 5 (Restauração): 30% - tempo restante estimado 01:02:05"});
}

namespace {

// One event of a recorded run: seconds since the script began, phase, the files' sizes in MiB
// (-1: not there yet).
struct Recorded {
    double seconds;
    int phase;
    double workingCopy = -1, backup = -1, restored = -1, lastCopy = -1;
};

std::optional<uint64_t> mib(double size) {
    if (size < 0) return std::nullopt;
    return static_cast<uint64_t>(size * 1048576);
}

}  // namespace

// The time left on two recorded conversions of the bench database (214 MiB, 2,000,000 rows, a
// loaded machine): the usual script and the one through the service managers, each event as the
// watcher saw it. Past the first 20 % of the run and before its last 10 % every estimate is within
// 30 % of the time the script really took to end.
TEST(ConversionTimeLeft, WithinAThirdOfTheTruthOnRecordedRuns) {
    const double original = 213.984375;
    const std::vector<std::pair<const char*, std::vector<Recorded>>> runs = {
        {"usual script", {
        {0.00, 0, -1, -1, -1, -1},
        {1.54, 1, 213.98, -1, -1, -1},
        {4.58, 1, 213.98, -1, -1, -1},
        {11.67, 2, 213.98, 0.0, -1, -1},
        {12.17, 2, 213.98, 6.25, -1, -1},
        {15.77, 2, 213.98, 30.0, -1, -1},
        {18.59, 2, 213.98, 53.5, -1, -1},
        {21.88, 2, 213.98, 79.75, -1, -1},
        {25.46, 2, 213.98, 108.75, -1, -1},
        {28.26, 3, 213.98, 135.9, 1.56, -1},
        {31.52, 3, 213.98, 135.9, 30.84, -1},
        {34.68, 3, 213.98, 135.9, 66.97, -1},
        {42.15, 3, 213.98, 135.9, 129.66, -1},
        {50.28, 3, 213.98, 135.9, 190.22, -1},
        {59.45, 3, 213.98, 135.9, 229.53, -1},
        {59.70, 4, 213.98, 135.9, 229.53, 0.0},
        {61.74, 4, 213.98, 135.9, 229.53, 195.31},
        {62.56, 4, 213.98, 135.9, 229.53, 229.53},
        }},
        {"service managers", {
        {0.00, 0, -1, -1, -1, -1},
        {1.34, 1, 213.98, -1, -1, -1},
        {8.52, 1, 213.98, -1, -1, -1},
        {18.78, 1, 213.98, -1, -1, -1},
        {23.33, 2, 213.98, 1.25, -1, -1},
        {24.86, 2, 213.98, 9.25, -1, -1},
        {27.95, 2, 213.98, 31.0, -1, -1},
        {31.24, 2, 213.98, 51.75, -1, -1},
        {34.83, 2, 213.98, 73.75, -1, -1},
        {38.74, 2, 213.98, 94.5, -1, -1},
        {43.11, 2, 213.98, 116.5, -1, -1},
        {47.47, 3, 213.98, 135.9, 0.0, -1},
        {50.58, 3, 213.98, 135.9, 20.22, -1},
        {54.70, 3, 213.98, 135.9, 44.66, -1},
        {60.11, 3, 213.98, 135.9, 87.16, -1},
        {67.89, 3, 213.98, 135.9, 138.16, -1},
        {75.59, 3, 213.98, 135.9, 202.97, -1},
        {85.62, 3, 213.98, 135.9, 229.53, -1},
        {86.37, 4, 213.98, 135.9, 229.53, 0.0},
        {88.45, 4, 213.98, 135.9, 229.53, 183.31},
        {89.69, 4, 213.98, 135.9, 229.53, 229.53},
        }},
    };
    for (const auto& [name, events] : runs) {
        SCOPED_TRACE(name);
        ConversionTimeLeft estimate(*mib(original));
        const double total = events.back().seconds;
        int judged = 0;
        for (const Recorded& r : events) {
            DiskSample disk;
            disk.workingCopy = r.workingCopy < 0 ? std::nullopt : mib(r.workingCopy);
            disk.backup = mib(r.backup);
            disk.restored = mib(r.restored);
            disk.lastCopy = mib(r.lastCopy);
            const double left = estimate.add(r.seconds, static_cast<ConversionPhase>(r.phase), disk);
            if (r.seconds < 0.2 * total || r.seconds > 0.9 * total) continue;
            const double truth = total - r.seconds;
            ASSERT_GE(left, 0) << "no estimate at " << r.seconds << " s";
            EXPECT_NEAR(left, truth, 0.3 * truth) << "at " << r.seconds << " s, phase " << r.phase;
            ++judged;
        }
        EXPECT_GE(judged, 8);
    }
}

// Before anything can be measured there is no estimate; the checks, which leave no file to measure,
// count as ending now, so the estimate grows while they run; a phase's own progress shortens it.
TEST(ConversionTimeLeft, GrowsThroughTheChecksAndShrinksWithMeasuredProgress) {
    const uint64_t original = 100 * 1048576;
    ConversionTimeLeft estimate(original);
    DiskSample disk;
    EXPECT_LT(estimate.add(0.1, ConversionPhase::WorkingCopy, disk), 0);
    disk.workingCopy = original / 100;
    EXPECT_LT(estimate.add(0.2, ConversionPhase::WorkingCopy, disk), 0) << "1 % of a phase says too little";
    disk.workingCopy = original;
    const double atChecks = estimate.add(2, ConversionPhase::Checks, disk);
    const double laterInChecks = estimate.add(12, ConversionPhase::Checks, disk);
    EXPECT_GT(laterInChecks, atChecks);
    disk.backup = original / 10;
    const double early = estimate.add(14, ConversionPhase::Backup, disk);
    disk.backup = original / 2;
    const double later = estimate.add(20, ConversionPhase::Backup, disk);
    ASSERT_GT(early, 0);
    EXPECT_LT(later, early);
    // An event of a phase already left gives no estimate rather than a wrong one.
    EXPECT_LT(estimate.add(21, ConversionPhase::Checks, disk), 0);
}

TEST(VerifyConversion, DifferencesNameEveryTableAndGenerator) {
    DatabaseCounts original, converted;
    original.tableRows = {{"CLIENTES", 3000}, {"VERSAO", 1}, {"SO_NO_ORIGINAL", 5}};
    original.generators = {{"GEN_CLIENTES", 4711}};
    converted.tableRows = {{"CLIENTES", 2990}, {"VERSAO", 1}, {"SO_NO_CONVERTIDO", 0}};
    converted.generators = {{"GEN_CLIENTES", 4711}};
    EXPECT_EQ(CompareDatabaseCounts(original, converted),
              (std::vector<std::string>{"CLIENTES (original 3000, convertido 2990)",
                                        "SO_NO_CONVERTIDO (original ausente, convertido 0)",
                                        "SO_NO_ORIGINAL (original 5, convertido ausente)"}));
    converted = original;
    EXPECT_TRUE(CompareDatabaseCounts(original, converted).empty());
    converted.generators["GEN_CLIENTES"] = 4710;
    EXPECT_EQ(CompareDatabaseCounts(original, converted),
              std::vector<std::string>{"gerador GEN_CLIENTES (original 4711, convertido 4710)"});
    EXPECT_EQ(original.totalRows(), 3006);
}
