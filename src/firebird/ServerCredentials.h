#pragma once
// The Firebird accounts the program uses (SYSDBA and the five application accounts) with their
// passwords, supplied with the program as a private INI file:
//
//   [ServerCredentials]
//   SYSDBA=...
//   BVQKOLT8=...
//
// Its path is BVDINST_CREDENTIALS when set, else "BvdInstFB_50_credentials.ini" in the program
// folder. A file that others may read or change is refused: on POSIX one open to group or others
// or owned by anyone but the running user or root, on Windows one whose access list lets anyone
// but its owner, Administrators and SYSTEM read or change it. Passwords are
// handed to the Firebird client only: they never appear in a message, a log or a generated file.
#include <map>
#include <string>
#include <vector>

namespace bvd {

// One entry of a Windows access list, as the system gives it.
struct AccessEntry {
    bool allow = true;         // an allowing entry, else a denying one
    std::string trustee;       // SID in text form, e.g. "S-1-5-18"
    unsigned long mask = 0;    // access rights
    bool inheritOnly = false;  // applies only to what is created under a folder
};

// Whether a file's access list lets someone other than its owner, Administrators and SYSTEM read
// or change it. `hasList` false: the file has no access list at all, which lets everyone in.
bool AccessListOpenToOthers(bool hasList, const std::vector<AccessEntry>& entries, const std::string& ownerSid);

class ServerCredentials {
public:
    static const char* const FileName;  // "BvdInstFB_50_credentials.ini"
    static const char* const Section;   // "ServerCredentials"

    // SYSDBA, BVQKOLT8, BVQZUD, BVQMEK, BVQJYD, BVQANEXOS
    static const std::vector<std::string>& UserNames();
    // The five application accounts in the order they are created on a new server.
    static const std::vector<std::string>& ApplicationAccounts();

    // BVDINST_CREDENTIALS, else programFolder (with or without its separator) + FileName.
    static std::string DefaultPath(const std::string& programFolder);

    // Reads the file; throws std::runtime_error (Portuguese text) when it is missing, unreadable
    // or open to others (see above).
    static ServerCredentials Load(const std::string& path);
    // From INI text (no file checks); `origin` names the source in error messages.
    static ServerCredentials Parse(const std::string& text, const std::string& origin);

    // Password of `user` (case-insensitive); throws std::runtime_error when it is not defined.
    const std::string& password(const std::string& user) const;
    bool has(const std::string& user) const;
    const std::string& origin() const { return origin_; }

private:
    std::map<std::string, std::string> passwords_;  // upper-case user name -> password
    std::string origin_;
};

}  // namespace bvd
