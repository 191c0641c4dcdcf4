// The job channel's reader over a pipe that a child filled with arbitrary bytes before it ended.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/job_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t serial = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8);
    const size_t split = size > 4 ? data[2] % (size - 3) : 0;  // bytes sent before the first look
    data += 3;
    size -= 3;

    platform::JobChannel channel;
    if (!channel.Open(serial)) std::abort();
    const int fd = dup(channel.write_fd());
    channel.CloseWriteEnd();
    // A pipe holds 64 KiB; inputs are kept below that, so the writes never block.
    if (split > 0 && write(fd, data, split) != static_cast<ssize_t>(split)) std::abort();
    channel.Drain();
    if (size > split && write(fd, data + split, size - split) != static_cast<ssize_t>(size - split)) std::abort();
    close(fd);
    platform::JobChannel::Status status = platform::JobChannel::Status::kPending;
    for (int i = 0; i < 4 && status == platform::JobChannel::Status::kPending; ++i) status = channel.Wait(10);
    if (status == platform::JobChannel::Status::kPending) status = channel.Drain();
    // Every write end is closed: the reader must have decided.
    if (status == platform::JobChannel::Status::kPending) __builtin_trap();
    return 0;
}
