// The listening side: one TCP port per role, every connection a Session, all of them served by one
// epoll loop (requests are short; the matching of one request takes milliseconds). No client can
// hold the server: an unanswered greeting and an idle connection are dropped after their waits.
// Strangers and clients are kept apart: a connection that has not answered the greeting counts
// against its address (max_per_peer) and the handshaking total (max_handshaking); once through, it
// counts against its site (max_per_site) and the served total (max_connections) only, so one
// machine's many checkers never lock each other out and strangers never take the clients' room.
// Over a limit, a client hears "server busy": the busy greeting before the handshake, the busy
// answer to its first request after it. Stop() and Reload() may be called from a signal handler
// or another thread.
#ifndef OSTREL_TOOLS_REFSERVER_SERVER_H
#define OSTREL_TOOLS_REFSERVER_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/scoped_fd.h"
#include "platform/task_thread.h"
#include "tools/ostrel-refserver/handshake.h"
#include "tools/ostrel-refserver/metrics.h"
#include "tools/ostrel-refserver/request_handler.h"
#include "tools/ostrel-refserver/session.h"

struct ssl_st;
struct ssl_ctx_st;

namespace refserver {

// Makes the request handling of one worker thread: a handler with connections of its own to the
// registry and the store, which nothing else uses.
using HandleFn = std::function<Response(Role, const std::string& peer, const RequestHeader&, const uint8_t*, size_t)>;
using HandlerFactory = std::function<HandleFn()>;

struct ServerOptions {
    std::string bind = "127.0.0.1";
    int video_port = 7001;  // 0 = any free port
    int audio_port = 7002;
    HandshakeKey key{};
    bool key_is_default = true;  // false: only the sites of key_file may connect
    std::string key_file;        // per-site constants; empty = none
    // Defaults from server_limits.h.
    int handshake_wait_ms;
    int idle_wait_ms;
    size_t max_connections;  // authenticated, in total
    size_t max_per_site;     // authenticated, per site number
    size_t max_handshaking;  // not through the handshake yet, in total
    size_t max_per_peer;     // not through the handshake yet, per address
    int metrics_port = -1;   // Prometheus text on 127.0.0.1 (0 = any free port); -1 = none
    int workers = 0;         // threads answering requests; 0 = the loop itself (no factory needed)
    std::string tls_cert, tls_key;  // PEM files; both set: every connection runs inside TLS
    ServerOptions();
};

class Server {
public:
    // Feature checks go through the store's index when there is one. With options.workers > 0,
    // `factory` makes each worker's handler; the loop then only frames, and the workers answer.
    Server(const ServerOptions& options, Registry& registry, WindowStore* store = nullptr,
           HandlerFactory factory = nullptr);
    ~Server();

    // Reads the key file and binds both ports; throws std::runtime_error with the reason.
    void Listen();
    // Reads the key file again in the loop; on a failure the old keys stay, with an ERROR line.
    void Reload();
    int VideoPort() const { return video_port_; }
    int AudioPort() const { return audio_port_; }
    int MetricsPort() const { return metrics_port_; }
    // Serves until Stop().
    void Run();
    void Stop();
    size_t ConnectionCount() const { return conns_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    struct SslFree {
        void operator()(ssl_st* s) const;
    };
    struct CtxFree {
        void operator()(ssl_ctx_st* c) const;
    };
    struct Conn {
        platform::ScopedFd fd;
        Session session;
        uint32_t peer_addr;
        Clock::time_point deadline;  // greeting unanswered, or idle, until then
        uint32_t events = 0;         // what epoll watches for now
        int site = -1;               // counted against this site once taken in
        uint64_t id = 0;             // tells a reused descriptor from the connection a job was for
        std::unique_ptr<ssl_st, SslFree> tls{};
        bool tls_ready = false;  // the TLS handshake is done
    };
    ssize_t Send(Conn& c, const std::string& out);
    ssize_t Receive(Conn& c, uint8_t* buf, size_t want);
    void OpenTls();
    struct Job {
        int fd;
        uint64_t id;
        Role role;
        std::string peer;
        Session::Pending request;
    };
    struct Done {
        int fd;
        uint64_t id;
        Response response;
        double ms;
    };
    void StartWorkers();
    void StopWorkers();
    void Work(HandleFn handle);
    void Dispatch(Conn& c);
    void Collect();
    // Watches what the session wants next; false when it is done and must go.
    bool Rewatch(Conn& c);
    platform::ScopedFd OpenListener(int port, int* bound_port);
    void Watch(int fd, uint32_t events, int op);
    void Accept(int listener, Role role);
    void Refused(Role role, const std::string& peer, const char* why, const char* reason);
    struct HttpConn {
        platform::ScopedFd fd;
        std::string in;
        Clock::time_point deadline;
    };
    void AcceptMetrics();
    void ServeMetrics(int fd);
    Gauges CurrentGauges();
    // Counts a connection that just got through the handshake, or refuses it as busy.
    void TakeIn(Conn& c);
    void ReadKeys();
    // False when the connection is done and must go.
    bool Serve(Conn& c, uint32_t events);
    void Drop(int fd);
    // Drops connections past their deadline; returns the next deadline.
    Clock::time_point Expire(Clock::time_point now);

    ServerOptions options_;
    Registry& registry_;
    RequestHandler handler_;
    Metrics metrics_;
    platform::ScopedFd metrics_listener_;
    int metrics_port_ = -1;
    std::map<int, HttpConn> http_;
    HandlerFactory factory_;
    std::unique_ptr<ssl_ctx_st, CtxFree> tls_ctx_;
    std::vector<std::unique_ptr<platform::TaskThread>> workers_;
    std::mutex jobs_mu_;
    std::condition_variable jobs_cv_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::mutex done_mu_;
    std::vector<Done> done_;
    platform::ScopedFd done_read_, done_write_;
    uint64_t next_id_ = 1;
    Gauges index_size_;  // the registry's part, counted at most once per kIndexCountEvery
    Clock::time_point index_counted_{};
    platform::ScopedFd video_listener_, audio_listener_;
    int video_port_ = 0, audio_port_ = 0;
    platform::ScopedFd wake_read_, wake_write_;
    platform::ScopedFd epoll_;
    platform::ScopedFd spare_;  // given up to accept and close a client when descriptors run out
    std::map<int, std::unique_ptr<Conn>> conns_;
    KeyRing keys_;
    std::unordered_map<uint32_t, size_t> per_peer_;  // handshaking, by address
    std::unordered_map<int, size_t> per_site_;       // taken in, by site
    size_t handshaking_ = 0, taken_in_ = 0;
    Clock::time_point next_expiry_ = Clock::time_point::max();
};

}  // namespace refserver

#endif
