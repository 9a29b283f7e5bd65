/*
 * Turns the running program's version into text and puts it in the window title. On Windows the
 * executable's version resource is tried first, and BVDINST_VERSION_TEXT is used when any step of
 * that fails; elsewhere that compiled-in text is the only source.
 */
#include "common/FileVersion.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

#ifndef BVDINST_VERSION_TEXT
#define BVDINST_VERSION_TEXT "0.0.0.0"
#endif

namespace bvd {

std::string FormatFileVersion(uint32_t ms, uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFF);
}

#ifdef _WIN32
namespace {
// version.dll is loaded on demand so that the program needs no import library for it.
bool resourceVersion(std::string& out) {
    wchar_t exe[32768];
    DWORD n = GetModuleFileNameW(nullptr, exe, 32768);
    // A path that does not fit is cut and reported with the full buffer size, so 32768 means an
    // unusable name.
    if (n == 0 || n >= 32768) return false;
    HMODULE lib = LoadLibraryW(L"version.dll");
    if (!lib) return false;
    using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
    using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
    using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
    auto sizeFn = reinterpret_cast<SizeFn>(reinterpret_cast<void*>(GetProcAddress(lib, "GetFileVersionInfoSizeW")));
    auto infoFn = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(GetProcAddress(lib, "GetFileVersionInfoW")));
    auto queryFn = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(lib, "VerQueryValueW")));
    bool ok = false;
    if (sizeFn && infoFn && queryFn) {
        DWORD handle = 0;
        DWORD size = sizeFn(exe, &handle);
        if (size > 0) {
            std::vector<unsigned char> block(size);
            VS_FIXEDFILEINFO* info = nullptr;
            UINT len = 0;
            // The query returns a pointer into `block`, so `info` is valid only while the vector
            // lives; its length is checked before any field is read.
            if (infoFn(exe, 0, size, block.data()) &&
                queryFn(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &len) && info &&
                len >= sizeof(VS_FIXEDFILEINFO)) {
                out = FormatFileVersion(info->dwFileVersionMS, info->dwFileVersionLS);
                ok = true;
            }
        }
    }
    FreeLibrary(lib);
    return ok;
}
}  // namespace
#endif

std::string GetFileVersionText() {
#ifdef _WIN32
    std::string v;
    if (resourceVersion(v)) return v;
#endif
    return BVDINST_VERSION_TEXT;
}

std::string WindowTitle() { return "Utilitário Versão " + GetFileVersionText() + " - [ Firebird 5.0.1.1469 ]"; }

}  // namespace bvd
