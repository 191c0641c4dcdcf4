// The job channel: one pipe per job. The child gets the write end as descriptor 3 and writes exactly
// one message: uint32 little-endian serial, uint32 little-endian byte count (text length + 1), the
// text and its NUL. The reader side accepts the first complete message with the expected serial.
#ifndef OSTREL_PLATFORM_JOB_CHANNEL_H
#define OSTREL_PLATFORM_JOB_CHANNEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class JobChannel {
public:
    enum class Status {
        kPending,    // nothing usable yet; more may come
        kAccepted,   // a message with the expected serial arrived; text() holds it
        kClosed,     // every write end is closed and no accepted message: nothing more will come
        kMalformed,  // a byte count of 0 or above limits::kMaxJobResultBytes, or no final NUL
    };

    JobChannel() = default;
    ~JobChannel();
    JobChannel(const JobChannel&) = delete;
    JobChannel& operator=(const JobChannel&) = delete;

    // Makes the pipe (both ends close-on-exec; the read end non-blocking). False when the system
    // refuses.
    bool Open(uint32_t expected_serial);
    int write_fd() const { return write_fd_; }
    // Our copy of the write end goes once the child holds its own, so the end of the child is seen
    // as the end of the channel.
    void CloseWriteEnd();

    // Waits up to `timeout_ms` for bytes and takes everything the channel holds.
    Status Wait(int timeout_ms);
    // Takes whatever the channel holds without waiting: the last look before the runner decides that
    // a child sent nothing (it ended, its time ran out or the caller stopped it).
    Status Drain();

    Status status() const { return status_; }
    const std::string& text() const { return text_; }

private:
    void ReadAvailable();
    void Parse();

    int read_fd_ = -1;
    int write_fd_ = -1;
    uint32_t serial_ = 0;
    Status status_ = Status::kPending;
    bool eof_ = false;
    std::vector<uint8_t> buffer_;
    std::string text_;
};

// Executor side: writes one message to `fd` in full (a closed reader is no crash: SIGPIPE is
// ignored in the calling process). True when every byte went out.
bool SendJobResult(int fd, uint32_t serial, const std::string& text);

}  // namespace platform

#endif
