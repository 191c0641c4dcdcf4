/*
 * Opens, uses and closes the TCP connection to a server, in the clear or under TLS. CreateSocket
 * comes first, then ConnectHost on the same Connection; sending and receiving need the connected
 * socket. They go through LinkSend and LinkRecv, which pick the TLS session when c->tls is set, so
 * the loops above them serve both kinds of link. m_sock is -1 when there is no socket, and
 * CloseConnection puts it back to that.
 */
#include "api/socket_link.h"

#include <algorithm>

#include "api/tls_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/waits.h"

namespace api {
namespace {

// The time is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. To the
// system, zero means no time-out at all.
bool SetTimeout(int fd, int option, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

bool FillAddress(sockaddr_in* address, const char* host, int32_t port, int* error) {
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    if (host == nullptr || port < 0 || port > 65535) {
        *error = EINVAL;
        return false;
    }
    address->sin_port = htons(static_cast<uint16_t>(port));
    // Only the first character decides: a name that starts with a digit is not looked up and fails
    // with EINVAL, as does an empty host.
    if (std::isalpha(static_cast<unsigned char>(host[0]))) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host, nullptr, &hints, &found);
        if (rc != 0 || found == nullptr) {
            *error = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
            if (found != nullptr) freeaddrinfo(found);
            return false;
        }
        address->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
        return true;
    }
    if (inet_pton(AF_INET, host, &address->sin_addr) != 1) {
        *error = EINVAL;
        return false;
    }
    return true;
}

// One attempt; the socket stays open either way (the caller closes it on failure).
bool ConnectWithTimeout(int fd, const sockaddr_in& address, int wait_ms, int* error) {
    // On a blocking socket connect would wait as long as the system's own limit; non-blocking, it
    // returns at once and poll sets the limit.
    if (!SetBlocking(fd, false)) {
        *error = errno;
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            *error = errno;
            return false;
        }
        pollfd p{fd, POLLIN | POLLOUT, 0};
        int rc;
        do {
            rc = poll(&p, 1, wait_ms);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            *error = ETIMEDOUT;
            return false;
        }
        if (rc < 0) {
            *error = errno;
            return false;
        }
        // poll also wakes for a refused connection, so SO_ERROR tells whether the attempt
        // succeeded; 0 means connected.
        int pending = 0;
        socklen_t len = sizeof(pending);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
            *error = errno;
            return false;
        }
        if (pending != 0) {
            *error = pending;
            return false;
        }
    }
    // The later sends and receives, and the TLS handshake, count on a blocking socket whose
    // time-outs bound each wait.
    if (!SetBlocking(fd, true)) {
        *error = errno;
        return false;
    }
    return true;
}

}  // namespace

bool CreateSocket(Connection* c) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    const int timeout_ms = c->waits.socket_timeout_ms;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 || !SetTimeout(fd, SO_RCVTIMEO, timeout_ms) ||
        !SetTimeout(fd, SO_SNDTIMEO, timeout_ms)) {
        std::fprintf(stderr, "[create] err = %d\n", errno);
        close(fd);
        return false;
    }
    c->m_sock = fd;
    return true;
}

bool ConnectHost(Connection* c, const char* host, int32_t port, int* error) {
    *error = 0;
    if (!FillAddress(&c->address, host, port, error) ||
        !ConnectWithTimeout(c->m_sock, c->address, c->waits.connect_ms, error)) {
        CloseConnection(c);
        return false;
    }
    return true;
}

namespace {

// The link's own send and receive: through the TLS session when there is one. A TLS failure is
// reported as -1 with errno as the system left it.
ssize_t LinkSend(Connection* c, const void* bytes, size_t n) {
    if (!c->tls) return send(c->m_sock, bytes, n, MSG_NOSIGNAL);
    // SSL_write takes an int, so one call is given at most 1 GiB; sendall's loop sends the rest.
    const int r = SSL_write(c->tls, bytes, int(std::min<size_t>(n, 1 << 30)));
    return r > 0 ? r : -1;
}

ssize_t LinkRecv(Connection* c, void* bytes, size_t n) {
    if (!c->tls) return recv(c->m_sock, bytes, n, 0);
    const int r = SSL_read(c->tls, bytes, int(std::min<size_t>(n, 1 << 30)));
    if (r > 0) return r;
    // An orderly TLS close reads as 0, like the end of a plain stream; anything else is a failure.
    return SSL_get_error(c->tls, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

}  // namespace

int64_t sendall(Connection* c, const void* bytes, size_t n) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    size_t left = n;
    // One send may take only part of the bytes: if 600 of 1000 go first, the next round starts at
    // byte 600 with 400 left.
    while (left > 0) {
        const ssize_t sent = LinkSend(c, at, left);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            std::fprintf(stderr, "[sendall] send ret = %d err = %d\n", static_cast<int>(sent), errno);
            return sent;
        }
        at += sent;
        left -= static_cast<size_t>(sent);
    }
    return static_cast<int64_t>(n);
}

int RecvGreeting(Connection* c, uint8_t* buffer) {
    size_t got = 0;
    std::memset(buffer, 0, kGreetingBytes);
    // No stop flag is looked at here; the socket's time-out bounds each receive. After a failure
    // the buffer holds what came, followed by zeros.
    while (got < kGreetingBytes) {
        const ssize_t r = LinkRecv(c, buffer + got, kGreetingBytes - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            std::fprintf(stderr, "[recvall] recv ret = %d err = %d\n", static_cast<int>(r), errno);
            return static_cast<int>(r);
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<int>(got);
}

int64_t recvall(Connection* c, void* buffer, size_t n, const std::atomic<int32_t>* stop) {
    auto* at = static_cast<uint8_t*>(buffer);
    std::memset(at, 0, n);
    const Waits waits = c->waits;
    int idle = 0;
    size_t got = 0;
    while (got < n) {
        if (stop != nullptr && stop->load() != 0) return kRecvStopped;
        pollfd p{c->m_sock, POLLIN | POLLPRI, 0};
        // Bytes TLS has already taken from the socket are not seen by the wait.
        const int rc = c->tls && SSL_pending(c->tls) > 0 ? (p.revents = POLLIN, 1) : poll(&p, 1, waits.poll_ms);
        if (rc == 0) {
            // With idle_polls at 3, three silent waits are let pass and the fourth fails. The
            // count runs over the whole call and is not reset by arriving bytes.
            if (idle >= waits.idle_polls) return kRecvFailed;
            ++idle;
            continue;
        }
        if (rc < 0) {
            if (errno == EINTR) continue;
            return kRecvFailed;
        }
        if (p.revents & POLLNVAL) return kRecvFailed;
        // POLLERR and POLLHUP go on to the receive, which can still deliver buffered bytes before
        // it reports the end or the error.
        if ((p.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
            // Only an exceptional condition: urgent data. It stays raised until the urgent byte
            // is read, and the wait would spin without ever counting silence; the byte is not
            // part of the stream, so it is dropped.
            char urgent;
            recv(c->m_sock, &urgent, 1, MSG_OOB | MSG_DONTWAIT);
            continue;
        }
        ssize_t r;
        do {
            r = LinkRecv(c, at + got, n - got);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            std::fprintf(stderr, "[recvall] recv ret = %d err = %d\n", static_cast<int>(r), errno);
            return kRecvFailed;
        }
        got += static_cast<size_t>(r);
    }
    // A stop raised during the last receive still wins over complete data.
    if (stop != nullptr && stop->load() != 0) return kRecvStopped;
    return static_cast<int64_t>(n);
}

int CloseConnection(Connection* c) {
    // The session goes first, as it works on this descriptor; freeing it leaves the socket open.
    // Setting m_sock to -1 keeps a second call from closing the old number, which may by then
    // belong to another file.
    EndTls(c);
    if (c->m_sock != -1) {
        close(c->m_sock);
        c->m_sock = -1;
    }
    return 0;
}

}  // namespace api
