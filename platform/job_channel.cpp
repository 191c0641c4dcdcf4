/*
 * Carries one job's result from a child process back to its caller through a pipe. SendJobResult
 * frames the text and writes it in the child; in the caller, Wait and Drain both go through
 * ReadAvailable, which appends raw bytes to a buffer and has Parse cut messages from it. The
 * status starts as pending and, once it changes, stays so until the next Open.
 */
#include "platform/job_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "platform/coding.h"
#include "platform/limits.h"

namespace platform {

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kReadChunkBytes = 64 * 1024;

// Resetting to -1 makes a second close harmless, as when the destructor follows CloseWriteEnd.
void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

JobChannel::~JobChannel() {
    CloseFd(&read_fd_);
    CloseFd(&write_fd_);
}

bool JobChannel::Open(uint32_t expected_serial) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Only our end is non-blocking: the flag is per open file, and the child must block on a full pipe.
    const int flags = fcntl(fds[0], F_GETFL);
    if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    // Members change only once both system calls have succeeded, so a failed Open leaves the
    // channel as it was.
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    serial_ = expected_serial;
    status_ = Status::kPending;
    eof_ = false;
    buffer_.clear();
    text_.clear();
    return true;
}

void JobChannel::CloseWriteEnd() { CloseFd(&write_fd_); }

JobChannel::Status JobChannel::Wait(int timeout_ms) {
    if (status_ != Status::kPending || read_fd_ < 0) return status_;
    pollfd p{read_fd_, POLLIN, 0};
    // poll takes a negative timeout as "wait forever", so an overdue deadline is clamped to 0.
    const int r = poll(&p, 1, std::max(0, timeout_ms));
    if (r > 0) ReadAvailable();
    return status_;
}

JobChannel::Status JobChannel::Drain() {
    if (status_ == Status::kPending && read_fd_ >= 0) ReadAvailable();
    // A child that has ended cannot add to what is left.
    if (status_ == Status::kPending) status_ = Status::kClosed;
    return status_;
}

void JobChannel::ReadAvailable() {
    uint8_t chunk[kReadChunkBytes];
    while (status_ == Status::kPending && !eof_) {
        const ssize_t n = read(read_fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.insert(buffer_.end(), chunk, chunk + n);
            // Parsing after each chunk ends the loop as soon as a message is accepted or
            // malformed.
            Parse();
            continue;
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        if (errno == EINTR) continue;
        // An empty pipe just ends this round; any other error counts as the end of the channel.
        if (errno != EAGAIN && errno != EWOULDBLOCK) eof_ = true;
        break;
    }
    if (status_ == Status::kPending && eof_) status_ = Status::kClosed;
}

// Takes whole messages off the front of the buffer. The text "ok" arrives as 8 header bytes and a
// count of 3, so `at` moves on by 11.
void JobChannel::Parse() {
    size_t at = 0;
    while (status_ == Status::kPending && buffer_.size() - at >= kHeaderBytes) {
        const uint32_t serial = DecodeFixed32(&buffer_[at]);
        const uint32_t count = DecodeFixed32(&buffer_[at + 4]);
        if (count == 0 || count > limits::kMaxJobResultBytes) {
            status_ = Status::kMalformed;
            break;
        }
        // Subtracting keeps this from overflowing, since the loop condition guarantees at least a
        // header beyond `at`.
        if (buffer_.size() - at - kHeaderBytes < count) break;  // the rest is still on its way
        const uint8_t* body = &buffer_[at + kHeaderBytes];
        if (body[count - 1] != 0) {
            status_ = Status::kMalformed;
            break;
        }
        if (serial == serial_) {
            // The text is what precedes the first NUL.
            const uint8_t* end = std::find(body, body + count, uint8_t{0});
            text_.assign(body, end);
            status_ = Status::kAccepted;
        }
        // A message of an earlier, abandoned job is skipped.
        at += kHeaderBytes + count;
    }
    // A partial message stays at the front for the next read to complete.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
}

bool SendJobResult(int fd, uint32_t serial, const std::string& text) {
    signal(SIGPIPE, SIG_IGN);
    const size_t count = text.size() + 1;
    // The same limit as in Parse, checked before the count is narrowed to 32 bits.
    if (count > limits::kMaxJobResultBytes) return false;
    std::vector<uint8_t> message(kHeaderBytes + count);
    EncodeFixed32(&message[0], serial);
    EncodeFixed32(&message[4], static_cast<uint32_t>(count));
    std::copy(text.begin(), text.end(), message.begin() + kHeaderBytes);
    message.back() = 0;
    size_t sent = 0;
    // A pipe may take only part of a long message, so writing resumes after the bytes already
    // sent.
    while (sent < message.size()) {
        const ssize_t n = write(fd, message.data() + sent, message.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace platform
