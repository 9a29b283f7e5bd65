#pragma once
// Folders this process made itself in a shared place (the conversion's work folder under the
// temporary folder). Anyone may put a link, a file or a folder of their own under a name we would
// take, so such a folder is created only under a free name, remembered by its identity, and
// deleted only while it is still that very folder, without following any link inside it.
#include <string>

namespace bvd {

enum class OwnFolderResult { Created, Taken, Failed };

// Creates exactly `folder` (its parent must exist), private to the current user, only when nothing
// at all holds that name; Taken when anything does (a folder, a file, a link, even a dangling one).
OwnFolderResult createOwnFolder(const std::string& folder);

// Whether `folder` is still the folder createOwnFolder made: not a link or reparse point, the same
// file-system object, and on POSIX owned by the current user and not writable by others.
bool isOwnFolder(const std::string& folder);

// Deletes `folder` with everything in it when isOwnFolder; links and reparse points inside are
// removed themselves, never followed. Anything else is left alone. Never throws.
void removeOwnFolder(const std::string& folder);

}  // namespace bvd
