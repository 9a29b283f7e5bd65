#pragma once
// Makes a test's credentials file private the way its owner would: mode 600 on POSIX; on Windows an
// access list of its own (inheritance cut) that lets only the running user in. everyoneReads adds
// read access for everyone (mode 644).
#include <stdexcept>
#include <string>

#include "common/Files.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace bvdtest {

inline void makePrivate(const std::string& path, bool everyoneReads = false) {
#ifdef _WIN32
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) throw std::runtime_error("token");
    alignas(TOKEN_USER) char buffer[256];
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!got) throw std::runtime_error("token user");
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    EXPLICIT_ACCESSW entries[2] = {access, access};
    entries[1].grfAccessPermissions = GENERIC_READ;
    entries[1].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    entries[1].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[1].Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
    PACL acl = nullptr;
    if (SetEntriesInAclW(everyoneReads ? 2 : 1, entries, nullptr, &acl) != ERROR_SUCCESS)
        throw std::runtime_error("acl");
    std::wstring wide = bvd::widenUtf8(path);
    const DWORD r = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (r != ERROR_SUCCESS) throw std::runtime_error("SetNamedSecurityInfo: " + std::to_string(r));
#else
    if (::chmod(path.c_str(), everyoneReads ? 0644 : 0600) != 0) throw std::runtime_error("chmod " + path);
#endif
}

}  // namespace bvdtest
