/*
 * Reads the computer and account names from the operating system, through wide-character Windows
 * calls or POSIX ones, and answers "?" whenever the system gives no usable name.
 */
#include "machine/Identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "common/Files.h"
#include "common/Text.h"

namespace bvd {

#ifdef _WIN32
namespace {
// A name from a wide-character call that fills `buffer` and its length.
template <class Call>
std::string wideName(Call call) {
    wchar_t buffer[512];
    DWORD size = 512;
    if (!call(buffer, &size)) return "?";
    std::wstring w(buffer);
    return w.empty() ? "?" : narrowUtf8(w);
}
}  // namespace

std::string MachineName() { return wideName([](wchar_t* b, DWORD* n) { return GetComputerNameW(b, n) != 0; }); }
std::string UserName() { return wideName([](wchar_t* b, DWORD* n) { return GetUserNameW(b, n) != 0; }); }
#else
std::string MachineName() {
    char name[256] = {};
    // One byte is held back from gethostname, so the zero-filled array stays terminated even when
    // a long name is cut.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "?";
    return name;
}

std::string UserName() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    return "?";
}
#endif

}  // namespace bvd
