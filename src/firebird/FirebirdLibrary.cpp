#include "firebird/FirebirdLibrary.h"

#include "common/Files.h"
#include "common/HostConventions.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace bvd {

using namespace Firebird;

namespace {

#ifdef _WIN32
const char* const kLibraryName = "fbclient.dll";
#else
const char* const kLibraryName = "libfbclient.so.2";
#endif

typedef IMaster* (ISC_EXPORT* GetMasterInterface)();

std::mutex g_libraryMutex;
FirebirdLibrary* g_library = nullptr;  // never freed: fbclient must not be unloaded

struct Candidate {
    std::string path;  // full path, or a bare name for the system's search
    bool inFolder;
};

#ifdef _WIN32
// The loader's usual codes in words a user can act on; the code stays after them.
std::string loaderReason(DWORD code) {
    switch (code) {
    case ERROR_MOD_NOT_FOUND: return "não encontrada, ou falta uma biblioteca de que ela depende";
    case ERROR_BAD_EXE_FORMAT: return "não é uma biblioteca de 64 bits válida";
    case ERROR_ACCESS_DENIED: return "acesso negado";
    case ERROR_DLL_INIT_FAILED: return "a biblioteca falhou ao iniciar";
    default: return "erro do sistema";
    }
}
#endif

// Loads one candidate; on failure fills `why` with the system's reason.
GetMasterInterface openCandidate(const Candidate& c, std::string& why) {
#ifdef _WIN32
    std::wstring wide = toPath(c.path).wstring();
    HMODULE h = c.inFolder ? LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                           : LoadLibraryW(wide.c_str());
    if (!h) {
        const DWORD code = GetLastError();
        why = c.path + ": " + loaderReason(code) + " (código " + std::to_string(code) + ")";
        return nullptr;
    }
    auto fn = reinterpret_cast<GetMasterInterface>(
        reinterpret_cast<void*>(GetProcAddress(h, "fb_get_master_interface")));
    if (!fn) {
        why = c.path + ": fb_get_master_interface ausente";
        FreeLibrary(h);
    }
    return fn;
#else
    void* h = dlopen(c.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        why = e ? e : c.path;
        return nullptr;
    }
    auto fn = reinterpret_cast<GetMasterInterface>(dlsym(h, "fb_get_master_interface"));
    if (!fn) {
        why = c.path + ": fb_get_master_interface ausente";
        dlclose(h);
    }
    return fn;
#endif
}

}  // namespace

FirebirdLibrary* LoadFirebirdLibrary(const ClientFolders& preferredFolders) {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_library) return g_library;

    std::vector<Candidate> candidates;
    const HostConventions host = HostConventions::Native();
    // The folders come as the validation made them (trimmed); an empty one stands for none.
    for (const std::string& folder : preferredFolders) {
        if (folder.empty()) continue;
#ifdef _WIN32
        candidates.push_back({host.join(folder, "fbclient.dll"), true});
#else
        candidates.push_back({host.join(folder, "libfbclient.so.2"), true});
        candidates.push_back({host.join(folder, "libfbclient.so"), true});
#endif
    }
#ifdef _WIN32
    candidates.push_back({"fbclient.dll", false});
#else
    candidates.push_back({"libfbclient.so.2", false});
    candidates.push_back({"libfbclient.so", false});
#endif

    std::string reasons;
    for (const Candidate& c : candidates) {
        if (c.inFolder && !fileExists(c.path)) continue;
        // A file in a folder is someone else's: the loader would block on a FIFO there. On Windows
        // the check also holds the file in place until the loader has it; on POSIX the loader can
        // only be given the name, so a file swapped in between is met as the loader finds it.
        std::unique_ptr<RegularFile> checked;
        if (c.inFolder) {
            checked = std::make_unique<RegularFile>(c.path);
            if (!checked->ok()) {
                reasons += "\n" + checked->failure();
                continue;
            }
        }
        std::string why;
        GetMasterInterface fn = openCandidate(c, why);
        if (!fn) {
            reasons += "\n" + why;
            continue;
        }
        IMaster* master = fn();
        if (!master) {
            reasons += "\n" + c.path + ": fb_get_master_interface falhou";
            continue;
        }
        auto* lib = new FirebirdLibrary;
        lib->master = master;
        lib->util = master->getUtilInterface();
        lib->path = c.path;
        g_library = lib;
        return g_library;
    }
    // Where it was looked for, so that the user knows where to put it.
    std::string places;
    for (const std::string& folder : preferredFolders)
        if (!folder.empty()) places += (places.empty() ? "" : ", ") + folder;
    places += (places.empty() ? "" : " e ") + std::string("nas pastas do sistema");
    throw FirebirdError(std::string("Não foi possível carregar a biblioteca cliente do Firebird (") + kLibraryName +
                        "). Procurada em: " + places +
                        ". Verifique se ela está na pasta do Firebird 5.0, na pasta do programa ou instalada no sistema." +
                        (reasons.empty() ? std::string() : "\nErro:" + reasons));
}

}  // namespace bvd
