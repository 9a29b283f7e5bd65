#pragma once
// A TCP listener for tests: stands for a server that must answer on a port, or holds a port that a
// check must find taken. It never accepts by itself (drain() closes what the probes left).
// Portable: the core tests use it on Linux and in their Windows build under Wine. Include it before
// <windows.h>.
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace bvdtest {

class TcpListener {
public:
    // Listens on the IPv4 `address` at `port` (0: a port the system picks); none when `address` is
    // empty. See ok() and port().
    explicit TcpListener(const std::string& address = "127.0.0.1", int port = 0) {
#ifdef _WIN32
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
        if (address.empty()) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<unsigned short>(port));
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return;
#ifdef _WIN32
        sock_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock_ == INVALID_SOCKET) return;
        int len = sizeof a;
#else
        sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (sock_ < 0) return;
        // A server that held this very port may leave its closing socket behind for a while.
        const int on = 1;
        if (port != 0) ::setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        socklen_t len = sizeof a;
#endif
        if (::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(sock_, 16) != 0 ||
            ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // Non-blocking, so that drain() returns once nothing is waiting.
#ifdef _WIN32
        u_long nonBlocking = 1;
        ioctlsocket(sock_, FIONBIO, &nonBlocking);
#else
        ::fcntl(sock_, F_SETFL, ::fcntl(sock_, F_GETFL) | O_NONBLOCK);
#endif
    }
    ~TcpListener() {
#ifdef _WIN32
        if (sock_ != INVALID_SOCKET) closesocket(sock_);
        if (started_) WSACleanup();
#else
        if (sock_ >= 0) ::close(sock_);
#endif
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool ok() const { return port_ != 0; }
    int port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }

    // Accepts and closes the connections the probes left: a full backlog would make the next probe
    // wait and fail.
    void drain() {
        for (;;) {
#ifdef _WIN32
            SOCKET c = ::accept(sock_, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            closesocket(c);
#else
            const int c = ::accept(sock_, nullptr, nullptr);
            if (c < 0) return;
            ::close(c);
#endif
        }
    }

private:
#ifdef _WIN32
    bool started_ = false;
    SOCKET sock_ = INVALID_SOCKET;
#else
    int sock_ = -1;
#endif
    int port_ = 0;
};

// A loopback port on which nothing listens (taken and released at once); 0 when none was had.
inline int freeLoopbackPort() {
    return TcpListener().port();
}

}  // namespace bvdtest
