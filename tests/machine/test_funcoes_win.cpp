/*
 * Checks how TFuncoesWin turns raw system facts into a Windows version, a memory record, a
 * readable size and processor counts. Most tests feed fixed input to the conversion functions, so
 * the expected values are known beforehand: tables of cases, a folder tree laid out like sysfs, or
 * topology buffers built in memory. A further test asks the running machine and compares the
 * answers with the system's own calls. The topology buffer test compiles only on Windows; the
 * machine test chooses its reference calls by platform.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Files.h"
#include "machine/funcoesWin.h"
#include "support/TempFolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace bvd;
namespace fs = std::filesystem;

TEST(FuncoesWin, WinVersionFromEveryBranch) {
    struct Case { uint32_t platform, major, minor; std::wstring csd; TWinVersion expected; };
    // Platform 1 is the Windows 9x line and 2 the NT line; the same major and minor numbers mean
    // different things under each, so 4.0 is wv95 under 1 but wvNT under 2. A minor number without
    // a row of its own does not always end in wvUnknown: 6.2 and 6.3 give wvVista.
    const std::vector<Case> cases = {
        {1, 4, 0, L"", wv95},
        {1, 4, 10, L"", wv98},
        {1, 4, 10, L" A ", wv98SE},
        {1, 4, 10, L"A", wv98},      // the mark is the second character
        {1, 4, 10, L" a ", wv98},    // and the capital letter
        {1, 4, 90, L"", wvME},
        {1, 4, 3, L"", wvUnknown},
        {1, 5, 0, L"", wvUnknown},
        {2, 3, 51, L"", wvNT},
        {2, 4, 0, L"Service Pack 6", wvNT},
        {2, 5, 0, L"", wv2000},
        {2, 5, 1, L"Service Pack 3", wvXP},
        {2, 5, 2, L"", wv2003},
        {2, 5, 3, L"", wvUnknown},
        {2, 6, 0, L"", wvVista},
        {2, 6, 1, L"Service Pack 1", wv7},
        {2, 6, 2, L"", wvVista},
        {2, 6, 3, L"", wvVista},
        {2, 7, 0, L"", wv7},
        {2, 10, 0, L"", wvUnknown},
        {0, 3, 10, L"", wvUnknown},  // Win32s
        {3, 6, 1, L"", wvUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFuncoesWin::WinVersionFrom(c.platform, c.major, c.minor, c.csd), c.expected)
            << c.platform << " " << c.major << "." << c.minor;

    // The numeric values are pinned as well as the names, so reordering or inserting enumerators
    // fails here.
    EXPECT_EQ(static_cast<int>(wvUnknown), 0);
    EXPECT_EQ(static_cast<int>(wv7), 10);
    // wvNT counts as old although it is on the NT platform, while wvUnknown does not: an
    // unrecognised system is treated as a recent one.
    for (TWinVersion v : {wv95, wv98, wv98SE, wvNT, wvME}) EXPECT_TRUE(TFuncoesWin::IsOldWindows(v)) << v;
    for (TWinVersion v : {wvUnknown, wv2000, wvXP, wvVista, wv2003, wv7}) EXPECT_FALSE(TFuncoesWin::IsOldWindows(v)) << v;
}

TEST(FuncoesWin, OldMemoryRecordIsWidened) {
    // Both physical sizes have the top bit of 32 set, so a conversion through a signed 32-bit type
    // would turn them negative.
    TMemoryStatus32 old{32, 57, 0xFFFFFFFFu, 1u << 31, 3000, 2000, 0x7FFE0000u, 0x70000000u};
    TMemoryStatusEx r = TFuncoesWin::MemoryRecordFromOld(old);
    // The length describes the wide record, 64 bytes, and is not the 32 copied from the old one.
    EXPECT_EQ(r.dwLength, 64u);
    EXPECT_EQ(r.dwMemoryLoad, 57u);
    EXPECT_EQ(r.ullTotalPhys, 4294967295LL);  // no sign extension
    EXPECT_EQ(r.ullAvailPhys, 2147483648LL);
    EXPECT_EQ(r.ullTotalPageFile, 3000);
    EXPECT_EQ(r.ullAvailPageFile, 2000);
    EXPECT_EQ(r.ullTotalVirtual, 0x7FFE0000LL);
    EXPECT_EQ(r.ullAvailVirtual, 0x70000000LL);
    // The old record has no such field, so the widened one carries zero.
    EXPECT_EQ(r.ullAvailExtendedVirtual, 0);
}

TEST(FuncoesWin, FormatBytesCases) {
    struct Case { int64_t bytes; std::string point, comma; };
    // A size moves to the next unit from 1000 on, yet is divided by 1024: 999 stays in bytes,
    // while 1000 / 1024 = 0.977 prints as 0.98 KB. Negative sizes are never scaled, whatever their
    // magnitude. The two INT64 limits check that neither end overflows.
    const std::vector<Case> cases = {
        {0, "0.00 B", "0,00 B"},
        {1, "1.00 B", "1,00 B"},
        {999, "999.00 B", "999,00 B"},
        {1000, "0.98 KB", "0,98 KB"},
        {1023, "1.00 KB", "1,00 KB"},
        {1024, "1.00 KB", "1,00 KB"},
        {1536, "1.50 KB", "1,50 KB"},
        {1024000, "0.98 MB", "0,98 MB"},
        {1048576, "1.00 MB", "1,00 MB"},
        {int64_t(8) << 30, "8.00 GB", "8,00 GB"},
        {-5, "-5.00 B", "-5,00 B"},
        {-5000, "-5000.00 B", "-5000,00 B"},
        {INT64_MAX, "8.00 EB", "8,00 EB"},
        {INT64_MIN, "-9223372036854775808.00 B", "-9223372036854775808,00 B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TFuncoesWin::FormatBytes(c.bytes, "."), c.point) << c.bytes;
        EXPECT_EQ(TFuncoesWin::FormatBytes(c.bytes, ","), c.comma) << c.bytes;
    }
    // The one-argument form uses the separator of the user running the test, so the expected text
    // is built from it rather than fixed.
    const std::string sep = TFuncoesWin::UserDecimalSeparator();
    EXPECT_FALSE(sep.empty());
    EXPECT_EQ(TFuncoesWin::FormatBytes(1536), "1" + sep + "50 KB");
}

namespace {

// Builds a small sysfs-like processor tree in a folder named after the running test. Each test
// adds processors with cpu(), writes the "present" list if it needs one, and only then calls
// count(), which reads the tree afresh each time.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = folder_.emplace(std::string("bvdinst-cpu-") + info->name()).path();
    }
    void TearDown() override { folder_.reset(); }
    void cpu(int n, int core, int package) {
        fs::path t = root / ("cpu" + std::to_string(n)) / "topology";
        fs::create_directories(t);
        writeFileBytes(fromPath(t / "core_id"), std::to_string(core) + "\n");
        writeFileBytes(fromPath(t / "physical_package_id"), std::to_string(package) + "\n");
    }
    TProcessorCounts count() { return TFuncoesWin::CountProcessorsInSysfs(fromPath(root)); }
    std::optional<bvdtest::TempFolder> folder_;
    fs::path root;
};

}  // namespace

TEST_F(FakeSysfs, EightCoresSixteenThreads) {
    // Processors i and i + 8 share a core, as 0 and 8 both get core 0: 16 folders, 8 distinct
    // cores.
    for (int i = 0; i < 16; ++i) cpu(i, i % 8, 0);
    writeFileBytes(fromPath(root / "present"), "0-15\n");
    // These names also begin with "cpu" but carry no number, and must not change the counts.
    fs::create_directories(root / "cpufreq");
    fs::create_directories(root / "cpuidle");
    auto c = count();
    EXPECT_EQ(c.logical, 16u);
    EXPECT_EQ(c.physical, 8u);
}

TEST_F(FakeSysfs, SameCoreNumbersInTwoPackagesAreDistinctCores) {
    // Processors 1 and 5 both report core 1, in packages 0 and 1. A core is identified by the
    // pair; counting core numbers alone would give 4.
    for (int i = 0; i < 8; ++i) cpu(i, i % 4, i / 4);
    // Mixes ranges with a single number: 4 + 1 + 3 = 8 processors.
    writeFileBytes(fromPath(root / "present"), "0-3,4,5-7\n");
    auto c = count();
    EXPECT_EQ(c.logical, 8u);
    EXPECT_EQ(c.physical, 8u);
}

TEST_F(FakeSysfs, PresentListCountsProcessorsWithoutTopology) {
    // An offline processor has no topology: it is still a processor of the machine.
    cpu(0, 0, 0);
    cpu(1, 1, 0);
    fs::create_directories(root / "cpu2");
    // No newline at the end here, unlike the other lists, so the last range must also end with the
    // text.
    writeFileBytes(fromPath(root / "present"), "0-2");
    auto c = count();
    EXPECT_EQ(c.logical, 3u);
    EXPECT_EQ(c.physical, 2u);
    fs::remove(root / "present");
    EXPECT_EQ(count().logical, 3u) << "without the list, the processor folders";
}

TEST_F(FakeSysfs, UnreadableOrEmptyTopologyRaises) {
    EXPECT_THROW(count(), std::runtime_error) << "no processor at all";
    // A reversed range names no processor, and there are still no processor folders to fall back
    // on.
    writeFileBytes(fromPath(root / "present"), "7-3");
    EXPECT_THROW(count(), std::runtime_error);
    EXPECT_THROW(TFuncoesWin::CountProcessorsInSysfs(fromPath(root / "nao-existe")), std::runtime_error);
}

TEST(FuncoesWin, RealMachineFacts) {
    const uint32_t logical = TFuncoesWin::GetLogicalCPUCount();
    const uint32_t physical = TFuncoesWin::GetPhysicalCPUCount();
    EXPECT_GE(logical, 1u);
    EXPECT_GE(physical, 1u);
    EXPECT_LE(physical, logical);

    const TMemoryStatusEx rec = TFuncoesWin::GetGlobalMemoryRecord();
    EXPECT_EQ(rec.dwLength, 64u);
    EXPECT_GT(rec.ullTotalPhys, int64_t(64) << 20);
    EXPECT_LE(rec.ullAvailPhys, rec.ullTotalPhys);
    EXPECT_LE(rec.dwMemoryLoad, 100u);
    EXPECT_EQ(TFuncoesWin::GetTotalRAM(), rec.ullTotalPhys);
#ifdef _WIN32
    // Under a modern NT the extended path is taken, and it agrees with the system's own call.
    EXPECT_FALSE(TFuncoesWin::IsOldWindows(TFuncoesWin::GetWinVersion()));
    MEMORYSTATUSEX direct{};
    // GlobalMemoryStatusEx fails unless the length is filled in before the call.
    direct.dwLength = sizeof(direct);
    ASSERT_TRUE(GlobalMemoryStatusEx(&direct));
    EXPECT_EQ(static_cast<uint64_t>(rec.ullTotalPhys), direct.ullTotalPhys);
    EXPECT_EQ(static_cast<uint64_t>(rec.ullTotalVirtual), direct.ullTotalVirtual);
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    EXPECT_EQ(logical, si.dwNumberOfProcessors);
#else
    EXPECT_EQ(TFuncoesWin::GetWinVersion(), wvUnknown);
    // The configured processors, not just those online, in line with counting an offline processor
    // above.
    EXPECT_EQ(logical, static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_CONF)));
    // Widened before multiplying, since pages times page size can exceed a 32-bit long.
    EXPECT_EQ(rec.ullTotalPhys, int64_t(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
#endif
}

#ifdef _WIN32

namespace {
// A GetLogicalProcessorInformationEx buffer: one core record per entry of `coreMasks` (one mask
// per processor group), with a cache record in between that must be ignored.
std::vector<unsigned char> topologyEx(const std::vector<std::vector<KAFFINITY>>& coreMasks) {
    std::vector<unsigned char> buf;
    auto append = [&](LOGICAL_PROCESSOR_RELATIONSHIP rel, const std::vector<KAFFINITY>& masks) {
        size_t groups = masks.empty() ? 1 : masks.size();
        // The record's length depends on its number of groups: the two offsets reach the mask
        // array, then comes one GROUP_AFFINITY per group.
        size_t size = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) +
                      offsetof(PROCESSOR_RELATIONSHIP, GroupMask) + groups * sizeof(GROUP_AFFINITY);
        // Never shorter than the declared structure, so that the pointer cast below covers a whole
        // one.
        size = std::max(size, sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX));
        // Rounds up to a multiple of 8 (44 becomes 48, 48 stays), which keeps the next record
        // aligned.
        size = (size + 7) & ~size_t(7);
        size_t at = buf.size();
        buf.resize(at + size, 0);
        // Taken only after the resize, which may move the buffer; that is why the position is kept
        // as an offset.
        auto* rec = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buf.data() + at);
        rec->Relationship = rel;
        // Records vary in length, so a reader steps to the next one by this size.
        rec->Size = static_cast<DWORD>(size);
        if (rel == RelationProcessorCore) {
            rec->Processor.GroupCount = static_cast<WORD>(masks.size());
            for (size_t g = 0; g < masks.size(); ++g) {
                rec->Processor.GroupMask[g].Group = static_cast<WORD>(g);
                rec->Processor.GroupMask[g].Mask = masks[g];
            }
        }
    };
    for (const auto& m : coreMasks) {
        append(RelationProcessorCore, m);
        append(RelationCache, {});
    }
    return buf;
}
}  // namespace

TEST(FuncoesWin, TopologyBuffersEightCoresSixteenThreads) {
    std::vector<std::vector<KAFFINITY>> cores;
    // Two adjacent bits per core: 0x3 for core 0, up to 0xC000 for core 7.
    for (int i = 0; i < 8; ++i) cores.push_back({KAFFINITY(3) << (2 * i)});
    auto ex = topologyEx(cores);
    auto c = TFuncoesWin::CountProcessorsInTopologyEx(ex.data(), ex.size());
    EXPECT_EQ(c.logical, 16u);
    EXPECT_EQ(c.physical, 8u);

    // Threads of one core spread over two groups are all counted.
    auto twoGroups = topologyEx({{3, 0}, {0, 3}, {1, 1}});
    c = TFuncoesWin::CountProcessorsInTopologyEx(twoGroups.data(), twoGroups.size());
    // Each of the three cores has two bits set over its groups, {3, 0}, {0, 3} and {1, 1}, which
    // makes 6.
    EXPECT_EQ(c.logical, 6u);
    EXPECT_EQ(c.physical, 3u);

    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> basic;
    for (int i = 0; i < 8; ++i) {
        SYSTEM_LOGICAL_PROCESSOR_INFORMATION core{};
        core.Relationship = RelationProcessorCore;
        core.ProcessorMask = ULONG_PTR(3) << (2 * i);
        basic.push_back(core);
        SYSTEM_LOGICAL_PROCESSOR_INFORMATION cache{};
        cache.Relationship = RelationCache;
        // Covers all 16 processors, so a cache record taken for a core would visibly spoil both
        // counts.
        cache.ProcessorMask = ULONG_PTR(0xFFFF);
        basic.push_back(cache);
    }
    // The length is passed in bytes, not in records.
    c = TFuncoesWin::CountProcessorsInTopology(basic.data(), basic.size() * sizeof(basic[0]));
    EXPECT_EQ(c.logical, 16u);
    EXPECT_EQ(c.physical, 8u);
}

#endif
