#pragma once
// Facts about the machine the wizard runs on: OS version, memory, processor counts, and how a byte
// count reads as text. Stateless; every function is static.
#include <cstddef>
#include <cstdint>
#include <string>

namespace bvd {

enum TWinVersion { wvUnknown, wv95, wv98, wv98SE, wvNT, wvME, wv2000, wvXP, wvVista, wv2003, wv7 };

// Same layout as the Windows MEMORYSTATUSEX, which the system fills directly.
struct TMemoryStatusEx {
    uint32_t dwLength;
    uint32_t dwMemoryLoad;
    int64_t ullTotalPhys;
    int64_t ullAvailPhys;
    int64_t ullTotalPageFile;
    int64_t ullAvailPageFile;
    int64_t ullTotalVirtual;
    int64_t ullAvailVirtual;
    int64_t ullAvailExtendedVirtual;
};
static_assert(sizeof(TMemoryStatusEx) == 64);
static_assert(offsetof(TMemoryStatusEx, dwMemoryLoad) == 4);
static_assert(offsetof(TMemoryStatusEx, ullTotalPhys) == 8);
static_assert(offsetof(TMemoryStatusEx, ullAvailPhys) == 16);
static_assert(offsetof(TMemoryStatusEx, ullTotalPageFile) == 24);
static_assert(offsetof(TMemoryStatusEx, ullAvailPageFile) == 32);
static_assert(offsetof(TMemoryStatusEx, ullTotalVirtual) == 40);
static_assert(offsetof(TMemoryStatusEx, ullAvailVirtual) == 48);
static_assert(offsetof(TMemoryStatusEx, ullAvailExtendedVirtual) == 56);

// The 32-byte MEMORYSTATUS of the old GlobalMemoryStatus (32-bit fields).
struct TMemoryStatus32 {
    uint32_t dwLength;
    uint32_t dwMemoryLoad;
    uint32_t dwTotalPhys;
    uint32_t dwAvailPhys;
    uint32_t dwTotalPageFile;
    uint32_t dwAvailPageFile;
    uint32_t dwTotalVirtual;
    uint32_t dwAvailVirtual;
};
static_assert(sizeof(TMemoryStatus32) == 32);

struct TProcessorCounts {
    uint32_t logical = 0;   // hardware threads
    uint32_t physical = 0;  // processor cores
};

class TFuncoesWin {
public:
    static TWinVersion GetWinVersion();
    static TMemoryStatusEx GetGlobalMemoryRecord();
    static int64_t GetTotalRAM();
    // "%f %s" of the scaled value and its unit, two decimals, the user's decimal separator.
    static std::string FormatBytes(int64_t ABytes);
    static uint32_t GetLogicalCPUCount();
    static uint32_t GetPhysicalCPUCount();

    // The rules behind the functions above, apart from the system calls.
    static TWinVersion WinVersionFrom(uint32_t platformId, uint32_t major, uint32_t minor, const std::wstring& csdVersion);
    static bool IsOldWindows(TWinVersion v);  // 95, 98, 98 SE, NT 4, ME: only GlobalMemoryStatus
    static TMemoryStatusEx MemoryRecordFromOld(const TMemoryStatus32& old);
    static std::string FormatBytes(int64_t ABytes, const std::string& decimalSeparator);
    static std::string UserDecimalSeparator();
    // Counts from a Linux sysfs processor folder (normally /sys/devices/system/cpu): logical from
    // "present" (else the cpuN folders), physical as distinct (package, core) pairs. Throws
    // std::runtime_error when the folder cannot be read or yields no processor.
    static TProcessorCounts CountProcessorsInSysfs(const std::string& cpuFolder);
#ifdef _WIN32
    // Counts from the buffers of GetLogicalProcessorInformationEx(RelationProcessorCore) and of
    // GetLogicalProcessorInformation: one core per core record, one thread per mask bit.
    static TProcessorCounts CountProcessorsInTopologyEx(const void* buffer, size_t length);
    static TProcessorCounts CountProcessorsInTopology(const void* buffer, size_t length);
#endif

private:
    static TProcessorCounts ProcessorCounts();
};

}  // namespace bvd

using bvd::TFuncoesWin;
using bvd::TMemoryStatusEx;
using bvd::TWinVersion;
