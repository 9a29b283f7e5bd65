#include "common/Files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace bvd {

fs::path toPath(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string fromPath(const fs::path& p) {
    auto u8 = p.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    auto st = fs::status(toPath(path), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool folderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(toPath(path), ec);
}

bool createFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(toPath(path), ec);
    return folderExists(path);
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(toPath(path), std::ios::binary);
    if (!in) throw std::runtime_error("Não foi possível abrir o arquivo \"" + path + "\"");
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Erro ao ler o arquivo \"" + path + "\"");
    return ss.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(toPath(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Não foi possível criar o arquivo \"" + path + "\"");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("Erro ao gravar o arquivo \"" + path + "\"");
}

#ifdef _WIN32
std::wstring widenUtf8(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
std::string narrowUtf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string getEnv(const std::string& name) {
    std::wstring wname = widenUtf8(name);
    DWORD len = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (len == 0) return {};
    std::wstring buf(len, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), len);
    buf.resize(got);
    return narrowUtf8(buf);
}
void setEnv(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(widenUtf8(name).c_str(), widenUtf8(value).c_str());
}
void unsetEnv(const std::string& name) { SetEnvironmentVariableW(widenUtf8(name).c_str(), nullptr); }

std::string programFolder() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    std::string p = narrowUtf8(buf);
    auto pos = p.find_last_of("\\/");
    return pos == std::string::npos ? std::string() : p.substr(0, pos + 1);
}
#else
std::string getEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
}
void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::string programFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::string p = fromPath(exe.parent_path());
    return p.empty() || p.back() == '/' ? p : p + "/";
}
#endif

}  // namespace bvd
