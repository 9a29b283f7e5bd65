#pragma once
#include <cstdint>
#include <string>

namespace bvd {

// "major.minor.release.build" from the two 32-bit halves of a fixed file-version block.
std::string FormatFileVersion(uint32_t mostSignificant, uint32_t leastSignificant);
// The running executable's four-part file version: its version resource on Windows, the version
// compiled into the program elsewhere or when the resource cannot be read.
std::string GetFileVersionText();
// The windows' title: "Utilitário Versão <file version> - [ Firebird 5.0.1.1469 ]".
std::string WindowTitle();

}  // namespace bvd
