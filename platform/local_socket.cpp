/*
 * Passes whole messages between processes of one user over Unix sockets bound to a file path. A
 * listener claims the path, replacing a dead socket file if need be, and hands out one connected
 * socket per accepted client; the other side connects by path. The listener's eventfd is shared
 * with the sockets it accepts, so one interrupt ends the waits of them all. Those sockets only
 * borrow that descriptor, so the listener must outlive their receives.
 */
#include "platform/local_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// The path must be shorter than sun_path, so that the zeroed array keeps a final NUL: with Linux's
// 108 bytes, 107 characters fit and 108 are refused.
bool MakeAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

int NewSocket(int flags = 0) { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0); }

// Waits until `fd` is readable: true, or false when `wake_fd` fired or the wait failed.
bool WaitReadable(int fd, int wake_fd) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int n = poll(p, wake_fd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The wake is tested first, so an interrupt wins even when a message or client is also
        // waiting.
        if (wake_fd >= 0 && (p[1].revents & POLLIN) != 0) return false;
        // Hang-up and error events count as readable too; the recv or accept that follows reports
        // them.
        if (p[0].revents != 0) return true;
    }
}

// Whether a listener answers at `address`. The probe does not wait: a live listener whose backlog
// is full would hold a blocking connect for as long as it accepts nobody.
bool SomeoneListens(const sockaddr_un& address) {
    int fd = NewSocket(SOCK_NONBLOCK);
    if (fd < 0) return false;
    bool live = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN ||
                errno == EINPROGRESS;
    close(fd);
    return live;
}

}  // namespace

std::unique_ptr<LocalSocket> LocalSocket::Connect(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return nullptr;
    int fd = NewSocket();
    if (fd < 0) return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    // With no wake descriptor, a receive on this side ends only by a message, the peer's close or
    // an error.
    return std::unique_ptr<LocalSocket>(new LocalSocket(fd, -1));
}

LocalSocket::~LocalSocket() { close(fd_); }

bool LocalSocket::Send(const void* data, size_t size) {
    for (;;) {
        ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n) == size;
        if (errno != EINTR) return false;
    }
}

// Returns one message's size, 0 once the peer has closed, or -1 on a wake or error. The buffer
// must fit the largest message, since recv drops the excess.
ssize_t LocalSocket::Receive(void* buffer, size_t size) {
    for (;;) {
        if (!WaitReadable(fd_, wake_fd_)) return -1;
        // The descriptor itself is blocking; without this flag a stale readiness would hang here,
        // out of the wake's reach.
        ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

LocalListener::Result LocalListener::Listen(const std::string& path, std::unique_ptr<LocalListener>* listener) {
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return kTaken;
    // Non-blocking, so that a client gone between the wake and accept() cannot stall Accept.
    int fd = NewSocket(SOCK_NONBLOCK);
    if (fd < 0) return kError;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EADDRINUSE) {
            close(fd);
            return kError;
        }
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || SomeoneListens(address)) {
            close(fd);
            return kTaken;
        }
        // Nobody answers: a socket left behind by a run that ended without cleaning up.
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return errno == EADDRINUSE ? kTaken : kError;
        }
    }
    struct stat st;
    int wake = -1;
    // The mode is set before listen(), as connects are refused until then. The eventfd comes last,
    // so no failure leaves it open.
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 || listen(fd, 8) != 0 ||
        (wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        unlink(path.c_str());
        close(fd);
        return kError;
    }
    listener->reset(new LocalListener(fd, wake, path, st.st_ino));
    return kListening;
}

LocalListener::~LocalListener() {
    struct stat st;
    // The inode tells our socket file from one that another listener has since bound at this path.
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_) unlink(path_.c_str());
    close(fd_);
    close(wake_fd_);
}

std::unique_ptr<LocalSocket> LocalListener::Accept() {
    for (;;) {
        if (!WaitReadable(fd_, wake_fd_)) return nullptr;
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            return nullptr;
        }
        ucred peer;
        socklen_t length = sizeof peer;
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
            close(client);
            continue;
        }
        return std::unique_ptr<LocalSocket>(new LocalSocket(client, wake_fd_));
    }
}

void LocalListener::Interrupt() {
    uint64_t one = 1;
    // Nothing here reads the counter back, so the wake is permanent: later accepts and receives
    // fail at once too.
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;  // a full counter is already a wake
}

}  // namespace platform
