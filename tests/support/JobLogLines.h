#pragma once
// The job log's lines as the tests expect them.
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

}  // namespace bvdtest
