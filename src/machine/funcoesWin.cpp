/*
 * Reports the Windows version, memory figures and processor counts of the host, and turns byte
 * counts into readable text. The rules that interpret raw values stand apart from the system
 * calls, which are split into a Windows half and a Linux half. On Windows the version picks the
 * memory call; on Linux the same record is filled from sysinfo and /proc. Both processor getters
 * go through ProcessorCounts, which finds a source and, when that source describes topology,
 * passes it to a counting function. Nothing is cached, so each getter asks the system again.
 */
#include "machine/funcoesWin.h"

#include <bit>
#include <charconv>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/Files.h"
#include "common/Text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#endif

namespace bvd {

TWinVersion TFuncoesWin::WinVersionFrom(uint32_t platformId, uint32_t major, uint32_t minor,
                                        const std::wstring& csdVersion) {
    if (platformId == 1) {  // VER_PLATFORM_WIN32_WINDOWS
        if (major == 4 && minor == 0) return wv95;
        // The size test runs before the index, so an empty text gives wv98 instead of a read past
        // its end. A text of " A " has the letter at index 1 and gives wv98SE.
        if (major == 4 && minor == 10) return csdVersion.size() >= 2 && csdVersion[1] == L'A' ? wv98SE : wv98;
        if (major == 4 && minor == 90) return wvME;
        return wvUnknown;
    }
    if (platformId == 2) {  // VER_PLATFORM_WIN32_NT
        if (major <= 4) return wvNT;
        if (major == 5) {
            if (minor == 0) return wv2000;
            if (minor == 1) return wvXP;
            if (minor == 2) return wv2003;
            return wvUnknown;
        }
        if (major == 6) return minor == 1 ? wv7 : wvVista;
        if (major == 7) return wv7;
        return wvUnknown;
    }
    return wvUnknown;
}

// wvUnknown does not count as old, so when the version cannot be read GetGlobalMemoryRecord goes
// on to GlobalMemoryStatusEx.
bool TFuncoesWin::IsOldWindows(TWinVersion v) {
    return v == wv95 || v == wv98 || v == wv98SE || v == wvNT || v == wvME;
}

TMemoryStatusEx TFuncoesWin::MemoryRecordFromOld(const TMemoryStatus32& old) {
    TMemoryStatusEx r{};
    // The length is that of the new 64-byte record, not the one in old. ullAvailExtendedVirtual
    // has no counterpart there and stays 0, and the unsigned 32-bit sources widen without turning
    // negative.
    r.dwLength = sizeof(TMemoryStatusEx);
    r.dwMemoryLoad = old.dwMemoryLoad;
    r.ullTotalPhys = old.dwTotalPhys;
    r.ullAvailPhys = old.dwAvailPhys;
    r.ullTotalPageFile = old.dwTotalPageFile;
    r.ullAvailPageFile = old.dwAvailPageFile;
    r.ullTotalVirtual = old.dwTotalVirtual;
    r.ullAvailVirtual = old.dwAvailVirtual;
    return r;
}

std::string TFuncoesWin::FormatBytes(int64_t ABytes, const std::string& decimalSeparator) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double v = static_cast<double>(ABytes);
    int i = 0;
    // A count of 1536 is divided once and reads "1.50 KB"; 1000 skips this loop but is divided
    // below, giving "0.98 KB". Negative counts meet neither test and stay in bytes.
    while (v >= 1024) {
        v /= 1024;
        ++i;
    }
    // 1000 or more of one unit reads better as a fraction of the next one.
    if (v >= 1000) {
        v /= 1024;
        ++i;
    }
    if (i > 6) return "too large";
    // to_chars ignores the C locale, so the separator is exactly the one asked for.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    std::string number(buf, res.ptr);
    return replaceAll(number, ".", decimalSeparator) + " " + kUnits[i];
}

std::string TFuncoesWin::FormatBytes(int64_t ABytes) { return FormatBytes(ABytes, UserDecimalSeparator()); }

// A physical count of 0 is a valid result: it means no cpuN folder had readable topology files. A
// logical count of 0 throws.
TProcessorCounts TFuncoesWin::CountProcessorsInSysfs(const std::string& cpuFolder) {
    namespace fs = std::filesystem;
    const fs::path root = toPath(cpuFolder);
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        throw std::runtime_error("Não foi possível ler os processadores em \"" + cpuFolder + "\"");

    auto readText = [](const fs::path& p, std::string& out) {
        std::ifstream in(p);
        if (!in) return false;
        std::getline(in, out);
        out = trim(out);
        return true;
    };
    auto toNumber = [](const std::string& s, long& n) {
        auto r = std::from_chars(s.data(), s.data() + s.size(), n);
        return r.ec == std::errc() && r.ptr == s.data() + s.size();
    };

    TProcessorCounts counts;
    // "present" is a list of ranges such as "0-7,16-23".
    std::string present;
    if (readText(root / "present", present) && !present.empty()) {
        size_t start = 0;
        // Using <= lets a trailing comma produce one last empty part; "0-3," is therefore rejected
        // as invalid instead of being read as four processors.
        while (start <= present.size()) {
            size_t comma = present.find(',', start);
            std::string part = present.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            size_t dash = part.find('-');
            long a = 0, b = 0;
            bool ok = dash == std::string::npos ? toNumber(part, a) && toNumber(part, b)
                                                : toNumber(part.substr(0, dash), a) && toNumber(part.substr(dash + 1), b);
            if (!ok || b < a) throw std::runtime_error("Lista de processadores inválida: \"" + present + "\"");
            // Ranges include both ends: "0-7,16-23" adds 8 and 8, giving 16.
            counts.logical += static_cast<uint32_t>(b - a + 1);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }

    uint32_t cpuFolders = 0;
    // Threads of one core share a pair and collapse into one entry. The package is part of the key
    // because core ids can repeat from one package to the next: pairs (0,0), (0,0) and (1,0) make
    // three threads but two cores.
    std::set<std::pair<long, long>> cores;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = fromPath(entry.path().filename());
        long n = 0;
        if (name.size() < 4 || !startsWith(name, "cpu") || !toNumber(name.substr(3), n)) continue;
        ++cpuFolders;
        std::string core, package;
        long c = 0, p = 0;
        if (readText(entry.path() / "topology" / "core_id", core) &&
            readText(entry.path() / "topology" / "physical_package_id", package) && toNumber(core, c) && toNumber(package, p))
            cores.insert({p, c});
    }
    // If the folder cannot be opened, the iterator starts out at its end and the loop is skipped,
    // so the error has to be raised here.
    if (ec) throw std::system_error(ec);
    if (counts.logical == 0) counts.logical = cpuFolders;
    counts.physical = static_cast<uint32_t>(cores.size());
    if (counts.logical == 0) throw std::runtime_error("Nenhum processador encontrado em \"" + cpuFolder + "\"");
    return counts;
}

uint32_t TFuncoesWin::GetLogicalCPUCount() { return ProcessorCounts().logical; }
uint32_t TFuncoesWin::GetPhysicalCPUCount() { return ProcessorCounts().physical; }
// Gives 0 when the record could not be filled, since its fields start at zero.
int64_t TFuncoesWin::GetTotalRAM() { return GetGlobalMemoryRecord().ullTotalPhys; }

#ifdef _WIN32

namespace {

// Frees a library however the block that loaded it is left.
struct LibraryGuard {
    HMODULE module;
    ~LibraryGuard() {
        if (module) FreeLibrary(module);
    }
};

// Must directly follow the failed call, because another system call in between may overwrite the
// error code.
[[noreturn]] void throwLastError(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

using GetInfoExFn = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, PDWORD);
using GetInfoFn = BOOL(WINAPI*)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);

// Sizing call, then the real one. Any failure but a too-small buffer on the sizing call raises.
template <typename Query>
std::string queryTopology(Query query, const char* what) {
    DWORD length = 0;
    if (!query(nullptr, &length) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) throwLastError(what);
    std::string buffer(length, '\0');
    if (!query(buffer.data(), &length)) throwLastError(what);
    // The second query stores the byte count it really wrote; cutting the buffer to it keeps the
    // counting functions off the unused tail.
    buffer.resize(length);
    return buffer;
}

}  // namespace

TWinVersion TFuncoesWin::GetWinVersion() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);  // 276
    static_assert(sizeof(OSVERSIONINFOW) == 276);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&info)) return wvUnknown;
#pragma GCC diagnostic pop
    return WinVersionFrom(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.szCSDVersion);
}

// These two checks back the cast of a TMemoryStatusEx pointer to LPMEMORYSTATUSEX below: a
// differing layout would let the system write values into the wrong fields.
static_assert(sizeof(MEMORYSTATUSEX) == sizeof(TMemoryStatusEx));
static_assert(offsetof(MEMORYSTATUSEX, ullAvailExtendedVirtual) == offsetof(TMemoryStatusEx, ullAvailExtendedVirtual));

TMemoryStatusEx TFuncoesWin::GetGlobalMemoryRecord() {
    TMemoryStatusEx rec{};
    rec.dwLength = sizeof(TMemoryStatusEx);
    if (IsOldWindows(GetWinVersion())) {
        MEMORYSTATUS st{};
        st.dwLength = sizeof(st);
        GlobalMemoryStatus(&st);
        TMemoryStatus32 old{};
        old.dwLength = sizeof(old);
        old.dwMemoryLoad = st.dwMemoryLoad;
        old.dwTotalPhys = static_cast<uint32_t>(st.dwTotalPhys);
        old.dwAvailPhys = static_cast<uint32_t>(st.dwAvailPhys);
        old.dwTotalPageFile = static_cast<uint32_t>(st.dwTotalPageFile);
        old.dwAvailPageFile = static_cast<uint32_t>(st.dwAvailPageFile);
        old.dwTotalVirtual = static_cast<uint32_t>(st.dwTotalVirtual);
        old.dwAvailVirtual = static_cast<uint32_t>(st.dwAvailVirtual);
        return MemoryRecordFromOld(old);
    }
    LibraryGuard kernel{LoadLibraryW(L"kernel32.dll")};
    if (!kernel.module) return rec;
    using Fn = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel.module, "GlobalMemoryStatusEx")));
    if (fn) fn(reinterpret_cast<LPMEMORYSTATUSEX>(&rec));
    return rec;
}

std::string TFuncoesWin::UserDecimalSeparator() {
    wchar_t buf[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8) <= 0) return ".";
    std::string s = narrowUtf8(buf);
    return s.empty() ? std::string(".") : s;
}

TProcessorCounts TFuncoesWin::CountProcessorsInTopologyEx(const void* buffer, size_t length) {
    TProcessorCounts counts;
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t offset = 0;
    // Relationship and Size lie before Processor, so this test makes sure both can be read before
    // the record is touched.
    while (offset + offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) <= length) {
        const auto* rec = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(p + offset);
        // A Size of 0 would keep offset in place forever, and a record reaching past the buffer
        // must not be read; either ends the walk with the counts so far.
        if (rec->Size == 0 || offset + rec->Size > length) break;
        if (rec->Relationship == RelationProcessorCore) {
            ++counts.physical;
            for (WORD g = 0; g < rec->Processor.GroupCount; ++g)
                counts.logical += static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(rec->Processor.GroupMask[g].Mask)));
        }
        offset += rec->Size;
    }
    return counts;
}

TProcessorCounts TFuncoesWin::CountProcessorsInTopology(const void* buffer, size_t length) {
    TProcessorCounts counts;
    const auto* recs = static_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(buffer);
    // Records here have a fixed size, and the division drops an incomplete one at the end. Two
    // core records with masks 0x3 and 0x4 give 2 cores and 3 threads.
    for (size_t i = 0; i < length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i) {
        if (recs[i].Relationship != RelationProcessorCore) continue;
        ++counts.physical;
        counts.logical += static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(recs[i].ProcessorMask)));
    }
    return counts;
}

// Tries the most complete source first: the Ex call covers every processor group, the older one
// just the caller's group. The next source is tried only where a function does not exist; one that
// exists but fails throws.
TProcessorCounts TFuncoesWin::ProcessorCounts() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel) {
        if (auto ex = reinterpret_cast<GetInfoExFn>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "GetLogicalProcessorInformationEx")))) {
            std::string buf = queryTopology(
                [&](char* b, DWORD* len) {
                    return ex(RelationProcessorCore, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(b), len);
                },
                "GetLogicalProcessorInformationEx");
            return CountProcessorsInTopologyEx(buf.data(), buf.size());
        }
        if (auto basic = reinterpret_cast<GetInfoFn>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "GetLogicalProcessorInformation")))) {
            std::string buf = queryTopology(
                [&](char* b, DWORD* len) { return basic(reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION>(b), len); },
                "GetLogicalProcessorInformation");
            return CountProcessorsInTopology(buf.data(), buf.size());
        }
    }
    TProcessorCounts counts;  // no topology: no core count
    DWORD_PTR processMask = 0, systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
        counts.logical = static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(processMask)));
    } else {
        SYSTEM_INFO si{};
        GetSystemInfo(&si);
        counts.logical = si.dwNumberOfProcessors;
    }
    return counts;
}

#else

namespace {
// A value in kB from /proc/meminfo, -1 when absent.
int64_t meminfoKb(const std::string& key) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        // The colon keeps a key from matching a longer name that begins with it.
        if (!startsWith(line, key + ":")) continue;
        std::string v = trim(line.substr(key.size() + 1));
        long long n = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (r.ec == std::errc()) return n;
    }
    return -1;
}
}  // namespace

// Not Windows: no version to report.
TWinVersion TFuncoesWin::GetWinVersion() { return wvUnknown; }

TMemoryStatusEx TFuncoesWin::GetGlobalMemoryRecord() {
    TMemoryStatusEx rec{};
    rec.dwLength = sizeof(TMemoryStatusEx);
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return rec;
    const int64_t unit = si.mem_unit ? si.mem_unit : 1;
    rec.ullTotalPhys = static_cast<int64_t>(si.totalram) * unit;
    const int64_t availKb = meminfoKb("MemAvailable");
    // MemAvailable includes cache the kernel can reclaim; where it is absent, free plus buffer
    // memory stands in for it.
    rec.ullAvailPhys = availKb >= 0 ? availKb * 1024 : static_cast<int64_t>(si.freeram + si.bufferram) * unit;
    // As in the Windows record, page-file figures include RAM: 8 GB of RAM and 2 GB of swap give
    // 10 GB.
    rec.ullTotalPageFile = rec.ullTotalPhys + static_cast<int64_t>(si.totalswap) * unit;
    rec.ullAvailPageFile = rec.ullAvailPhys + static_cast<int64_t>(si.freeswap) * unit;
    // The test avoids dividing by zero. With 8 GB in total and 6 GB available the load is 2 * 100
    // / 8 = 25.
    if (rec.ullTotalPhys > 0)
        rec.dwMemoryLoad = static_cast<uint32_t>((rec.ullTotalPhys - rec.ullAvailPhys) * 100 / rec.ullTotalPhys);
    // User address space: the limit when one is set, else the 47-bit space of x86-64.
    int64_t space = int64_t(1) << 47;
    struct rlimit lim {};
    // RLIM_INFINITY is ruled out before the cast, since as a signed value it would be -1 and pass
    // as the smallest limit.
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && static_cast<int64_t>(lim.rlim_cur) < space)
        space = static_cast<int64_t>(lim.rlim_cur);
    rec.ullTotalVirtual = space;
    int64_t usedKb = -1;
    {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (startsWith(line, "VmSize:")) {
                std::string v = trim(line.substr(7));
                long long n = 0;
                if (std::from_chars(v.data(), v.data() + v.size(), n).ec == std::errc()) usedKb = n;
            }
    }
    rec.ullAvailVirtual = usedKb >= 0 && usedKb * 1024 < space ? space - usedKb * 1024 : space;
    return rec;
}

// Follows the C library's locale, which has a point until the program calls setlocale. The text is
// copied into the returned string, as localeconv's storage may be overwritten later.
std::string TFuncoesWin::UserDecimalSeparator() {
    const std::lconv* lc = std::localeconv();
    if (!lc || !lc->decimal_point || !*lc->decimal_point) return ".";
    return lc->decimal_point;
}

TProcessorCounts TFuncoesWin::ProcessorCounts() { return CountProcessorsInSysfs("/sys/devices/system/cpu"); }

#endif

}  // namespace bvd
