/*
 * Turns job requests and replies into flat bytes and back, and moves them over a Unix socket with
 * at most one descriptor attached. A request is a magic number, the nice value and two counted
 * string lists; a reply is a result and a pid. The library and the job server share these
 * functions, so encoder and decoder must keep the same field order. The socket pair preserves
 * message boundaries, so one send matches one receive.
 */
#include "platform/job_server_wire.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "platform/coding.h"

namespace platform {
namespace job_wire {

namespace {

constexpr uint32_t kRequestMagic = 0x4f4a5331;  // "OJS1"

// Arguments and environment entries become C strings.
bool ReadCString(ByteReader* r, std::string* s) { return r->LengthPrefixed(s) && s->find('\0') == std::string::npos; }

bool ReadCStrings(ByteReader* r, std::vector<std::string>* out) {
    uint32_t count = 0;
    // Checking the count before the resize keeps a bad one from forcing a huge allocation: 1000
    // entries with 20 bytes left are refused.
    if (!r->U32(&count) || count > r->Left()) return false;  // every entry takes at least 4 bytes
    out->resize(count);
    for (auto& s : *out)
        if (!ReadCString(r, &s)) return false;
    return true;
}

void PutStrings(std::vector<uint8_t>* out, const std::vector<std::string>& strings) {
    PutFixed32(out, static_cast<uint32_t>(strings.size()));
    for (const auto& s : strings) PutLengthPrefixed(out, s);
}

}  // namespace

std::vector<uint8_t> EncodeRequest(const Request& request) {
    std::vector<uint8_t> bytes;
    PutFixed32(&bytes, kRequestMagic);
    // A negative nice value survives the unsigned trip: -5 travels as 0xFFFFFFFB and is cast back
    // to -5.
    PutFixed32(&bytes, static_cast<uint32_t>(request.nice));
    PutStrings(&bytes, request.args);
    PutStrings(&bytes, request.env);
    return bytes;
}

bool DecodeRequest(const uint8_t* bytes, size_t n, Request* request) {
    ByteReader r(bytes, n);
    uint32_t magic = 0, nice = 0;
    if (!r.U32(&magic) || magic != kRequestMagic || !r.U32(&nice)) return false;
    request->nice = static_cast<int32_t>(nice);
    // The lists are read in the order they were written; a request without a program name or with
    // bytes left over is refused.
    return ReadCStrings(&r, &request->args) && !request->args.empty() && ReadCStrings(&r, &request->env) && r.AtEnd();
}

std::vector<uint8_t> EncodeReply(uint32_t result, pid_t pid) {
    std::vector<uint8_t> bytes;
    PutFixed32(&bytes, result);
    PutFixed32(&bytes, static_cast<uint32_t>(pid));
    return bytes;
}

// The caller checks that the reply has its full length first, as short input is not reported here.
void DecodeReply(const std::vector<uint8_t>& bytes, uint32_t* result, pid_t* pid) {
    ByteReader r(bytes.data(), bytes.size());
    uint32_t p = 0;
    r.U32(result);
    r.U32(&p);
    *pid = static_cast<pid_t>(p);
}

// Passing a descriptor gives the receiver its own copy, so the sender still has to close its own.
// With a negative `fd` only the bytes go out, as in an error reply.
bool SendWithFd(int sock, const std::vector<uint8_t>& bytes, int fd) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    for (;;) {
        const ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(bytes.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

ssize_t ReceiveWithFd(int sock, std::vector<uint8_t>* bytes, int* fd) {
    *fd = -1;
    iovec iov{bytes->data(), bytes->size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // Close-on-exec is set on arrival, leaving no moment in which another thread's exec could
        // inherit the descriptor.
        n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The length includes the header: one descriptor gives 4 bytes after the subtraction, so a
        // count of 1. Alignment padding can leave room for a second one.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            if (*fd < 0) {
                *fd = received;
            } else {
                // Extra descriptors are already open in this process and would leak if merely
                // ignored.
                close(received);
            }
        }
    }
    // A cut message cannot be decoded, so its descriptor is closed and the caller gets a result
    // distinct from a socket error's -1.
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
        return kCutShort;
    }
    return n;
}

// Through syscall(): the C library's declarations of these lack C linkage for C++.
int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int SignalPidFd(int pidfd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

int CurrentNice() {
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure, which is
    // reported as 0.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
    return errno != 0 ? 0 : nice;
}

}  // namespace job_wire
}  // namespace platform
