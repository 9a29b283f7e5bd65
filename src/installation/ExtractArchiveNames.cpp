#include "installation/ExtractArchiveNames.h"

#include <system_error>

#include "common/Files.h"

namespace fs = std::filesystem;

namespace bvd::extraction {

std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!cur.empty() && cur != ".") parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    return parts;
}

bool safeEntryName(const std::string& name, const std::vector<std::string>& parts) {
    if (name.empty() || parts.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    for (const auto& p : parts) {
        if (p == "..") return false;
        if (p.find(':') != std::string::npos) return false;  // drive or alternate stream on Windows
    }
    return true;
}

bool passesThroughSymlink(const fs::path& base, const std::vector<std::string>& parts, bool folder,
                          std::unordered_map<std::string, bool>& judged) {
    fs::path p = base;
    std::string key;
    const size_t folders = folder ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < folders; ++i) {
        p /= toPath(parts[i]);
        if (i) key += '/';
        key += parts[i];
        const auto [it, added] = judged.try_emplace(key, false);
        if (!added) {
            if (it->second) return true;
            continue;
        }
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        if (ec || !fs::exists(st)) return false;  // the rest will be created by us
        if (fs::is_symlink(st)) return it->second = true;
    }
    return false;
}

std::string clashKey(std::string joined) {
#ifdef _WIN32
    for (char& c : joined)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return joined;
}

}  // namespace bvd::extraction
