// firebird.conf reading and editing on any file content (ANSI, UTF-8 or UTF-16 with a mark, odd
// lengths, stray line breaks): nothing throws where it must not, an edit of an absent key keeps
// every byte but the line ends, an edited key reads back, and the calculator's proposal always
// ends with the port the wizard asked for and the fixed settings, architecture included, it does
// not name, in a file that begins with no byte-order mark whatever the proposal's first characters.
//
// Input: first byte picks the key and the host rules; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/Files.h"
#include "common/HostConventions.h"
#include "common/Text.h"
#include "installation/ConfFiles.h"

using bvdfuzz::check;

namespace {

const char* const kKeys[] = {"RemoteServicePort", "ServerMode", "AuthServer", "WireCrypt", "DefaultDbCachePages",
                             "a", "remoteserviceport"};

// What the wizard puts in force when the proposal does not name the key.
const std::pair<const char*, const char*> kInForce[] = {
    {"AuthServer", "Legacy_Auth,Srp,Win_Sspi"}, {"AuthClient", "Legacy_Auth,Srp,Win_Sspi"},
    {"UserManager", "Legacy_UserManager"},      {"DataTypeCompatibility", "2.5"},
    {"WireCrypt", "Disabled"},                  {"ServerMode", "Classic"},
};

// The file without its line ends: CR and LF bytes, or CR and LF units in UTF-16 (half a unit at
// the end kept).
std::string withoutLineEnds(const std::string& bytes) {
    const bool le = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool be = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    std::string out;
    if (!le && !be) {
        for (char c : bytes)
            if (c != '\r' && c != '\n') out += c;
        return out;
    }
    out = bytes.substr(0, 2);
    size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
        const char hi = be ? bytes[i] : bytes[i + 1], lo = be ? bytes[i + 1] : bytes[i];
        if (hi == '\0' && (lo == '\r' || lo == '\n')) continue;
        out += bytes.substr(i, 2);
    }
    return out + bytes.substr(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string key = kKeys[data[0] % (sizeof kKeys / sizeof kKeys[0])];
    const bvd::HostConventions host = data[0] & 0x80 ? bvd::HostConventions::Windows() : bvd::HostConventions::Posix();
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string folder = bvdfuzz::workFolder().string() + "/";
    const std::string file = folder + "firebird.conf";
    bvd::writeFileBytes(file, content);

    const std::string before = bvd::ReadConfValue(file, key);
    check(before.find(' ') == std::string::npos, "values come without spaces");

    // An absent key (one with an inner space never matches a line, whose spaces are removed): the
    // file is rewritten with every byte but the line ends, then stays as is.
    bvd::ReplaceConfLine(host, file, "Chave Ausente", "Chave Ausente = 1");
    const std::string once = bvd::readFileBytes(file);
    check(withoutLineEnds(once) == withoutLineEnds(content), "a rewrite keeps every byte");
    bvd::ReplaceConfLine(host, file, "Chave Ausente", "Chave Ausente = 1");
    check(bvd::readFileBytes(file) == once, "a second rewrite changes nothing");
    check(bvd::ReadConfValue(file, key) == before, "a rewrite keeps the values");

    // A key with an active line reads back as the value written.
    bvd::ReplaceConfLine(host, file, key, key + " = 4242");
    if (!before.empty()) check(bvd::ReadConfValue(file, key) == "4242", "an edited key reads back");

    // The calculator's proposal (text of the page, so valid UTF-8): the lines of the input; the
    // port of the wizard wins.
    if (!bvd::isValidUtf8(content)) return 0;
    const std::vector<std::string> proposal = bvd::splitLines(content);
    check(bvd::ApplyCalculatorFirebirdConf(host, folder, proposal, true, "Classic", true, "3555"),
          "firebird.conf written");
    if (!bvd::trim(bvd::joinLines(proposal, "\r\n")).empty()) {
        check(bvd::ReadConfValue(file, "RemoteServicePort") == "3555", "the wizard's port is the one in force");
        const std::string written = bvd::readFileBytes(file);
        for (const char* mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
            check(!bvd::startsWith(written, mark), "a proposal never makes a byte-order mark");
        const std::string named = bvd::lowerAZ(bvd::removeChar(bvd::joinLines(proposal, "\r\n"), ' '));
        for (const auto& [key, value] : kInForce)
            if (named.find(bvd::lowerAZ(key) + "=") == std::string::npos)
                check(bvd::ReadConfValue(file, key) == value, "what the proposal does not name is in force");
    }
    check(bvd::ApplyCalculatorDatabasesConf(host, folder, proposal), "databases.conf written");
    return 0;
}
