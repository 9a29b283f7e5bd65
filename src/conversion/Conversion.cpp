#include "conversion/Conversion.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/Files.h"
#include "common/Text.h"
#include "conversion/Catalogue.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace bvd {

namespace {

const char* const kScriptLogLocal = "Local / Caminho Físico do Banco de Dados";
const char* const kLogOK = "- OK";

std::string temporaryRoot(const HostConventions& host) {
    std::string t = host.temporaryFolder(getEnv("TEMP"), getEnv("TMPDIR"));
    if (t.empty() || !host.isSeparator(t.back())) t += host.separator;
    return t;
}

// On POSIX the temporary folder is shared with other users: the work folder must be ours and
// closed to others, or someone could swap the script between writing and running it.
void makePrivate([[maybe_unused]] const std::string& folder) {
#ifndef _WIN32
    std::error_code ec;
    fs::permissions(toPath(folder), fs::perms::owner_all, fs::perm_options::replace, ec);
#endif
}

void checkPrivate([[maybe_unused]] const std::string& folder) {
#ifndef _WIN32
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    struct stat st {};
    if (::lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw std::runtime_error("A pasta de trabalho da conversão \"" + folder +
                                 "\" não pertence ao usuário atual ou pode ser alterada por outros usuários. "
                                 "Verifique!");
#endif
}

// ISC_USER / ISC_PASSWORD exist only while the script runs, whatever happens.
class CredentialsInEnvironment {
public:
    CredentialsInEnvironment(const std::string& user, const std::string& password) {
        setEnv("ISC_USER", user);
        setEnv("ISC_PASSWORD", password);
    }
    ~CredentialsInEnvironment() {
        unsetEnv("ISC_USER");
        unsetEnv("ISC_PASSWORD");
    }
    CredentialsInEnvironment(const CredentialsInEnvironment&) = delete;
    CredentialsInEnvironment& operator=(const CredentialsInEnvironment&) = delete;
};

#ifdef _WIN32
// The folder's short (8.3) name: it has no blanks, which the batch file's marker lines need.
std::string shortFolderName(const std::string& folder) {
    if (folder.find(' ') == std::string::npos) return folder;
    std::wstring wide = widenUtf8(folder);
    DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0) return folder;
    std::wstring shortName(n, L'\0');
    n = GetShortPathNameW(wide.c_str(), shortName.data(), n);
    if (n == 0) return folder;
    shortName.resize(n);
    return narrowUtf8(shortName);
}
#endif

}  // namespace

std::string GetWorkFolder(const HostConventions& host, std::string& camPastaBat, bool noCreate) {
    const std::string temp = temporaryRoot(host);
    if (trim(camPastaBat).empty()) {
        for (int n = 0; n <= 500; ++n) {
            std::string candidate = temp + "FB25FB50_" + std::to_string(n) + host.separator;
            if (folderExists(candidate)) continue;
            camPastaBat = candidate;
            if (createFolders(candidate)) makePrivate(candidate);
            break;
        }
    }
    if (!noCreate && !trim(camPastaBat).empty() && !folderExists(camPastaBat)) {
        if (createFolders(camPastaBat)) makePrivate(camPastaBat);
    }
    return trim(camPastaBat);
}

void CleanWorkFolder(const HostConventions& host, std::string& camPastaBat) {
    try {
        std::string folder = trim(GetWorkFolder(host, camPastaBat, true));
        if (!folder.empty() && folderExists(folder)) {
            std::error_code ec;
            fs::remove_all(toPath(folder), ec);
        }
    } catch (...) {
    }
}

bool RunConversion(const HostConventions& host, std::string& camPastaBat, const ConversionFields& fields,
                   const std::string& user, const std::string& password, std::vector<std::string>& log,
                   const RunProgramFn& runProgram) {
    CleanWorkFolder(host, camPastaBat);

    log.push_back(kScriptLogLocal);
    if (!fileExists(trim(fields.camBD))) return false;

    log.push_back(kLogOK);
    log.push_back("Preparando Execução");
    std::string scriptPath;
    try {
        const std::string pageOption = RestorePageSizeOption(host.fileNamePart(fields.camBD));
        ScriptVariables vars = DeriveScriptVariables(host, fields, [](const std::string& f) { return folderExists(f); });
        const std::string work = GetWorkFolder(host, camPastaBat, false);
        std::string workInScript = work;
#ifdef _WIN32
        if (host.windows && !work.empty()) workInScript = shortFolderName(work);
#endif
        CheckScriptInputs(host, fields, vars, workInScript);
        checkPrivate(work);
        scriptPath = work + host.conversionScriptName;
        writeFileBytes(scriptPath, EncodeScript(host, BuildConversionScript(host, vars, pageOption, workInScript)));
#ifndef _WIN32
        fs::permissions(toPath(scriptPath), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                        fs::perm_options::replace);
#endif
    } catch (const std::exception& e) {
        log.push_back(std::string("- ERRO: ") + e.what());
        return false;
    }

    log.push_back(kLogOK);
    log.push_back("Existe Preparação");
    if (!fileExists(scriptPath)) return false;

    log.push_back(kLogOK);
    log.push_back("Executa Preparação");
    try {
        CredentialsInEnvironment credentials(trim(user), trim(password));
        runProgram(scriptPath, "");
    } catch (const std::exception& e) {
        log.push_back(std::string("- ERRO: ") + e.what());
        return false;
    }

    log.push_back(kLogOK);
    log.push_back("Retorno Execução");
    const std::string work = trim(camPastaBat);
    if (fileExists(work + "erro.txt")) return false;
    if (fileExists(work + "ok.txt")) {
        log.push_back(kLogOK);
        return true;
    }
    return false;
}

}  // namespace bvd
