/*
 * Carries length-prefixed messages over a connected stream socket. Send and Receive each handle
 * the 4-byte count first and then the body, through loops that hide partial transfers and
 * interrupted calls.
 */
#include "platform/message_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/coding.h"
#include "platform/limits.h"

namespace platform {

namespace {

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// A peer that closes midway yields false just as an error does; bytes already read stay in the
// buffer.
bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

}  // namespace

bool MessageLink::Pair(std::unique_ptr<MessageLink>* ours, std::unique_ptr<MessageLink>* theirs) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    ours->reset(new MessageLink(fds[0]));
    theirs->reset(new MessageLink(fds[1]));
    return true;
}

MessageLink::~MessageLink() { Close(); }

void MessageLink::Close() {
    if (fd_ >= 0) close(fd_);
    // Makes a second Close, or the destructor after it, harmless: the old number may by then name
    // another descriptor.
    fd_ = -1;
}

bool MessageLink::Send(const std::string& message) {
    // Checked before any byte goes out, so a refused message leaves the stream in step, and the
    // size fits the 32-bit count.
    if (fd_ < 0 || message.size() > limits::kMaxWorkerMessageBytes) return false;
    const uint32_t n = uint32_t(message.size());
    uint8_t head[4];
    EncodeFixed32(head, n);
    return WriteAll(fd_, reinterpret_cast<const char*>(head), 4) && WriteAll(fd_, message.data(), message.size());
}

bool MessageLink::Receive(std::string* message) {
    uint8_t head[4];
    if (fd_ < 0 || !ReadAll(fd_, reinterpret_cast<char*>(head), 4)) return false;
    const uint32_t n = DecodeFixed32(head);
    // Tested before the allocation, so a bad count cannot demand gigabytes. The body stays unread,
    // so another Receive would take its bytes for a count.
    if (n > limits::kMaxWorkerMessageBytes) return false;
    message->assign(n, '\0');
    return n == 0 || ReadAll(fd_, &(*message)[0], n);
}

}  // namespace platform
