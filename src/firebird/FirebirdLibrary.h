#pragma once
// Loading of the client library (fbclient) with its platform code, for the client's own files.
#include <firebird/Interface.h>

#include <string>

#include "firebird/FirebirdClient.h"

namespace bvd {

class FirebirdLibrary {
public:
    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    std::string path;
};

// The process's client library, loaded on the first call from the first of `preferredFolders`
// that holds one, else through the system's search; later calls return the same. Throws
// FirebirdError naming where it was looked for.
FirebirdLibrary* LoadFirebirdLibrary(const ClientFolders& preferredFolders);

}  // namespace bvd
