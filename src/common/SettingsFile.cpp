#include "common/SettingsFile.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/Files.h"
#include "common/IniText.h"
#include "common/Text.h"

namespace bvd {

namespace {

const char* const kUtf8Bom = "\xEF\xBB\xBF";

// The file as UTF-8 text without its byte-order mark (`marked` tells whether it had one; a second
// mark is text of the first line); an older file in Windows-1252 is converted. False when it exists
// but cannot be read or belongs to another user (who could choose the folders we fill in); a
// missing file is empty text.
bool loadText(const std::string& path, std::string& text, bool& marked) {
    text.clear();
    marked = false;
    std::error_code ec;
    if (!std::filesystem::exists(toPath(path), ec)) return !ec;
    try {
        text = readFileBytes(path, FileOwner::User);
    } catch (...) {
        return false;
    }
    marked = StripUtf8Bom(text);
    if (!isValidUtf8(text)) text = cp1252ToUtf8(text);
    return true;
}

// Carriage returns before a line feed, and at the very end, all belong to the line end: kept in a
// line, one would meet the line feed written after it and read as a CR LF the next time.
std::vector<std::string> fileLines(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    for (auto& l : lines)
        while (!l.empty() && l.back() == '\r') l.pop_back();
    return lines;
}

std::string cleanValue(const std::string& value) {
    std::string out;
    for (char c : value)
        if (static_cast<unsigned char>(c) >= 32 || c == '\t') out += c;
    return trim(out);
}

}  // namespace

std::string SettingsFilePath(const HostConventions& host, const std::string& tempValue,
                             const std::string& tmpdirValue, const std::string& runtimeDirValue) {
    const std::string folder = host.temporaryFolder(tempValue, tmpdirValue, runtimeDirValue);
    if (folder.empty()) return {};
    return host.join(folder, "BvdInstFB_50.ini");
}

std::string SettingsFilePath(const HostConventions& host) {
    const std::string folder = host.temporaryFolder();
    return folder.empty() ? std::string() : host.join(folder, "BvdInstFB_50.ini");
}

SettingsFile::SettingsFile(std::string path, std::string newline)
    : path_(std::move(path)), newline_(std::move(newline)) {}

std::string SettingsFile::read(const std::string& section, const std::string& key) const {
    try {
        if (path_.empty()) return {};
        std::string text;
        bool marked = false;
        if (!loadText(path_, text, marked)) return {};
        return IniValue(text, section, key);
    } catch (...) {
    }
    return {};
}

bool SettingsFile::write(const std::string& section, const std::string& key, const std::string& value) const {
    try {
        if (path_.empty()) return false;
        std::string text;
        bool marked = false;
        if (!loadText(path_, text, marked)) return false;
        const std::string newline = text.find("\r\n") != std::string::npos ? "\r\n"
                                    : text.find('\n') != std::string::npos  ? "\n"
                                                                            : newline_;
        std::vector<std::string> lines = fileLines(text);
        const std::string entry = trim(key) + "=" + cleanValue(value);

        int sectionAt = -1, keyAt = -1, lastInSection = -1;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string name;
            if (IniSectionHeader(lines[i], name)) {
                if (sectionAt >= 0) break;  // the section ended
                if (sameChoice(name, section)) sectionAt = lastInSection = static_cast<int>(i);
                continue;
            }
            if (sectionAt < 0) continue;
            if (!trim(lines[i]).empty()) lastInSection = static_cast<int>(i);
            if (IniKeyLine(lines[i], key, nullptr)) {
                keyAt = static_cast<int>(i);
                break;
            }
        }
        if (keyAt >= 0) {
            lines[keyAt] = entry;
        } else if (sectionAt >= 0) {
            lines.insert(lines.begin() + lastInSection + 1, entry);
        } else {
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }

        // Written beside the file and moved over it, so a failed write never leaves half a file.
        const std::string temp = path_ + ".tmp";
        writeFileBytes(temp, (marked ? kUtf8Bom : "") + joinLines(lines, newline));
        std::error_code ec;
        std::filesystem::rename(toPath(temp), toPath(path_), ec);
        if (ec) {
            std::filesystem::remove(toPath(temp), ec);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace bvd
