// The listening side: one TCP port per role, every connection a Session, all of them served by one
// poll loop (requests are short; the matching of one request takes milliseconds). Stop() may be
// called from a signal handler or another thread.
#ifndef OSTREL_TOOLS_REFSERVER_SERVER_H
#define OSTREL_TOOLS_REFSERVER_SERVER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "handshake.h"
#include "request_handler.h"
#include "session.h"

namespace refserver {

struct ServerOptions {
    std::string bind = "127.0.0.1";
    int video_port = 7001;  // 0 = any free port
    int audio_port = 7002;
    HandshakeKey key{};
    int handshake_wait_ms;  // set from the limits by default
    ServerOptions();
};

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class Server {
public:
    Server(const ServerOptions& options, Registry& registry);
    ~Server();

    // Binds both ports; throws std::runtime_error with the reason.
    void Listen();
    int VideoPort() const { return video_port_; }
    int AudioPort() const { return audio_port_; }
    // Serves until Stop().
    void Run();
    void Stop();
    size_t ConnectionCount() const { return conns_.size(); }

private:
    struct Conn {
        UniqueFd fd;
        Session session;
        std::chrono::steady_clock::time_point deadline;
    };
    UniqueFd OpenListener(int port, int* bound_port);
    void Accept(int listener, Role role);
    // False when the connection is done and must go.
    bool Serve(Conn& c, short revents);

    ServerOptions options_;
    RequestHandler handler_;
    UniqueFd video_listener_, audio_listener_;
    int video_port_ = 0, audio_port_ = 0;
    UniqueFd wake_read_, wake_write_;
    std::map<int, std::unique_ptr<Conn>> conns_;
};

}  // namespace refserver

#endif
