#pragma once
// File-system access with UTF-8 path texts on both hosts (on Windows std::string paths would
// otherwise go through the ANSI code page).
#include <filesystem>
#include <string>

namespace bvd {

std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& p);

bool fileExists(const std::string& path);       // a regular file (or anything not a folder)
bool folderExists(const std::string& path);     // symbolic links followed
// Creates the folder with all missing parents; false on any error, never throws.
bool createFolders(const std::string& path);
// Whole file as bytes. Only a regular file is read (links to one followed); a FIFO, device or
// folder is refused without blocking. Throws std::runtime_error on failure.
std::string readFileBytes(const std::string& path);
// Creates or overwrites a regular file. A link at that name is refused, never followed, and so is
// anything else that is not a regular file. Throws std::runtime_error on failure.
void writeFileBytes(const std::string& path, const std::string& bytes);

// Environment variable, empty when undefined.
std::string getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Folder of the running executable, with its trailing separator.
std::string programFolder();

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the Windows wide-character calls.
std::wstring widenUtf8(const std::string& s);
std::string narrowUtf8(const std::wstring& w);
#endif

}  // namespace bvd
