#pragma once
// The one reading of INI text in the program (the wizard's remembered settings, the settings and
// the server credentials supplied with the program): "key=value" lines under "[section]" headers,
// sections and keys without regard to A-Z case, ';' and '#' comments, values trimmed. Only the
// first section of a name counts (the one a write changes); the first definition of a key in it
// wins.
#include <string>
#include <utility>
#include <vector>

namespace bvd {

// The section name of a "[name]" line (trimmed), or false when the line is no header.
bool IniSectionHeader(const std::string& line, std::string& name);

// True when the line defines `key`; its trimmed value goes to *value when given.
bool IniKeyLine(const std::string& line, const std::string& key, std::string* value);

// Value of key in the first section of that name, trimmed; empty when absent. The text comes
// without its byte-order mark (a second mark is text of the first line).
std::string IniValue(const std::string& text, const std::string& section, const std::string& key);

// Every key of the first section of that name with its value, in file order, each key once (its
// first definition); keys trimmed, as written.
std::vector<std::pair<std::string, std::string>> IniSectionValues(const std::string& text, const std::string& section);

// Removes a UTF-8 byte-order mark from the start of text; true when there was one.
bool StripUtf8Bom(std::string& text);

}  // namespace bvd
