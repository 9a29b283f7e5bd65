#pragma once
// Who runs the program where, for the header of a job's log.
#include <string>

namespace bvd {

// The machine's name (COMPUTERNAME / the host name); "?" when it cannot be read.
std::string MachineName();
// The account the program runs as (GetUserNameW / the password database); "?" when unknown.
std::string UserName();

}  // namespace bvd
