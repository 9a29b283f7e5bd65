#pragma once
// firebird.conf / databases.conf: reading one key, replacing the line that sets a key, and writing
// the configuration calculator's proposals.
#include <string>
#include <vector>

#include "common/HostConventions.h"

namespace bvd {

// The port a server listens on when its firebird.conf sets none.
constexpr int kFirebirdDefaultPort = 3050;
// The port proposed for a new instance (a folder without firebird.conf yet).
constexpr int kNewInstancePort = 3555;

// The port of the server installed in `folder`: the RemoteServicePort of its firebird.conf, or
// kFirebirdDefaultPort when the file sets none (a value that is no port counts as none, it is
// never cut down to one). 0 when the folder is empty or has no firebird.conf.
int ReadServerPort(const HostConventions& host, const std::string& folder);

// Value of Key in a firebird.conf: the first active (not commented) line whose packed form
// (spaces removed, A-Z lowercased) contains "key=". The value loses its spaces and any trailing
// comment. Empty when the file or the key is missing. Never throws.
std::string ReadConfValue(const std::string& fileName, const std::string& key);

// Replaces the first line that sets Key (commented lines included) with Line; the old line is
// kept as a trailing comment except for RemoteServicePort. The file is always written back in the
// encoding it was read with. Throws std::runtime_error:
//   fileName + "\r\rOcorreram problemas!!!\rErro: " + what could not be done with which key and
//   file, and the likely cause + " " + the cause's own text
bool ReplaceConfLine(const HostConventions& host, const std::string& fileName, const std::string& key,
                     const std::string& line);

// Writes installFolder's firebird.conf from the calculator's proposal plus the fixed settings,
// the architecture (when the proposal names no server mode) and the port, as an unmarked ANSI file
// (led by an empty line should the proposal begin with the bytes of a mark). True without touching
// anything for an empty proposal; false when the old file cannot be deleted, with *failure (when
// given) saying so in Portuguese and the system's text after it. Throws std::runtime_error when
// the new file cannot be written.
bool ApplyCalculatorFirebirdConf(const HostConventions& host, const std::string& installFolder,
                                 const std::vector<std::string>& fbConf, bool archVisible,
                                 const std::string& arch, bool portVisible, const std::string& port,
                                 std::string* failure = nullptr);

// Replaces installFolder's databases.conf with the proposal's lines; same rules as above.
bool ApplyCalculatorDatabasesConf(const HostConventions& host, const std::string& installFolder,
                                  const std::vector<std::string>& dbConf, std::string* failure = nullptr);

}  // namespace bvd
