#include "installation/ConfFiles.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/Files.h"
#include "common/Text.h"

namespace bvd {

namespace {

std::string packedLower(const std::string& line) { return lowerAZ(removeChar(line, ' ')); }

bool setsKey(const std::string& line, const std::string& lowerKeyEq) {
    return packedLower(line).find(lowerKeyEq) != std::string::npos;
}

std::string keyPattern(const std::string& key) { return lowerAZ(trim(key)) + "="; }

enum class Encoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

const std::string kUtf8Bom = "\xEF\xBB\xBF";
const std::string kUtf16LeBom = "\xFF\xFE";
const std::string kUtf16BeBom = "\xFE\xFF";

Encoding detectEncoding(const std::string& bytes) {
    if (startsWith(bytes, kUtf8Bom)) return Encoding::Utf8Bom;
    if (startsWith(bytes, kUtf16LeBom)) return Encoding::Utf16Le;
    if (startsWith(bytes, kUtf16BeBom)) return Encoding::Utf16Be;
    return Encoding::Ansi;
}

// Lines of the file as bytes of the "working" text: UTF-16 is decoded to UTF-8, every other
// encoding stays as the file holds it, so lines we do not touch are written back byte for byte.
std::vector<std::string> decodeLines(const std::string& bytes, Encoding enc) {
    switch (enc) {
        case Encoding::Utf8Bom: return splitLines(bytes.substr(kUtf8Bom.size()));
        case Encoding::Utf16Le: return splitLines(utf16ToUtf8(bytes.substr(2), false));
        case Encoding::Utf16Be: return splitLines(utf16ToUtf8(bytes.substr(2), true));
        case Encoding::Ansi: break;
    }
    return splitLines(bytes);
}

std::string encodeText(const std::string& text, Encoding enc) {
    switch (enc) {
        case Encoding::Utf8Bom: return kUtf8Bom + text;
        case Encoding::Utf16Le: return kUtf16LeBom + utf8ToUtf16(text, false);
        case Encoding::Utf16Be: return kUtf16BeBom + utf8ToUtf16(text, true);
        case Encoding::Ansi: break;
    }
    return text;
}

// A UTF-8 text in the form the lines of an unmarked file hold: the host's ANSI code page.
std::string toAnsi(const HostConventions& host, const std::string& utf8) {
    return host.ansiCrLfText ? utf8ToCp1252(utf8) : utf8;
}

// Deletes a file (never a folder). False when it cannot be deleted, e.g. a read-only file on
// Windows or a folder without write access on POSIX.
bool deleteFile(const std::string& path) {
#ifdef _WIN32
    return DeleteFileW(toPath(path).c_str()) != 0;
#else
    return ::unlink(path.c_str()) == 0;
#endif
}

bool entryExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(toPath(path), ec));
}

// Writes lines as a fresh unmarked file in the host's ANSI rule with the host's line ends.
void saveAnsiLines(const HostConventions& host, const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += toAnsi(host, l) + host.newline();
    writeFileBytes(path, text);
}

// Deletes an existing target, then writes the lines. False (nothing written) when the delete fails.
bool replaceWholeFile(const HostConventions& host, const std::string& target, const std::vector<std::string>& lines) {
    if (entryExists(target) && !deleteFile(target)) return false;
    saveAnsiLines(host, target, lines);
    return true;
}

bool emptyProposal(const std::vector<std::string>& lines) {
    return lines.empty() || trim(joinLines(lines, "\r\n")).empty();
}

struct FixedSetting { const char* key; const char* line; };
const FixedSetting kFixedSettings[] = {
    {"AuthServer", "AuthServer = Legacy_Auth, Srp, Win_Sspi"},
    {"AuthClient", "AuthClient = Legacy_Auth, Srp, Win_Sspi"},
    {"UserManager", "UserManager = Legacy_UserManager"},
    {"DataTypeCompatibility", "DataTypeCompatibility = 2.5"},
    {"WireCrypt", "WireCrypt = Disabled"},
};

}  // namespace

std::string ReadConfValue(const std::string& fileName, const std::string& key) {
    try {
        std::string bytes = readFileBytes(trim(fileName));
        Encoding enc = detectEncoding(bytes);
        std::vector<std::string> lines = decodeLines(bytes, enc);
        const std::string pattern = keyPattern(key);
        for (const std::string& raw : lines) {
            if (!setsKey(raw, pattern)) continue;
            // A comment indented by a tab is still a comment (not an empty value that ends the search).
            const std::string packed = trim(removeChar(raw, ' '));
            if (startsWith(packed, "#")) continue;
            size_t eq = packed.find('=');
            size_t hash = packed.find('#');
            std::string value;
            if (hash != std::string::npos)
                value = hash > eq ? packed.substr(eq + 1, hash - eq - 1) : std::string();
            else
                value = packed.substr(eq + 1);
            value = trim(value);
#ifdef _WIN32
            // Without a mark the file is in the ANSI code page; the core speaks UTF-8.
            if (enc == Encoding::Ansi) value = cp1252ToUtf8(value);
#endif
            return value;
        }
    } catch (...) {
    }
    return {};
}

bool ReplaceConfLine(const HostConventions& host, const std::string& fileName, const std::string& key,
                     const std::string& line) {
    try {
        const std::string path = trim(fileName);
        const std::string bytes = readFileBytes(path);
        const Encoding enc = detectEncoding(bytes);
        std::vector<std::string> lines = decodeLines(bytes, enc);
        const std::string pattern = keyPattern(key);
        // UTF-16 files are worked on as UTF-8; every other file in its own bytes.
        auto inFileText = [&](const std::string& utf8) { return enc == Encoding::Ansi ? toAnsi(host, utf8) : utf8; };
        for (std::string& old : lines) {
            if (!setsKey(old, pattern)) continue;
            if (setsKey(old, "remoteserviceport="))
                old = inFileText(trim(line));
            else
                old = inFileText(trim(line) + " #") + old;
            break;
        }
        writeFileBytes(path, encodeText(joinLines(lines, host.newline()), enc));
        return true;
    } catch (const std::exception& e) {
        throw std::runtime_error(fileName + "\r\rOcorreram problemas!!!\rErro: " + e.what());
    }
}

bool ApplyCalculatorFirebirdConf(const HostConventions& host, const std::string& installFolder,
                                 const std::vector<std::string>& fbConf, bool archVisible,
                                 const std::string& arch, bool portVisible, const std::string& port) {
    if (emptyProposal(fbConf)) return true;
    std::vector<std::string> copy = fbConf;
    const std::string search = lowerAZ(removeChar(trim(joinLines(fbConf, "\r\n")), ' '));
    auto mentions = [&](const std::string& k) { return search.find(lowerAZ(k) + "=") != std::string::npos; };
    for (const auto& f : kFixedSettings)
        if (!mentions(f.key)) copy.push_back(f.line);
    const bool namesServerMode = mentions("ServerMode");
    if (!namesServerMode) copy.push_back("#ServerMode = Super");
    if (!mentions("RemoteServicePort")) copy.push_back("#RemoteServicePort = 3050");

    const std::string target = host.join(installFolder, "firebird.conf");
    if (!replaceWholeFile(host, target, copy)) return false;
    for (const auto& f : kFixedSettings) ReplaceConfLine(host, target, f.key, f.line);
    if (!namesServerMode && archVisible && !trim(arch).empty())
        ReplaceConfLine(host, target, "ServerMode", "ServerMode = " + trim(arch));
    if (portVisible && !trim(port).empty())
        ReplaceConfLine(host, target, "RemoteServicePort", "RemoteServicePort = " + trim(port));
    return true;
}

bool ApplyCalculatorDatabasesConf(const HostConventions& host, const std::string& installFolder,
                                  const std::vector<std::string>& dbConf) {
    if (emptyProposal(dbConf)) return true;
    return replaceWholeFile(host, host.join(installFolder, "databases.conf"), dbConf);
}

}  // namespace bvd
