#pragma once
// The job log's lines as the tests expect them.
#include <regex>
#include <string>
#include <vector>

namespace bvdtest {

// Each step followed by its "- OK".
inline std::vector<std::string> withOk(const std::vector<std::string>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) {
        out.push_back(s);
        out.push_back("- OK");
    }
    return out;
}

// A job log file's text without its header (everything up to its line of 40 dashes) and without
// the time before each step title ("[14:05:33] "): the log's own lines, as the window shows them.
inline std::string withoutHeaderAndTimes(const std::string& text) {
    std::string rest = text;
    const std::string dashes(40, '-');
    if (const size_t at = rest.find(dashes); at != std::string::npos) {
        const size_t next = rest.find('\n', at);
        rest = next == std::string::npos ? std::string() : rest.substr(next + 1);
    }
    static const std::regex stamp(R"((^|\n)\[\d\d:\d\d:\d\d\] )");
    return std::regex_replace(rest, stamp, "$1");
}

}  // namespace bvdtest
