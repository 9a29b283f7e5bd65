#include "installation/ConfFiles.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

#include "common/Files.h"
#include "common/Port.h"
#include "common/Text.h"
#include "installation/CommandRunner.h"

namespace bvd {

namespace {

std::string packedLower(const std::string& line) { return lowerAZ(removeChar(line, ' ')); }

bool setsKey(const std::string& line, const std::string& lowerKeyEq) {
    return packedLower(line).find(lowerKeyEq) != std::string::npos;
}

std::string keyPattern(const std::string& key) { return lowerAZ(trim(key)) + "="; }

bool sameKey(const std::string& a, const std::string& b) { return lowerAZ(trim(a)) == lowerAZ(trim(b)); }

// A line that comments a setting out ("#AuthServer = Srp256", the form of a default in the
// vendor's file): the setting it would be without its leading marks.
std::string commentedSetting(const std::string& line) {
    std::string t = trim(line);
    if (t.empty() || t[0] != '#') return {};
    while (!t.empty() && t[0] == '#') t = trim(t.substr(1));
    return t;
}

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

bool isUtf16(Encoding enc) { return enc == Encoding::Utf16Le || enc == Encoding::Utf16Be; }

// A file as lines in its own bytes (mark and line ends removed), so that lines we do not touch are
// written back byte for byte. UTF-16 is split on its own line-feed units; half a unit at the very
// end is kept aside as `tail` and written back at the end.
struct ConfText {
    Encoding enc = Encoding::Ansi;
    std::vector<std::string> lines;
    std::string tail;
};

// Carriage returns before a line feed all belong to the line end: were one kept in the line, the
// next rewrite would read it as the end of a CR LF and every edit would lose one more.
std::vector<std::string> splitConfLines(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    for (auto& l : lines)
        while (!l.empty() && l.back() == '\r') l.pop_back();
    return lines;
}

// The file's bytes split as `enc` says (its mark, if any, included in `bytes`).
ConfText splitConfAs(const std::string& bytes, Encoding enc) {
    ConfText t;
    t.enc = enc;
    switch (t.enc) {
        case Encoding::Ansi: t.lines = splitConfLines(bytes); return t;
        case Encoding::Utf8Bom: t.lines = splitConfLines(bytes.substr(kUtf8Bom.size())); return t;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: break;
    }
    const bool be = t.enc == Encoding::Utf16Be;
    std::string body = bytes.substr(2);
    if (body.size() % 2) {
        t.tail = body.substr(body.size() - 1);
        body.pop_back();
    }
    auto unitIs = [&](size_t i, char c) { return body[i + (be ? 0 : 1)] == '\0' && body[i + (be ? 1 : 0)] == c; };
    size_t start = 0;
    while (start < body.size()) {
        size_t end = start;
        while (end < body.size() && !unitIs(end, '\n')) end += 2;
        size_t stop = end;
        while (stop > start && unitIs(stop - 2, '\r')) stop -= 2;
        t.lines.push_back(body.substr(start, stop - start));
        start = end + 2;
    }
    return t;
}

ConfText splitConf(const std::string& bytes) { return splitConfAs(bytes, detectEncoding(bytes)); }

// A line of the file as UTF-8 (for matching keys and reading values).
std::string lineText(const ConfText& t, const std::string& raw) {
    return isUtf16(t.enc) ? utf16ToUtf8(raw, t.enc == Encoding::Utf16Be) : raw;
}

// UTF-8 text in the file's own encoding (no mark).
std::string inFileEncoding(const HostConventions& host, Encoding enc, const std::string& utf8);

std::string joinConf(const HostConventions& host, const ConfText& t) {
    const std::string newline = inFileEncoding(host, t.enc, host.newline());
    std::string out = t.enc == Encoding::Utf8Bom ? kUtf8Bom : t.enc == Encoding::Utf16Le ? kUtf16LeBom
                                                          : t.enc == Encoding::Utf16Be ? kUtf16BeBom
                                                                                       : std::string();
    for (const auto& l : t.lines) out += l + newline;
    return out + t.tail;
}

// A UTF-8 text in the form the lines of an unmarked file hold: the host's ANSI code page.
std::string toAnsi(const HostConventions& host, const std::string& utf8) {
    return host.ansiCrLfText ? utf8ToCp1252(utf8) : utf8;
}

std::string inFileEncoding(const HostConventions& host, Encoding enc, const std::string& utf8) {
    switch (enc) {
        case Encoding::Ansi: return toAnsi(host, utf8);
        case Encoding::Utf8Bom: return utf8;
        case Encoding::Utf16Le: return utf8ToUtf16(utf8, false);
        case Encoding::Utf16Be: return utf8ToUtf16(utf8, true);
    }
    return utf8;
}

// Deletes a file (never a folder). False when it cannot be deleted, e.g. a read-only file on
// Windows or a folder without write access on POSIX; `code` then holds the system's error number.
bool deleteFile(const std::string& path, int& code) {
#ifdef _WIN32
    if (DeleteFileW(toPath(path).c_str()) != 0) return true;
    code = static_cast<int>(GetLastError());
#else
    if (::unlink(path.c_str()) == 0) return true;
    code = errno;
#endif
    return false;
}

bool entryExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(toPath(path), ec));
}

// Proposal lines as the text of an unmarked file in the host's ANSI rule with the host's line ends.
std::string ansiText(const HostConventions& host, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += toAnsi(host, l) + host.newline();
    return text;
}

// Writes an unmarked file. Its text comes from a web page: should it begin with the bytes of a mark
// ("ÿþ" in Windows-1252 is FF FE), an empty first line keeps every later reader from taking them
// for one.
void saveAnsi(const HostConventions& host, const std::string& path, std::string text) {
    if (detectEncoding(text) != Encoding::Ansi) text = host.newline() + text;
    try {
        writeFileBytes(path, text);
    } catch (const std::exception& e) {
        throw std::runtime_error("Não foi possível gravar a configuração da calculadora em " + path +
                                 " (pasta sem permissão de gravação, disco cheio ou arquivo em uso). Erro: " + e.what());
    }
}

// Deletes an existing target. False when the delete fails, with the reason in *failure.
bool removeTarget(const std::string& target, std::string* failure) {
    int code = 0;
    if (!entryExists(target) || deleteFile(target, code)) return true;
    if (failure)
        *failure = "Não foi possível substituir " + target +
                   " pela configuração da calculadora: o arquivo atual não pôde ser apagado (somente leitura, em uso "
                   "por um programa em execução, como o servidor, ou sem permissão). Erro do sistema: " +
                   SystemErrorText(code);
    return false;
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

// ReadConfValue on lines already read.
std::string confValue(const ConfText& conf, const std::string& key) {
    const std::string pattern = keyPattern(key);
    for (const std::string& fileLine : conf.lines) {
        const std::string raw = lineText(conf, fileLine);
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
        if (conf.enc == Encoding::Ansi) value = cp1252ToUtf8(value);
#endif
        return value;
    }
    return {};
}

// Where a line for `key` goes: its first active line or, before it, a line that comments a setting
// of the key out; -1 when there is neither.
int placeOf(const ConfText& conf, const std::string& key) {
    for (size_t i = 0; i < conf.lines.size(); ++i) {
        const std::string text = lineText(conf, conf.lines[i]);
        if (sameKey(ConfLineKey(text), key) || sameKey(ConfLineKey(commentedSetting(text)), key))
            return static_cast<int>(i);
    }
    return -1;
}

// ReplaceConfLine on lines already read, in the encoding they were read with. The server takes the
// last active line of a key, so every other active line of it is commented out: the line written is
// the one in force. The port's old line is not kept beside it.
void replaceLine(const HostConventions& host, ConfText& conf, const std::string& key, const std::string& line) {
    const int at = placeOf(conf, key);
    if (at < 0) return;
    for (size_t i = 0; i < conf.lines.size(); ++i) {
        std::string& old = conf.lines[i];
        if (static_cast<int>(i) == at) {
            if (sameKey(key, "RemoteServicePort"))
                old = inFileEncoding(host, conf.enc, trim(line));
            else
                old = inFileEncoding(host, conf.enc, trim(line) + " #") + old;
        } else if (sameKey(ConfLineKey(lineText(conf, old)), key)) {
            old = inFileEncoding(host, conf.enc, "#") + old;
        }
    }
}

// The value the server takes for `key` and the number of the line it comes from (0: none).
std::string serverValue(const ConfText& conf, const std::string& key, int& lineNumber) {
    std::string value;
    lineNumber = 0;
    for (size_t i = 0; i < conf.lines.size(); ++i) {
        const std::string text = lineText(conf, conf.lines[i]);
        if (!sameKey(ConfLineKey(text), key)) continue;
        const std::string active = text.substr(0, text.find('#'));
        value = trim(active.substr(active.find('=') + 1));
        lineNumber = static_cast<int>(i) + 1;
    }
    return value;
}

}  // namespace

std::string ConfLineKey(const std::string& line) {
    const std::string active = line.substr(0, line.find('#'));
    const size_t eq = active.find('=');
    return eq == std::string::npos ? std::string() : trim(active.substr(0, eq));
}

std::string ServerConfValue(const std::string& fileName, const std::string& key, int* lineNumber) {
    int n = 0;
    std::string value;
    try {
        const ConfText conf = splitConf(readFileBytes(trim(fileName)));
        value = serverValue(conf, key, n);
#ifdef _WIN32
        if (conf.enc == Encoding::Ansi) value = cp1252ToUtf8(value);
#endif
    } catch (...) {
    }
    if (lineNumber) *lineNumber = n;
    return value;
}

std::string ReadConfValue(const std::string& fileName, const std::string& key) {
    try {
        return confValue(splitConf(readFileBytes(trim(fileName))), key);
    } catch (...) {
    }
    return {};
}

int ReadServerPort(const HostConventions& host, const std::string& folder) {
    const std::string f = trim(folder);
    if (f.empty()) return 0;
    const std::string conf = host.join(f, "firebird.conf");
    if (!fileExists(conf)) return 0;
    const int port = ParsePort(ReadConfValue(conf, "RemoteServicePort"));
    return port == 0 ? kFirebirdDefaultPort : port;
}

bool ReplaceConfLine(const HostConventions& host, const std::string& fileName, const std::string& key,
                     const std::string& line) {
    const std::string path = trim(fileName);
    // What was being done when it failed leads; the file layer's text follows.
    std::string doing = "Não foi possível ler " + path + " para alterar \"" + trim(key) +
                        "\": o arquivo não existe (não veio no arquivo de configuração?) ou não pode ser lido.";
    try {
        ConfText conf = splitConf(readFileBytes(path));
        replaceLine(host, conf, key, line);
        doing = "Não foi possível gravar \"" + trim(key) + "\" em " + path +
                ": o arquivo é somente leitura, está em uso por um programa em execução ou este usuário não pode "
                "alterá-lo.";
        writeFileBytes(path, joinConf(host, conf));
        return true;
    } catch (const std::exception& e) {
        throw std::runtime_error(fileName + "\r\rOcorreram problemas!!!\rErro: " + doing + " " + e.what());
    }
}

bool ApplyCalculatorFirebirdConf(const HostConventions& host, const std::string& installFolder,
                                 const std::vector<std::string>& fbConf, bool archVisible,
                                 const std::string& arch, bool portVisible, int port,
                                 std::string* failure) {
    if (emptyProposal(fbConf)) return true;
    // The new file is unmarked ANSI, and is edited as such: its first bytes are the proposal's and
    // must not decide its encoding.
    ConfText conf = splitConfAs(ansiText(host, fbConf), Encoding::Ansi);
    int proposedModeLine = 0;
    const std::string proposedMode = serverValue(conf, "ServerMode", proposedModeLine);
    auto addWhenAbsent = [&](const std::string& key, const std::string& line) {
        if (placeOf(conf, key) < 0) conf.lines.push_back(toAnsi(host, line));
    };
    for (const auto& f : kFixedSettings) addWhenAbsent(f.key, f.line);
    addWhenAbsent("ServerMode", "#ServerMode = Super");
    addWhenAbsent("RemoteServicePort", "#RemoteServicePort = 3050");

    // What the server must read back, in the file's bytes.
    std::vector<std::pair<std::string, std::string>> required;
    for (const auto& f : kFixedSettings) {
        replaceLine(host, conf, f.key, f.line);
        const std::string line = f.line;
        required.emplace_back(f.key, trim(line.substr(line.find('=') + 1)));
    }
    if (proposedModeLine > 0) {
        required.emplace_back("ServerMode", proposedMode);
    } else if (archVisible && !trim(arch).empty()) {
        replaceLine(host, conf, "ServerMode", "ServerMode = " + trim(arch));
        required.emplace_back("ServerMode", toAnsi(host, trim(arch)));
    }
    if (portVisible && port != 0) {
        const std::string text = std::to_string(port);
        replaceLine(host, conf, "RemoteServicePort", "RemoteServicePort = " + text);
        required.emplace_back("RemoteServicePort", text);
    }

    const std::string target = host.join(installFolder, "firebird.conf");
    if (!removeTarget(target, failure)) return false;
    saveAnsi(host, target, joinConf(host, conf));
    // Success is only what the server will run with: the file as written, read by its rules.
    const ConfText written = splitConfAs(readFileBytes(target), Encoding::Ansi);
    for (const auto& [key, value] : required) {
        int lineNumber = 0;
        if (serverValue(written, key, lineNumber) == value && lineNumber > 0) continue;
        if (lineNumber == 0)
            for (size_t i = 0; i < written.lines.size(); ++i)
                if (setsKey(written.lines[i], keyPattern(key))) lineNumber = static_cast<int>(i) + 1;
        if (failure)
            *failure = "A configuração proposta impede a configuração obrigatória " + key +
                       (lineNumber > 0 ? " (linha " + std::to_string(lineNumber) + ")" : std::string());
        return false;
    }
    return true;
}

bool ApplyCalculatorDatabasesConf(const HostConventions& host, const std::string& installFolder,
                                  const std::vector<std::string>& dbConf, std::string* failure) {
    if (emptyProposal(dbConf)) return true;
    const std::string target = host.join(installFolder, "databases.conf");
    if (!removeTarget(target, failure)) return false;
    saveAnsi(host, target, ansiText(host, dbConf));
    return true;
}

}  // namespace bvd
