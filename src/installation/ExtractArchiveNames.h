#pragma once
// Inside the extractor: what an entry's name may be, judged before anything is written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace bvd::extraction {

// Path components of an entry name; 7z names may use either separator.
std::vector<std::string> components(const std::string& name);

// An entry may only name a place under the destination: no absolute path, no drive, no "..".
bool safeEntryName(const std::string& name, const std::vector<std::string>& parts);

// True when a folder on the way from the destination to the entry, or a folder entry itself, is a
// symbolic link on disk. Folders already judged for an earlier entry are not looked at again.
bool passesThroughSymlink(const std::filesystem::path& base, const std::vector<std::string>& parts, bool folder,
                          std::unordered_map<std::string, bool>& judged);

// Names compared for clashes the way the destination's file system compares them.
std::string clashKey(std::string joined);

// What the first pass learnt of one entry; the second pass must meet the same entries.
struct PlannedEntry {
    std::string name;                // as the archive gives it
    std::vector<std::string> parts;  // path components under the destination
    bool folder = false;
    int64_t size = 0;
};

}  // namespace bvd::extraction
