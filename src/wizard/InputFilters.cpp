/*
 * Copies only allowed characters, so filtering an already filtered text changes nothing: "Porta
 * 3050" gives "3050" as a port, "FB 5.0" gives "FB_50" as a name.
 */
#include "wizard/InputFilters.h"

namespace bvd {

std::string FilterPortText(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

std::string FilterInstanceName(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') c = '_';
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out += c;
    }
    return out;
}

}  // namespace bvd
