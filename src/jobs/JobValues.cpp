/*
 * Hands out one shared list, built on the first call.
 */
#include "jobs/JobValues.h"

namespace bvd {

const std::vector<std::string>& ServerArchitectures() {
    static const std::vector<std::string> list{"Super", "SuperClassic", "Classic"};
    return list;
}

}  // namespace bvd
