#pragma once
// The vendor's application databases, recognised by file name alone: the account that owns each
// one, whether its schema script number is checked before a conversion and whether its restore
// uses a fixed page size. Every function takes the file-name part of the database path as typed
// (MatchKnownDatabase does the trimming).
#include <string>
#include <vector>

namespace bvd {

class ServerCredentials;

// The 27 patterns, upper case; each "X" stands for one digit.
const std::vector<std::string>& KnownDatabaseNames();

// The pattern the file name matches, or "": upper-cased (A-Z), trimmed, every digit read as "X",
// every blank removed, then compared as a whole name.
std::string MatchKnownDatabase(const std::string& fileName);

// Owner account of the database: BVQKOLT8, BVQZUD, BVQMEK, BVQANEXOS or SYSDBA (also for names
// that match nothing).
std::string OwnerCredentials(const std::string& fileName);
// The same with the owner's password from `credentials` (throws when it is not defined there).
// Always true.
bool OwnerCredentials(const std::string& fileName, const ServerCredentials& credentials,
                      std::string& ownerUser, std::string& ownerPassword);

// 20511 for "KOLTXXXX.FDB", else -1.
int RecommendedScriptNumber(const std::string& fileName);
// "SELECT NROSCRIPT AS SCRIPTDB FROM VERSAO" for "KOLTXXXX.FDB", else "".
std::string ScriptNumberQuery(const std::string& fileName);
// Whether the restore carries RestorePageSizeOption: only "KOLTXXXX.FDB".
bool UsesFixedPageSize(const std::string& fileName);
// "-PAGE 16384" when UsesFixedPageSize, else "".
std::string RestorePageSizeOption(const std::string& fileName);

}  // namespace bvd
