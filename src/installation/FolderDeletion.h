#pragma once
// Deleting an installation folder while keeping the databases in it, and the texts of what could
// not be deleted.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bvd {

// Deletes a folder with everything under it, as far as possible, and gives the database and
// backup files (.FDB, .FBK, .GDB, .NBK in any case) it kept where they were. Files that cannot be
// deleted (in use, denied) stay too, and so do the folders that hold them, without an exception;
// each goes to *notDeleted as "<path>: <system's reason>" when it is given (the uninstallation
// then fails, naming them). Symbolic links are removed, never followed. Throws std::runtime_error
// when the folder does not exist or the path is not valid.
std::vector<std::string> DeleteInstallationFolder(const std::string& folder,
                                                  std::vector<std::string>* notDeleted = nullptr);

// The system's text of a file-system error, with its number.
std::string ErrorCodeText(const std::error_code& ec);
// "<path>: <system's text>" for an item that could not be deleted.
std::string NotDeletedText(const std::filesystem::path& p, const std::error_code& ec);

}  // namespace bvd
