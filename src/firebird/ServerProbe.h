#pragma once
// Whether a server answers on a local port: a TCP connection to LOCALHOST, as the tools make it.
#include <string>

namespace bvd {

// True when a connection to LOCALHOST at `port` is accepted within timeoutMs (each address that
// LOCALHOST names is tried). False for a port out of 1-65535. Never throws.
bool ServerAnswers(int port, int timeoutMs = 3000);

// Whether a server could listen on `port` at `bindAddress` (a numeric address or host name; empty
// or "*" is the wildcard, tried for IPv4 and, where the host has it, IPv6): a bind made the way the
// server makes it. A listener on any local address that the server's bind overlaps makes it false,
// and so does a port out of 1-65535. Never throws.
bool PortBindable(int port, const std::string& bindAddress = {});

}  // namespace bvd
