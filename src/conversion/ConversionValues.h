#pragma once
// The values a conversion runs on, made once at the page boundary (jobs/JobValidation.h checks
// the page's or the job file's texts and makes them). Everything below takes them as they are:
// folders trimmed and ending with the separator, ports as numbers (their text is made where a
// file, a command line or a log line needs it), the database path split once.
#include <string>

#include "common/HostConventions.h"

namespace bvd {

// The application database of a conversion, its path split once.
struct DatabasePath {
    std::string path;       // trimmed, as chosen
    std::string folder;     // everything up to the name, ending with the separator (or a drive's colon)
    std::string name;       // the file name without its extension
    std::string extension;  // after the last dot, without it; empty when the name has none

    // The file's name as it stands in the path (name, dot, extension).
    std::string fileName() const { return path.substr(folder.size()); }
};

// `path` (already trimmed) split at its last separator (or drive colon) and at the last dot of
// the file's name.
DatabasePath SplitDatabasePath(const HostConventions& host, const std::string& path);

struct ConversionJobValues {
    std::string oldFolder;  // Firebird 2.5 / 3.0 installation: trimmed, ends with the separator
    int oldPort = 0;        // 1-65535
    std::string newFolder;  // Firebird 5.0 installation: trimmed, ends with the separator
    int newPort = 0;        // 1-65535
    DatabasePath database;
};

}  // namespace bvd
