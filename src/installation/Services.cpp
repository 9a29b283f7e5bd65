/*
 * Lists the registered services with the executable each one runs, and matches them against a
 * server path and an instance name. The list comes from the Windows service manager or from a
 * folder of registry files, and both give the same name and program pairs. ServiceConflict and
 * ServiceInstanceName work on that list alone, comparing paths through comparable() so that
 * different spellings of one file match. A service whose program is unknown stays in the list with
 * an empty program, which the comparisons treat as no match.
 */
#include "installation/Services.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/Files.h"
#include "common/Text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace bvd {

namespace {

// Changes only A-Z, so the bytes of UTF-8 accented letters stay intact and the length is the same.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

#ifdef _WIN32
// The long form of an existing path (a short 8.3 name such as PROGRA~1 spelled out); the path
// itself when it does not exist.
std::string longPath(const std::string& path) {
    const std::wstring w = widenUtf8(path);
    const DWORD size = GetLongPathNameW(w.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring out(size, L'\0');
    const DWORD got = GetLongPathNameW(w.c_str(), out.data(), size);
    // On success the count excludes the terminator, so a value of `size` or more means the path
    // grew between the two calls.
    if (got == 0 || got >= size) return path;
    out.resize(got);
    return narrowUtf8(out);
}

// A registered command line's %VARIABLES% as the service manager expands them.
std::string expanded(const std::wstring& text) {
    const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return narrowUtf8(text);
    std::wstring out(size, L'\0');
    const DWORD got = ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
    if (got == 0 || got > size) return narrowUtf8(text);
    // Unlike GetLongPathNameW, this count includes the terminator, hence the minus one.
    out.resize(got - 1);
    return narrowUtf8(out);
}
#endif

// A path in one spelling: Windows ignores case, takes either slash and short names; both drop a
// trailing separator.
std::string comparable(std::string path, const HostConventions& host) {
    // The order matters on Windows: slashes are unified first, the long name is looked up next,
    // and case is dropped last because the lookup can bring back capitals. "C:/FB50/" and
    // "c:\fb50" both end as "c:\fb50".
    path = trim(path);
    if (host.windows) {
        std::replace(path.begin(), path.end(), '/', '\\');
#ifdef _WIN32
        path = longPath(path);
#endif
        path = lowerAscii(path);
    } else {
        // The kit registers the folder's physical path; the folder may be typed through a link.
        std::error_code ec;
        // The weak form also accepts a path whose last parts do not exist; on an error the path is
        // compared as typed.
        const fs::path real = fs::weakly_canonical(toPath(path), ec);
        if (!ec) path = fromPath(real);
    }
    return host.withoutTrailingSeparators(path);
}

// Instance "FB50" matches a service called "fb50" or "FirebirdServerFB50".
bool sameName(const std::string& service, const std::string& instance) {
    const std::string s = lowerAscii(trim(service)), i = lowerAscii(trim(instance));
    return s == i || s == "firebirdserver" + i;
}

#ifdef _WIN32
std::vector<InstalledService> windowsServices() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT);
    if (!scm)
        throw std::runtime_error("Não foi possível consultar os serviços do Windows (código " +
                                 std::to_string(GetLastError()) + ").");
    std::vector<InstalledService> out;
    std::vector<BYTE> buffer;
    // `resume` carries the position from one call to the next, so each round continues after the
    // services already returned.
    DWORD needed = 0, count = 0, resume = 0;
    BOOL done = FALSE;
    do {
        buffer.resize(std::max<size_t>(buffer.size(), 64 * 1024));
        done = EnumServicesStatusExW(scm, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        if (!done && GetLastError() != ERROR_MORE_DATA) {
            // The code is saved first because CloseServiceHandle may overwrite the last error.
            const DWORD err = GetLastError();
            CloseServiceHandle(scm);
            throw std::runtime_error("Não foi possível listar os serviços do Windows (código " + std::to_string(err) +
                                     ").");
        }
        // The entries and their strings lie inside `buffer`, so they are copied out before it is
        // resized for the next round.
        auto* list = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            InstalledService s{narrowUtf8(list[i].lpServiceName), {}};
            // A service that refuses to be opened is still listed, with an empty program.
            if (SC_HANDLE h = OpenServiceW(scm, list[i].lpServiceName, SERVICE_QUERY_CONFIG)) {
                DWORD size = 0;
                // This first call only asks for the size and is expected to fail. If the size
                // stays 0, the second query is skipped.
                QueryServiceConfigW(h, nullptr, 0, &size);
                std::vector<BYTE> cfg(size ? size : 1);
                if (size && QueryServiceConfigW(h, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data()), size, &size)) {
                    const auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(cfg.data());
                    if (c->lpBinaryPathName) s.program = ServiceProgram(expanded(c->lpBinaryPathName));
                }
                CloseServiceHandle(h);
            }
            out.push_back(std::move(s));
        }
        // `needed` covers only the services still to come, so the larger of it and the doubled
        // size is used.
        if (!done) buffer.resize(std::max<size_t>(buffer.size() * 2, needed));
    } while (!done);
    CloseServiceHandle(scm);
    return out;
}
#endif

std::vector<InstalledService> registryInstances(const HostConventions& host) {
    std::vector<InstalledService> out;
    const std::string folder = InstanceRegistryFolder();
    std::error_code ec;
    if (!fs::is_directory(toPath(folder), ec)) return out;  // nothing registered yet
    fs::directory_iterator it(toPath(folder), ec), end;
    if (ec) throw std::runtime_error("Não foi possível ler o registro de instâncias: " + folder);
    for (; it != end; it.increment(ec)) {
        if (ec) throw std::runtime_error("Não foi possível ler o registro de instâncias: " + folder);
        if (!it->is_regular_file(ec)) continue;
        std::string text;
        try {
            text = readFileBytes(fromPath(it->path()));
        } catch (const std::exception&) {
            continue;  // removed meanwhile
        }
        const auto nl = text.find('\n');
        // Only the first line is read as the folder; anything after it is ignored.
        const std::string instFolder = trim(nl == std::string::npos ? text : text.substr(0, nl));
        const std::string server = host.join(instFolder, host.serverExecutable);
        if (instFolder.empty() || !fileExists(server)) continue;  // a deleted installation's entry
        // The file's name serves as the service name.
        out.push_back({fromPath(it->path().filename()), server});
    }
    return out;
}

}  // namespace

std::string InstanceRegistryFolder() {
    const std::string fromEnv = getEnv("BVDINST_INSTANCE_REGISTRY");
    // A blank variable counts as unset, here and for the state folder below.
    if (!trim(fromEnv).empty()) return fromEnv;
    std::string state = getEnv("XDG_STATE_HOME");
    if (trim(state).empty()) state = getEnv("HOME") + "/.local/state";
    return state + "/BvdInstFB_50/instances";
}

std::vector<InstalledService> ListInstalledServices(const HostConventions& host) {
#ifdef _WIN32
    // A host that is not Windows uses the registry even in a Windows build.
    if (host.windows) return windowsServices();
#endif
    return registryInstances(host);
}

std::string ServiceProgram(const std::string& commandLine) {
    std::string c = trim(commandLine);
    // The kernel's and the long-path spellings of a Win32 path, as some installers register it.
    for (const char* prefix : {"\\??\\", "\\\\?\\"})
        if (c.rfind(prefix, 0) == 0) c.erase(0, 4);
    if (!c.empty() && c.front() == '"') {
        const auto end = c.find('"', 1);
        // Without a closing quote, the rest of the line is taken.
        return c.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    const std::string lower = lowerAscii(c);
    // The ".exe" must end the text or be followed by a space. In "C:\a.exedir\fb.exe -s" the first
    // match is followed by "d" and skipped, giving "C:\a.exedir\fb.exe". Positions found in
    // `lower` also fit `c`, whose original case is returned.
    for (size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1)) {
        const size_t after = at + 4;
        if (after == c.size() || c[after] == ' ') return c.substr(0, after);
    }
    return c.substr(0, c.find(' '));
}

std::string ServiceConflict(const std::vector<InstalledService>& services, const std::string& instance,
                            const std::string& serverPath, const HostConventions& host) {
    const std::string server = comparable(serverPath, host);
    for (const InstalledService& s : services) {
        // An unknown program never counts as this server, and below it raises no name conflict
        // either.
        const bool ours = !s.program.empty() && comparable(s.program, host) == server;
        const bool named = sameName(s.name, instance);
        // A service with both this name and this server passes, so the same instance can be
        // installed again.
        if (ours && !named)
            return "Esta instalação já está registrada como o serviço \"" + s.name +
                   "\". Use esse nome de instância ou desinstale o serviço \"" + s.name + "\" antes.";
        if (named && !ours && !s.program.empty())
            return "O serviço \"" + s.name + "\" já existe e pertence a outra instalação: " + s.program + ".";
    }
    return {};
}

std::string ServiceInstanceName(const std::vector<InstalledService>& services, const std::string& serverPath,
                                const HostConventions& host) {
    const std::string server = comparable(serverPath, host);
    for (const InstalledService& s : services) {
        if (s.program.empty() || comparable(s.program, host) != server) continue;
        const std::string name = trim(s.name);
        const std::string prefix = "firebirdserver";
        // "FirebirdServerFB50" gives "FB50" in its registered case. A bare "FirebirdServer" is
        // returned whole, since cutting the prefix would leave an empty name, which means not
        // found.
        if (lowerAscii(name).rfind(prefix, 0) == 0 && name.size() > prefix.size()) return name.substr(prefix.size());
        return name;
    }
    return {};
}

bool ValidInstanceName(const std::string& name) {
    if (name.empty()) return false;
    // Bytes of accented letters fall outside these ranges, so such names are refused, as are
    // spaces and quotes.
    for (unsigned char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace bvd
