// Stand-in for the vendor's download programs in the Windows installation tests. The test copies it
// under the three download names. Like the real ones it leaves its archive next to itself: it takes
// it from the folder "store" beside it (the test made the archive there). It appends its command
// line and working folder to the file named by BVDTEST_CALLS, so the test sees how and in which
// order every outside program was started. With BVDTEST_GATE set it then signals the named event
// "<gate>_reached" and waits for "<gate>_release", so a test can act while the step runs.
#include <windows.h>

#include <string>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void record(const std::wstring& self, const std::wstring& cwd) {
    const std::wstring calls = env(L"BVDTEST_CALLS");
    if (calls.empty()) return;
    HANDLE f = CreateFileW(calls.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const std::string line = utf8(self + L" [" + GetCommandLineW() + L"] " + cwd) + "\r\n";
    DWORD written = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(f);
}

// False when the test never released the gate.
bool passGate() {
    const std::wstring gate = env(L"BVDTEST_GATE");
    if (gate.empty()) return true;
    HANDLE reached = OpenEventW(EVENT_MODIFY_STATE, FALSE, (gate + L"_reached").c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, (gate + L"_release").c_str());
    const bool passed = reached && release && SetEvent(reached) && WaitForSingleObject(release, 60000) == WAIT_OBJECT_0;
    if (reached) CloseHandle(reached);
    if (release) CloseHandle(release);
    return passed;
}

}  // namespace

int main() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 2;
    const std::wstring exe(path, n);
    const size_t slash = exe.find_last_of(L"\\/");
    const std::wstring folder = exe.substr(0, slash + 1);
    const std::wstring self = exe.substr(slash + 1);

    wchar_t cwd[MAX_PATH];
    const DWORD c = GetCurrentDirectoryW(MAX_PATH, cwd);
    record(self, std::wstring(cwd, c < MAX_PATH ? c : 0));
    if (!passGate()) return 5;

    struct Name {
        const wchar_t* program;
        const wchar_t* archive;
    };
    const Name names[] = {{L"Download_Firebird_50_x64.exe", L"Firebird_50_Win64.zip"},
                          {L"Download_Firebird_50_x32.exe", L"Firebird_50_Win32.zip"},
                          {L"Download_ArqConfFB_50.exe", L"ArqConfFB_50.zip"}};
    for (const Name& name : names) {
        if (lstrcmpiW(self.c_str(), name.program) != 0) continue;
        const std::wstring from = folder + L"store\\" + name.archive;
        // No archive in the store: like a failed download, nothing is left behind.
        if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return 1;
        return CopyFileW(from.c_str(), (folder + name.archive).c_str(), FALSE) ? 0 : 3;
    }
    return 4;
}
