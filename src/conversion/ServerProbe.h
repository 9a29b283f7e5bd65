#pragma once
// Whether a server answers on a local port: a TCP connection to LOCALHOST, as the tools make it.
#include <string>

namespace bvd {

// True when a connection to LOCALHOST at `port` is accepted within timeoutMs (each address that
// LOCALHOST names is tried). False for a port out of 1-65535. Never throws.
bool ServerAnswers(const std::string& port, int timeoutMs = 3000);

}  // namespace bvd
