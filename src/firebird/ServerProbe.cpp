#include "firebird/ServerProbe.h"


#include <memory>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace bvd {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
const Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
#endif

bool connects(const addrinfo* a, int timeoutMs) {
#ifdef _WIN32
    Socket s = ::socket(a->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return false;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    bool ok = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
    if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable)) {
            int err = 0;
            int len = sizeof err;
            ok = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
        }
    }
#else
    Socket s = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s == kNoSocket) return false;
    bool ok = ::connect(s, a->ai_addr, a->ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
#endif
    closeSocket(s);
    return ok;
}

// Binds a listening socket to one address; false only when the address is taken or refused, true
// when it could be had (or the address family does not exist here).
bool bindable(const addrinfo* a) {
    Socket s = ::socket(a->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return true;  // no such family on this host: nothing can hold it
    int on = 1;
#ifndef _WIN32
    // The server sets it too: a closing connection in TIME_WAIT does not keep it from listening.
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    if (a->ai_family == AF_INET6)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    const bool ok = ::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && ::listen(s, 1) == 0;
    closeSocket(s);
    return ok;
}

struct AddressesFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesFree>;

// The TCP addresses of host (null: every local address, with AI_PASSIVE) and a numeric port; none
// when the port is out of 1-65535 or the name does not resolve.
Addresses resolve(const char* host, int port, int flags) {
    if (port < 1 || port > 65535) return {};  // the system would cut it to 16 bits: another port
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return {};
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0) return {};
    return Addresses(found);
}

}  // namespace

bool PortBindable(int port, const std::string& bindAddress) {
    const bool wildcard = bindAddress.empty() || bindAddress == "*";
    const Addresses found = resolve(wildcard ? nullptr : bindAddress.c_str(), port, wildcard ? AI_PASSIVE : 0);
    if (!found) return false;
    bool ok = true;
    for (const addrinfo* a = found.get(); a && ok; a = a->ai_next) ok = bindable(a);
    return ok;
}

bool ServerAnswers(int port, int timeoutMs) {
    const Addresses found = resolve("localhost", port, 0);
    bool ok = false;
    for (const addrinfo* a = found.get(); a && !ok; a = a->ai_next) ok = connects(a, timeoutMs);
    return ok;
}

}  // namespace bvd
