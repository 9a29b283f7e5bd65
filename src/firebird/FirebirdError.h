#pragma once
// The client's errors and what the usual ones mean for the user.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace bvd {

class FirebirdError : public std::runtime_error {
public:
    explicit FirebirdError(const std::string& text, intptr_t code = 0) : std::runtime_error(text), code_(code) {}
    // The first error code of the server's status (isc_...), 0 for our own texts.
    intptr_t code() const { return code_; }

private:
    intptr_t code_;
};

// What a Firebird error most likely means for the user, in Portuguese ("" when there is nothing
// more to say than the server's text). `server` names the server tried, as the user knows it.
std::string FirebirdErrorMeaning(intptr_t code, const std::string& server);

}  // namespace bvd
