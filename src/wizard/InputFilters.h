#pragma once
// Character rules of the port and instance-name fields. They are applied to the whole field text
// on every change (typing, pasting, text set by the program or restored from the settings file),
// because both values end up in configuration files and on command lines.
#include <string>

namespace bvd {

// Only the digits 0-9 stay.
std::string FilterPortText(const std::string& text);
// A space becomes "_"; then only A-Z, a-z, 0-9 and "_" stay (UTF-8 input: every non-ASCII byte
// goes, so an accented letter disappears whole).
std::string FilterInstanceName(const std::string& text);

}  // namespace bvd
