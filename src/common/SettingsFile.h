#pragma once
// The wizard's saved settings: an INI text file of plain "key=value" lines under "[SECTION]"
// headers. Every read and write opens the file, works and releases it (write-through). Lines the
// program does not touch are kept as they are, but for carriage returns at their end, and so is the
// file's byte-order mark. A file owned by another user (POSIX) is neither read nor replaced. No
// operation throws: a read that fails gives "", a write that fails gives false.
#include <string>

#include "common/HostConventions.h"

namespace bvd {

// "BvdInstFB_50.ini" in the user's temporary folder (HostConventions::temporaryFolder); empty when
// no temporary folder is known.
std::string SettingsFilePath(const HostConventions& host, const std::string& tempValue,
                             const std::string& tmpdirValue, const std::string& runtimeDirValue);
// The same from this process's environment.
std::string SettingsFilePath(const HostConventions& host);

class SettingsFile {
public:
    // newline: used when the file is created; an existing file keeps its own line breaks.
    SettingsFile(std::string path, std::string newline);

    // Value of key in the first section of that name, trimmed; sections and keys match without
    // regard to A-Z case.
    std::string read(const std::string& section, const std::string& key) const;
    // Sets key in section to value (trimmed; line breaks and other control characters removed so a
    // value cannot add lines). Creates the file and the section when needed.
    bool write(const std::string& section, const std::string& key, const std::string& value) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string newline_;
};

}  // namespace bvd
