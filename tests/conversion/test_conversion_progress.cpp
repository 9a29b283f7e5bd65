// Where the conversion script is, read from its files; the lines a command-line front end prints;
// the comparison of the original's and the converted database's counts.
#include <gtest/gtest.h>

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
