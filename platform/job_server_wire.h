// The private wire between the library's job-server client (job_server_client.cpp) and the
// executor's server loop (job_server.cpp): one request message per job with the job's channel
// descriptor, one reply with the job's pidfd, over a SOCK_SEQPACKET pair.
#ifndef OSTREL_PLATFORM_JOB_SERVER_WIRE_H
#define OSTREL_PLATFORM_JOB_SERVER_WIRE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace job_wire {

constexpr int kChannelFd = ChildProcess::kChannelFd;
constexpr size_t kReplyBytes = 8;
// ReceiveWithFd's result for a message larger than the buffer.
constexpr ssize_t kCutShort = -2;

struct Request {
    int32_t nice = 0;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// The request's bytes: a magic word, the priority, then the arguments and the environment.
std::vector<uint8_t> EncodeRequest(const Request& request);
// True when the n bytes are a whole request with at least one argument and no NUL inside an
// argument or an environment entry; fills *request.
bool DecodeRequest(const uint8_t* bytes, size_t n, Request* request);

// The reply: 0 or an errno value, then the job's pid.
std::vector<uint8_t> EncodeReply(uint32_t result, pid_t pid);
// Reads the kReplyBytes of a reply.
void DecodeReply(const std::vector<uint8_t>& bytes, uint32_t* result, pid_t* pid);

// Sends one message with `fd` (none when negative). True when all of it went.
bool SendWithFd(int sock, const std::vector<uint8_t>& bytes, int fd);
// One message and at most one descriptor (close-on-exec). The size read, 0 at the end of the
// stream, -1 on an error, kCutShort for a message larger than `bytes` (any descriptor that came
// is closed then).
ssize_t ReceiveWithFd(int sock, std::vector<uint8_t>* bytes, int* fd);

int OpenPidFd(pid_t pid);
int SignalPidFd(int pidfd, int sig);
// The calling thread's priority (0 when it cannot be read).
int CurrentNice();

}  // namespace job_wire
}  // namespace platform

#endif
