// A named, local, message-oriented endpoint: a Unix-domain SOCK_SEQPACKET socket (mode 0600) in
// the runtime folder, one message per send. The listener takes only clients of our own user
// (SO_PEERCRED); others are disconnected unread. Every send uses MSG_NOSIGNAL.
#ifndef OSTREL_PLATFORM_LOCAL_SOCKET_H
#define OSTREL_PLATFORM_LOCAL_SOCKET_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// One connection, from either side.
class LocalSocket {
public:
    // Connects to a listener; null when there is none (or the path does not fit).
    static std::unique_ptr<LocalSocket> Connect(const std::string& path);

    ~LocalSocket();
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    // Sends one message in full; false when the peer is gone.
    bool Send(const void* data, size_t size);
    // Waits for one message and copies at most `size` bytes of it (the rest of a longer message is
    // dropped). Returns the bytes copied, 0 when the peer closed, -1 on failure or when the listener
    // that accepted this connection was interrupted.
    ssize_t Receive(void* buffer, size_t size);

private:
    friend class LocalListener;
    LocalSocket(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
    const int fd_;
    const int wake_fd_;  // the accepting listener's interrupt, or -1
};

class LocalListener {
public:
    enum Result { kListening, kTaken, kError };

    // Binds and listens on `path`. A socket file left without a listener is replaced; a live
    // listener, any other kind of file there, or a path too long for a socket address is kTaken.
    static Result Listen(const std::string& path, std::unique_ptr<LocalListener>* listener);

    // Removes the socket file if it is still the one this listener made.
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Waits for the next client of our user. Null once Interrupt() was called, or on failure.
    // The connection must not outlive the listener.
    std::unique_ptr<LocalSocket> Accept();
    // Wakes Accept and every Receive of an accepted connection, now and from then on. Any thread.
    void Interrupt();

private:
    LocalListener(int fd, int wake_fd, const std::string& path, ino_t inode)
        : fd_(fd), wake_fd_(wake_fd), path_(path), inode_(inode) {}
    const int fd_;
    const int wake_fd_;
    const std::string path_;
    const ino_t inode_;
};

}  // namespace platform

#endif
