/*
 * Finds, checks and reads the INI file that holds the Firebird passwords, then answers lookups by
 * user name. Load opens the file once, judges access on that open file, reads it through the same
 * object and hands the text to Parse, which fills a map keyed by upper-case name. On Windows the
 * access list is first copied into plain AccessEntry values, so the decision in
 * AccessListOpenToOthers needs no system call. Failures leave Load and password as exceptions
 * whose text names the file.
 */
#include "firebird/ServerCredentials.h"

#include "common/Files.h"
#include "common/IniText.h"
#include "common/Text.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace bvd {

const char* const ServerCredentials::FileName = "BvdInstFB_50_credentials.ini";
const char* const ServerCredentials::Section = "ServerCredentials";

const std::vector<std::string>& ServerCredentials::UserNames() {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const std::vector<std::string> names{"SYSDBA", "BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"};
    return names;
}

const std::vector<std::string>& ServerCredentials::ApplicationAccounts() {
    // SYSDBA is left out: addMissingUsers walks this list to create accounts and logs in as SYSDBA
    // to do so.
    static const std::vector<std::string> names{"BVQKOLT8", "BVQZUD", "BVQMEK", "BVQJYD", "BVQANEXOS"};
    return names;
}

std::string ServerCredentials::DefaultPath(const std::string& programFolder) {
    std::string fromEnv = getEnv("BVDINST_CREDENTIALS");
    // A value of blanks counts as unset, but one that is used is returned untrimmed.
    if (!trim(fromEnv).empty()) return fromEnv;
    std::string folder = programFolder;
    // Either separator is accepted on both platforms. An empty folder gets none, which leaves the
    // bare file name, relative to the current directory, instead of a path at the root.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
#ifdef _WIN32
        folder += '\\';
#else
        folder += '/';
#endif
    }
    return folder + FileName;
}

bool AccessListOpenToOthers(bool hasList, const std::vector<AccessEntry>& entries, const std::string& ownerSid) {
    // No list differs from an empty one: an empty list grants nothing, passes the loop without a
    // hit and gives false.
    if (!hasList) return true;
    // Reading the data, or rights that let their holder give himself any right.
    const unsigned long kReadOrChange = 0x0001 /* FILE_READ_DATA */ | 0x0002 /* FILE_WRITE_DATA */ |
                                        0x0004 /* FILE_APPEND_DATA */ | 0x00040000 /* WRITE_DAC */ |
                                        0x00080000 /* WRITE_OWNER */ | 0x10000000 /* GENERIC_ALL */ |
                                        0x40000000 /* GENERIC_WRITE */ | 0x80000000 /* GENERIC_READ */;
    // One entry is enough to decide. For example, an allowing entry for S-1-1-0 with mask
    // 0x00120089 shares bit 0x0001 with kReadOrChange and gives true, while mask 0x00100000 shares
    // none and is skipped.
    for (const AccessEntry& e : entries) {
        // Denying entries are not weighed: an allowing one to another trustee is enough to refuse.
        if (!e.allow || e.inheritOnly || !(e.mask & kReadOrChange)) continue;
        const std::string& t = e.trustee;
        const bool trusted = t == ownerSid || t == "S-1-5-32-544" /* Administrators */ ||
                             t == "S-1-5-18" /* SYSTEM */ || t == "S-1-3-4" /* OWNER RIGHTS */;
        if (!trusted) return true;
    }
    return false;
}

namespace {

#ifdef _WIN32
std::string sidText(PSID sid) {
    LPSTR text = nullptr;
    // A null or unconvertible SID gives an empty string. The system allocates the text, so it is
    // copied before LocalFree releases it.
    if (!sid || !ConvertSidToStringSidA(sid, &text)) return {};
    std::string out(text);
    LocalFree(text);
    return out;
}

// The access list of the open file, judged by AccessListOpenToOthers; false when it cannot be read.
bool readAccessList(HANDLE file, bool& openToOthers) {
    // owner and dacl will point into the block returned as sd, so both must be used up before that
    // block is freed at the end; only sd is freed.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    std::vector<AccessEntry> entries;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        AccessEntry e;
        e.inheritOnly = header->AceFlags & INHERIT_ONLY_ACE;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            e.mask = a->Mask;
            // SidStart is the first field of a SID stored in place at the end of the entry, so its
            // address serves as the SID pointer.
            e.trustee = sidText(&a->SidStart);
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* d = static_cast<ACCESS_DENIED_ACE*>(ace);
            e.allow = false;
            e.mask = d->Mask;
            e.trustee = sidText(&d->SidStart);
        } else {
            // Any other kind is taken as letting someone in.
            e.mask = 0xFFFFFFFF;
        }
        entries.push_back(e);
    }
    openToOthers = AccessListOpenToOthers(dacl != nullptr, entries, sidText(owner));
    LocalFree(sd);
    return true;
}
#endif

}  // namespace

// Access is checked before any content is read, and each kind of refusal has its own text with the
// remedy for the platform.
ServerCredentials ServerCredentials::Load(const std::string& path) {
    if (!fileExists(path)) {
        throw std::runtime_error("Arquivo de credenciais do servidor não encontrado: " + path);
    }
    const std::string unreadable = "Não foi possível ler o arquivo de credenciais do servidor: " + path;
    // Judged on the file that is read, not on the name: it cannot be swapped in between.
    RegularFile file(path);
    if (!file.ok()) throw std::runtime_error(unreadable);
    // Anyone who can change the file chooses the passwords of the accounts we create.
    const std::string openToOthers = "O arquivo de credenciais do servidor pode ser lido ou alterado por outros "
                                     "usuários: " + path;
#ifdef _WIN32
    bool open = true;
    if (!readAccessList(file.handle(), open)) throw std::runtime_error(unreadable);
    if (open)
        throw std::runtime_error(openToOthers +
                                 "\nNas propriedades do arquivo (Segurança), deixe acesso somente ao proprietário, "
                                 "a Administradores e a SYSTEM e tente novamente.");
#else
    // Mode 0640 has the group read bit and is refused; 0600 has none of the four bits and passes.
    if (file.mode() & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) {
        throw std::runtime_error(openToOthers +
                                 "\nRestrinja o acesso somente ao proprietário (chmod 600) e tente novamente.");
    }
    // The mode alone does not settle it: a 0600 file of another account passes the test above, yet
    // its owner can still read and change it.
    if (!file.ownedBy(FileOwner::UserOrRoot)) {
        throw std::runtime_error("O arquivo de credenciais do servidor pertence a outro usuário: " + path +
                                 "\nTorne proprietário o usuário que executa o programa ou o root (chown) e tente "
                                 "novamente.");
    }
#endif
    std::string bytes;
    try {
        bytes = file.readAll();
    } catch (const std::exception&) {
        // The cause is replaced by the same text as a failed open, so the user sees one message
        // for both.
        throw std::runtime_error(unreadable);
    }
    return Parse(bytes, path);
}

ServerCredentials ServerCredentials::Parse(const std::string& text, const std::string& origin) {
    ServerCredentials result;
    result.origin_ = origin;
    std::string body = text;
    // A byte order mark settles the encoding as UTF-8. Without one, text that is not valid UTF-8
    // is taken as Windows-1252: a lone byte 0xE9 followed by a letter is invalid UTF-8 and is
    // converted to "é".
    if (!StripUtf8Bom(body) && !isValidUtf8(body)) body = cp1252ToUtf8(body);
    // emplace does not overwrite: when two names differ only in case, such as sysdba and SYSDBA,
    // the first that IniSectionValues yields is kept.
    for (auto& [user, password] : IniSectionValues(body, Section)) result.passwords_.emplace(upperAZ(user), password);
    return result;
}

bool ServerCredentials::has(const std::string& user) const {
    auto it = passwords_.find(upperAZ(trim(user)));
    // An entry with an empty password counts as undefined, as in password(), so a true result
    // means password() will not throw for that user.
    return it != passwords_.end() && !it->second.empty();
}

const std::string& ServerCredentials::password(const std::string& user) const {
    auto it = passwords_.find(upperAZ(trim(user)));
    if (it == passwords_.end() || it->second.empty()) {
        throw std::runtime_error("A senha do usuário " + trim(user) +
                                 " não está definida no arquivo de credenciais do servidor: " + origin_);
    }
    // The reference points into passwords_, so it must not outlive this object.
    return it->second;
}

}  // namespace bvd
