// firebird.conf reading and editing on any file content (ANSI, UTF-8 or UTF-16 with a mark, odd
// lengths, stray line breaks): nothing throws where it must not, an edit of an absent key keeps
// every byte but the line ends, an edited key is what the server reads, and whatever the
// calculator's proposal holds, the file written runs the fixed settings, the port the wizard asked
// for and the architecture, each on one active line, keeps the proposal's other settings as
// written and begins with no byte-order mark.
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

// What the wizard puts in force whatever the proposal holds.
const std::pair<const char*, const char*> kFixed[] = {
    {"AuthServer", "Legacy_Auth, Srp, Win_Sspi"}, {"AuthClient", "Legacy_Auth, Srp, Win_Sspi"},
    {"UserManager", "Legacy_UserManager"},        {"DataTypeCompatibility", "2.5"},
    {"WireCrypt", "Disabled"},
};

bool fixedOrPort(const std::string& key) {
    for (const auto& [fixed, value] : kFixed)
        if (bvd::sameChoice(key, fixed)) return true;
    return bvd::sameChoice(key, "RemoteServicePort");
}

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

    // An absent key (no line's key holds a "#", commented or not): the file is rewritten with every
    // byte but the line ends, then stays as is.
    bvd::ReplaceConfLine(host, file, "Chave#Ausente", "Chave#Ausente = 1");
    const std::string once = bvd::readFileBytes(file);
    check(withoutLineEnds(once) == withoutLineEnds(content), "a rewrite keeps every byte");
    bvd::ReplaceConfLine(host, file, "Chave#Ausente", "Chave#Ausente = 1");
    check(bvd::readFileBytes(file) == once, "a second rewrite changes nothing");
    check(bvd::ReadConfValue(file, key) == before, "a rewrite keeps the values");

    // A key with an active line: the line written is the one the server reads.
    int activeLine = 0;
    bvd::ServerConfValue(file, key, &activeLine);
    bvd::ReplaceConfLine(host, file, key, key + " = 4242");
    if (activeLine > 0) check(bvd::ServerConfValue(file, key) == "4242", "an edited key is the one in force");

    // The calculator's proposal (text of the page, so valid UTF-8): the lines of the input.
    if (!bvd::isValidUtf8(content)) return 0;
    const std::vector<std::string> proposal = bvd::splitLines(content);
    std::string failure;
    check(bvd::ApplyCalculatorFirebirdConf(host, folder, proposal, true, "Classic", true, 3555, &failure),
          "firebird.conf written and read back as asked");
    if (!bvd::trim(bvd::joinLines(proposal, "\r\n")).empty()) {
        const std::string written = bvd::readFileBytes(file);
        for (const char* mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
            check(!bvd::startsWith(written, mark), "a proposal never makes a byte-order mark");
        std::vector<std::string> lines = bvd::splitLines(written);
        for (auto& l : lines)
            while (!l.empty() && l.back() == '\r') l.pop_back();
        auto activeLines = [&](const std::string& k) {
            int n = 0;
            for (const auto& l : lines) n += bvd::sameChoice(bvd::ConfLineKey(l), k) ? 1 : 0;
            return n;
        };
        for (const auto& [k, value] : kFixed) {
            check(bvd::ServerConfValue(file, k) == value, "a fixed setting is in force");
            check(activeLines(k) == 1, "a fixed setting stands on one active line");
        }
        check(bvd::ServerConfValue(file, "RemoteServicePort") == "3555", "the wizard's port is in force");
        check(activeLines("RemoteServicePort") == 1, "the port stands on one active line");
        bool namesMode = false;
        for (std::string line : proposal) {
            const std::string k = bvd::ConfLineKey(line);
            namesMode = namesMode || bvd::sameChoice(k, "ServerMode");
            if (k.empty() || fixedOrPort(k)) continue;
            while (!line.empty() && line.back() == '\r') line.pop_back();
            if (host.ansiCrLfText) line = bvd::utf8ToCp1252(line);
            bool kept = false;
            for (const auto& l : lines) kept = kept || l == line;
            check(kept, "a setting of the proposal that is not a fixed one is kept as written");
        }
        if (!namesMode) check(bvd::ServerConfValue(file, "ServerMode") == "Classic", "the architecture is in force");
    }
    check(bvd::ApplyCalculatorDatabasesConf(host, folder, proposal), "databases.conf written");
    return 0;
}
