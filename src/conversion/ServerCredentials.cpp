/*
 * Finds, reads and parses the INI file that holds the server accounts' passwords. DefaultPath
 * picks the file, Load checks it and hands its bytes to Parse, and Parse fills a map that has and
 * password then search. User names are trimmed and upper-cased both when stored and when looked
 * up, so the two sides must keep using the same normalisation. Parse accepts a file with missing
 * accounts; the error comes only when password is asked for one.
 */
#include "conversion/ServerCredentials.h"

#include "common/Files.h"
#include "common/Text.h"

#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace bvd {

const char* const ServerCredentials::FileName = "BvdInstFB_50_credentials.ini";
const char* const ServerCredentials::Section = "ServerCredentials";

const std::vector<std::string>& ServerCredentials::UserNames() {
    static const std::vector<std::string> names{"SYSDBA", "BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"};
    return names;
}

// The accounts that ServerUsers.cpp creates. SYSDBA is left out because it is the login that
// creates them; a name added here belongs in UserNames too.
const std::vector<std::string>& ServerCredentials::ApplicationAccounts() {
    static const std::vector<std::string> names{"BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"};
    return names;
}

std::string ServerCredentials::DefaultPath(const std::string& programFolder) {
    // A blank variable counts as unset; any other value replaces the whole path, file name
    // included.
    std::string fromEnv = getEnv("BVDINST_CREDENTIALS");
    if (!trim(fromEnv).empty()) return fromEnv;
    std::string folder = programFolder;
    // Either slash is accepted as an ending on both platforms. An empty folder gets no separator,
    // which leaves the bare file name, relative to the current folder.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
#ifdef _WIN32
        folder += '\\';
#else
        folder += '/';
#endif
    }
    return folder + FileName;
}

ServerCredentials ServerCredentials::Load(const std::string& path) {
    if (!fileExists(path)) {
        throw std::runtime_error("Arquivo de credenciais do servidor não encontrado: " + path);
    }
#ifndef _WIN32
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("Não foi possível ler o arquivo de credenciais do servidor: " + path);
    }
    // Anyone who can change the file chooses the passwords of the accounts we create.
    if (info.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) {
        // Mode 0640 is refused for its group read bit; 0600 passes.
        throw std::runtime_error("O arquivo de credenciais do servidor pode ser lido ou alterado por outros "
                                 "usuários: " + path +
                                 "\nRestrinja o acesso somente ao proprietário (chmod 600) e tente novamente.");
    }
#endif
    std::string bytes;
    try {
        bytes = readFileBytes(path);
    } catch (const std::exception&) {
        throw std::runtime_error("Não foi possível ler o arquivo de credenciais do servidor: " + path);
    }
    return Parse(bytes, path);
}

ServerCredentials ServerCredentials::Parse(const std::string& text, const std::string& origin) {
    ServerCredentials result;
    result.origin_ = origin;
    // A byte order mark has to go, or the first line would not begin with '[' and its section
    // would be missed. Without one, text that is not valid UTF-8 is read as Windows-1252.
    std::string body = text;
    if (startsWith(body, "\xEF\xBB\xBF")) body.erase(0, 3);
    else if (!isValidUtf8(body)) body = cp1252ToUtf8(body);

    bool inSection = false;
    for (const std::string& raw : splitLines(body)) {
        std::string line = trim(raw);
        // Only a leading ';' or '#' makes a comment, so a password may contain either.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            std::string name = line.back() == ']' ? line.substr(1, line.size() - 2) : line.substr(1);
            inSection = sameChoice(name, Section);
            continue;
        }
        if (!inSection) continue;
        // The first '=' splits the line, so "SYSDBA=a=b" gives the password "a=b".
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = upperAZ(trim(line.substr(0, eq)));
        std::string value = trim(line.substr(eq + 1));
        // The last line for a user wins, even when its value is empty.
        if (!key.empty()) result.passwords_[key] = value;
    }
    return result;
}

bool ServerCredentials::has(const std::string& user) const {
    auto it = passwords_.find(upperAZ(trim(user)));
    return it != passwords_.end() && !it->second.empty();
}

// An empty password counts as undefined, as in has. The reference points into this object's map
// and must not outlive it.
const std::string& ServerCredentials::password(const std::string& user) const {
    auto it = passwords_.find(upperAZ(trim(user)));
    if (it == passwords_.end() || it->second.empty()) {
        throw std::runtime_error("A senha do usuário " + trim(user) +
                                 " não está definida no arquivo de credenciais do servidor: " + origin_);
    }
    return it->second;
}

}  // namespace bvd
