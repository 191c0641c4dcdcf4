// A two-way link between a program and a worker process it starts: a Unix stream socket pair, one
// end kept, the other handed to the child as its channel descriptor. Messages are framed (uint32
// little-endian byte count, then the bytes) and bounded by limits::kMaxWorkerMessageBytes.
#ifndef OSTREL_PLATFORM_MESSAGE_LINK_H
#define OSTREL_PLATFORM_MESSAGE_LINK_H

#include <memory>
#include <string>

namespace platform {

class MessageLink {
public:
    // A connected pair: `ours` for this process, `theirs` (close-on-exec) to give to the child.
    static bool Pair(std::unique_ptr<MessageLink>* ours, std::unique_ptr<MessageLink>* theirs);
    // Takes over an inherited descriptor (the worker's side).
    explicit MessageLink(int fd) : fd_(fd) {}
    ~MessageLink();
    MessageLink(const MessageLink&) = delete;
    MessageLink& operator=(const MessageLink&) = delete;

    // Sends one message in full; false when the peer is gone (no SIGPIPE).
    bool Send(const std::string& message);
    // Waits for one whole message; false at the peer's end, on failure or for an oversized one.
    bool Receive(std::string* message);
    int fd() const { return fd_; }
    // Closes our end: the peer's Receive then ends.
    void Close();

private:
    int fd_;
};

}  // namespace platform

#endif
