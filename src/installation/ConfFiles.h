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

// The key a firebird.conf line sets, as the server reads it: the text before its first "=",
// trimmed, once the comment (from the first "#" on) is cut off. Empty for a comment or a line
// without "=". Keys compare without regard to A-Z case.
std::string ConfLineKey(const std::string& line);

// The value the server runs with for Key: that of the last line whose ConfLineKey is Key, trimmed
// and without its comment. *lineNumber (when given) gets that line's number from 1, 0 when no line
// sets the key or the file cannot be read. Never throws.
std::string ServerConfValue(const std::string& fileName, const std::string& key, int* lineNumber = nullptr);

// Puts Line in the place of Key: the first line whose key is Key or that comments a setting of Key
// out ("#Key = ..."), the old line kept as a trailing comment except for RemoteServicePort; every
// other line of Key is commented out, so that Line is the one in force. Nothing changes when no line
// names Key. The file is always written back in the encoding it was read with. Throws
// std::runtime_error:
//   fileName + "\r\rOcorreram problemas!!!\rErro: " + what could not be done with which key and
//   file, and the likely cause + " " + the cause's own text
bool ReplaceConfLine(const HostConventions& host, const std::string& fileName, const std::string& key,
                     const std::string& line);

// Writes installFolder's firebird.conf from the calculator's proposal plus the fixed settings,
// the architecture (when the proposal sets no server mode) and the port (when not 0), as an unmarked ANSI file
// (led by an empty line should the proposal begin with the bytes of a mark). Each of them is put in
// place as ReplaceConfLine does; the proposal's other lines stay as written. True without touching
// anything for an empty proposal. False, with *failure (when given) saying why in Portuguese, when
// the old file cannot be deleted, or when the file written, read back as the server reads it
// (ServerConfValue), does not run the fixed settings, the port and the architecture asked for:
// "A configuração proposta impede a configuração obrigatória <key> (linha N)"; that file then stays.
// Throws std::runtime_error when the new file cannot be written or read back.
bool ApplyCalculatorFirebirdConf(const HostConventions& host, const std::string& installFolder,
                                 const std::vector<std::string>& fbConf, bool archVisible,
                                 const std::string& arch, bool portVisible, int port,
                                 std::string* failure = nullptr);

// Replaces installFolder's databases.conf with the proposal's lines; same rules as above.
bool ApplyCalculatorDatabasesConf(const HostConventions& host, const std::string& installFolder,
                                  const std::vector<std::string>& dbConf, std::string* failure = nullptr);

}  // namespace bvd
