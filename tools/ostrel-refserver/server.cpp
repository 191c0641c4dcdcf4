/*
 * Serves the clients of two TCP ports, and optionally a metrics port on loopback, from one epoll
 * loop over non-blocking sockets. Listen must run before Run: it prepares keys, TLS, workers and
 * ports. Run passes ready connections to Serve, which moves bytes between socket and session, and
 * lets new ones in through Accept. With workers, a whole request goes through Dispatch into a
 * locked queue, and its answer returns through a second locked list and a pipe to Collect, so
 * connections and their counters stay with the loop thread. Stop and Reload reach the loop as
 * bytes in another pipe.
 */
#include "tools/ostrel-refserver/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <log4cplus/loggingmacros.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tools/ostrel-refserver/log.h"
#include "tools/ostrel-refserver/server_limits.h"

namespace refserver {

namespace {
// Caps one receive, whose buffer of this size sits on Serve's stack, and one TLS write.
constexpr size_t kReadChunk = 65536;
// Clients come in bursts (a swarm of checks); a short queue would refuse them in the kernel.
constexpr int kListenBacklog = 1024;
// Used twice: as the size of the event array in Run and as the number of clients one Accept call
// takes from a listener.
constexpr int kEventsPerWait = 256;
// Descriptors besides the connections: listeners, wake pipe, epoll, the spare, logs, the database.
constexpr rlim_t kOtherDescriptors = 64;
// Scrapes served at once; more are closed unanswered (a scraper asks every few seconds).
constexpr size_t kMaxMetricsConnections = 8;
// A scrape that has sent this much without a blank line is answered as it stands, so its buffer
// cannot grow on.
constexpr size_t kMaxMetricsRequestBytes = 4096;
// Counting the registry's windows is a query: at most this often, however often it is scraped.
constexpr auto kIndexCountEvery = std::chrono::seconds(60);
// Tokens with this bit are metrics connections.
constexpr uint64_t kHttpBit = uint64_t(1) << 62;
// The summary of hostile traffic is looked at this often when nothing else wakes the loop.
constexpr int kSummaryFlushMs = 1000;

// Token values that are no connection descriptor.
constexpr uint64_t kWakeToken = ~uint64_t(0);
// These values sit at the top of the 64-bit range, so they have kHttpBit set as well. Run has to
// compare against each of them before it tests that bit.
constexpr uint64_t kVideoListenToken = ~uint64_t(0) - 1;
constexpr uint64_t kAudioListenToken = ~uint64_t(0) - 2;
constexpr uint64_t kMetricsListenToken = ~uint64_t(0) - 3;
constexpr uint64_t kDoneToken = ~uint64_t(0) - 4;
}  // namespace

ServerOptions::ServerOptions()
    : handshake_wait_ms(limits::kRefServerHandshakeWaitMs),
      idle_wait_ms(limits::kRefServerIdleWaitMs),
      max_connections(limits::kRefServerMaxConnections),
      max_per_site(limits::kRefServerMaxConnectionsPerSite),
      max_handshaking(limits::kRefServerMaxHandshaking),
      max_per_peer(limits::kRefServerMaxConnectionsPerPeer) {}

// Bytes of the wake pipe.
constexpr char kWakeStop = 1;
// Run treats a byte other than kWakeStop as a reload, so a third kind of wake-up would need a
// change there too.
constexpr char kWakeReload = 2;

// Creates the pipes, the epoll set and the spare descriptor, but opens no port and starts no
// thread; that is left to Listen. Throws when a pipe or the epoll set cannot be made.
Server::Server(const ServerOptions& options, Registry& registry, WindowStore* store, HandlerFactory factory)
    : options_(options),
      registry_(registry),
      handler_(registry, store),
      factory_(std::move(factory)),
      keys_(options.key_is_default ? std::optional<HandshakeKey>(options.key) : std::nullopt) {
    // Workers need a handler each from the factory. Without one the count is forced to 0, and
    // handler_ answers inside the loop thread.
    if (!factory_) options_.workers = 0;
    int p[2];
    // Non-blocking at both ends: the loop drains the pipe by reading until it fails, and a writer
    // must not hang when the pipe is full.
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    wake_read_ = platform::ScopedFd(p[0]);
    wake_write_ = platform::ScopedFd(p[1]);
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    done_read_ = platform::ScopedFd(p[0]);
    done_write_ = platform::ScopedFd(p[1]);
    epoll_ = platform::ScopedFd(epoll_create1(EPOLL_CLOEXEC));
    if (epoll_.get() < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    // Held open only to be given up: Accept closes it when descriptors run out, to have one free
    // for taking a client off the queue.
    spare_ = platform::ScopedFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// The threads use the queue, the locks and the pipe of this object, so they have to be joined
// before those members are destroyed.
Server::~Server() { StopWorkers(); }

// SSL_set_fd leaves the descriptor open when the session is freed, so the connection's own
// ScopedFd remains its single owner.
void Server::SslFree::operator()(ssl_st* s) const { SSL_free(s); }
void Server::CtxFree::operator()(ssl_ctx_st* c) const { SSL_CTX_free(c); }

// Calls the factory once per worker on the calling thread, so the threads do not share one
// HandleFn. An exception here leaves the workers already started to be joined by StopWorkers.
void Server::StartWorkers() {
    for (int i = 0; i < options_.workers; ++i) {
        HandleFn handle = factory_();  // made here, so a store that cannot be opened stops the start
        auto t = platform::TaskThread::Start([this, handle = std::move(handle)] { Work(handle); });
        if (!t) throw std::runtime_error("no thread for a worker");
        workers_.push_back(std::move(t));
    }
}

// Ends the workers without emptying the queue: a job being handled is finished, jobs still queued
// are left unanswered. Calling it again does no harm, as the list of workers is then empty.
void Server::StopWorkers() {
    {
        std::lock_guard<std::mutex> lock(jobs_mu_);
        // Set under the lock, because a worker that has just found the condition false but is not
        // yet asleep would otherwise miss the notification and sleep through the join.
        stopping_ = true;
    }
    jobs_cv_.notify_all();
    workers_.clear();  // joins
}

// Body of a worker thread: takes one job at a time, runs it with no lock held, and leaves the
// answer in done_ for the loop. It does not touch the connection, which may be gone by then; the
// descriptor and id in the job are enough for Collect to find it.
void Server::Work(HandleFn handle) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(jobs_mu_);
            jobs_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Checked before the queue, so stopping wins over jobs that are still waiting.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        auto t0 = Clock::now();
        Response r;
        try {
            // An exception leaving a thread's body would end the process, so it is turned into an
            // error response: the client gets a fixed text, while e.what() goes only into the
            // summary.
            r = handle(job.role, job.peer, job.request.header, job.request.payload.data(), job.request.payload.size());
        } catch (const std::exception& e) {  // the handler catches its own; this is the last guard
            r.code = kErrInternal;
            r.message = "internal error";
            r.summary = e.what();
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bool first;
        {
            std::lock_guard<std::mutex> lock(done_mu_);
            // Only the answer that makes the list non-empty writes a wake-up. If three answers
            // arrive before the loop collects, the first writes one byte and the other two ride
            // along with it.
            first = done_.empty();
            done_.push_back(Done{job.fd, job.id, std::move(r), ms});
        }
        if (first) {
            char b = 1;
            ssize_t w = write(done_write_.get(), &b, 1);
            (void)w;  // a full pipe already holds a wake-up
        }
    }
}

// Takes the pending request out of the session and queues it. The job owns its data, so the
// connection may be dropped while a worker is busy with it.
void Server::Dispatch(Conn& c) {
    Job job{c.fd.get(), c.id, c.session.role(), c.session.peer(), c.session.TakePending()};
    {
        std::lock_guard<std::mutex> lock(jobs_mu_);
        jobs_.push_back(std::move(job));
    }
    jobs_cv_.notify_one();
}

// Runs on the loop thread when the done pipe is readable, and gives each finished answer to the
// session that asked.
void Server::Collect() {
    char drain[64];
    // The pipe is drained before the list is taken. The other way round, a worker could add to the
    // emptied list and write its byte just in time for this loop to swallow it, and that answer
    // would wait for some later wake-up.
    while (read(done_read_.get(), drain, sizeof drain) > 0) {
    }
    std::vector<Done> done;
    {
        std::lock_guard<std::mutex> lock(done_mu_);
        // Swapping keeps the lock short: the workers can add new answers while these are being
        // delivered.
        done.swap(done_);
    }
    for (Done& d : done) {
        auto it = conns_.find(d.fd);
        // The kernel reuses descriptor numbers. If client 7 leaves and a new one gets descriptor
        // 7, the ids differ and the old answer is discarded instead of going to the stranger.
        if (it == conns_.end() || it->second->id != d.id) continue;  // the client went away meanwhile
        Conn& c = *it->second;
        c.session.Complete(d.response, d.ms);
        // The idle period starts afresh when the answer is ready, so the time the worker took is
        // not charged to the client.
        c.deadline = Clock::now() + std::chrono::milliseconds(options_.idle_wait_ms);
        next_expiry_ = std::min(next_expiry_, c.deadline);
        if (!Rewatch(c)) Drop(d.fd);  // the answer itself goes out on the next EPOLLOUT
    }
}

// Makes the epoll mask follow the session's state, and has to run after anything that changes its
// output or wants. False means the session is closing and its last bytes are out; the caller must
// then drop the connection.
bool Server::Rewatch(Conn& c) {
    Session& s = c.session;
    if (s.Closing() && s.Output().empty()) return false;
    // Output goes before input: while an answer is unsent, no further request is read. With
    // neither to do the mask is 0, under which epoll still reports errors and hang-ups.
    uint32_t want = !s.Output().empty() ? uint32_t(EPOLLOUT) : (s.Wanted() > 0 ? uint32_t(EPOLLIN) : 0u);
    // Spares a system call when nothing changed; c.events therefore has to match what epoll was
    // last told.
    if (want != c.events) {
        Watch(c.fd.get(), want, EPOLL_CTL_MOD);
        c.events = want;
    }
    return true;
}

// Opens an IPv4 listener on options_.bind and throws with the reason if it cannot. Port 0 lets the
// kernel choose, which is why the bound port is read back with getsockname.
platform::ScopedFd Server::OpenListener(int port, int* bound_port) {
    platform::ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, options_.bind.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("bad bind address " + options_.bind);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind " + options_.bind + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    if (listen(fd.get(), kListenBacklog) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    *bound_port = ntohs(addr.sin_port);
    return fd;
}

// For client connections only: the token is the bare descriptor, which Run looks up in conns_.
// Listeners, pipes and metrics connections are registered with tokens of their own.
void Server::Watch(int fd, uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = uint64_t(fd);
    if (epoll_ctl(epoll_.get(), op, fd, &ev) != 0)
        throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
}

// The order matters: keys, TLS files and workers come before the ports, so a bad configuration
// throws before a client can connect. It may also lower the limits in options_ to what the
// descriptor limit allows.
void Server::Listen() {
    // Every connection is a descriptor: make room for the configured number, or say what fits.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rlim_t want = rlim_t(options_.max_connections) + options_.max_handshaking + kOtherDescriptors;
        if (rl.rlim_cur < want) {
            // A process may raise its soft limit itself, but without privileges no further than
            // the hard one.
            rl.rlim_cur = std::min(want, rl.rlim_max);
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        if (rl.rlim_cur < want) {
            // The handshaking room shrinks first: it serves strangers as much as clients.
            size_t fits = rl.rlim_cur > kOtherDescriptors + 2 ? size_t(rl.rlim_cur - kOtherDescriptors) : 2;
            // For example, 1000 connections and 200 handshakes want 1264 descriptors. With a limit
            // of 1024, 960 are left: a quarter is 240, so the 200 handshakes stay, and connections
            // drop to 760. Both keep at least 1.
            options_.max_handshaking = std::max<size_t>(1, std::min(options_.max_handshaking, fits / 4));
            options_.max_connections = std::max<size_t>(1, std::min(options_.max_connections,
                                                                     fits - options_.max_handshaking));
            LOG4CPLUS_WARN(Log(), "descriptor limit " << rl.rlim_cur << ": serving at most "
                                                      << options_.max_connections << " connections and "
                                                      << options_.max_handshaking << " handshakes");
        }
    }
    ReadKeys();
    if (!options_.tls_cert.empty() || !options_.tls_key.empty()) OpenTls();
    StartWorkers();
    video_listener_ = OpenListener(options_.video_port, &video_port_);
    audio_listener_ = OpenListener(options_.audio_port, &audio_port_);
    if (options_.metrics_port >= 0) {
        // Loopback only, whatever the service binds: the numbers are for this machine's scraper.
        const std::string bind = options_.bind;
        // OpenListener reads the address from options_, so it is swapped for this one call and put
        // back for the log line below.
        options_.bind = "127.0.0.1";
        metrics_listener_ = OpenListener(options_.metrics_port, &metrics_port_);
        options_.bind = bind;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    for (auto [fd, token] : {std::pair<int, uint64_t>{wake_read_.get(), kWakeToken},
                             {video_listener_.get(), kVideoListenToken},
                             {audio_listener_.get(), kAudioListenToken},
                             {metrics_listener_.get(), kMetricsListenToken},
                             {done_read_.get(), kDoneToken}}) {
        // Without a metrics port its listener is an empty ScopedFd, and there is nothing to
        // register.
        if (fd < 0) continue;
        ev.data.u64 = token;
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
            throw std::runtime_error(std::string("epoll_ctl: ") + std::strerror(errno));
    }
    LOG4CPLUS_INFO(Log(), "listening: video " << options_.bind << ":" << video_port_ << ", audio " << options_.bind
                                              << ":" << audio_port_ << " (at most " << options_.max_connections
                                              << " connections, " << options_.max_per_site << " per site; "
                                              << options_.max_handshaking << " handshakes, "
                                              << options_.max_per_peer << " per address; "
                                              << (options_.workers ? std::to_string(options_.workers) : "no")
                                              << " worker threads" << (tls_ctx_ ? ", TLS" : "") << ")"
                                              << (metrics_port_ >= 0 ? ", metrics 127.0.0.1:" + std::to_string(metrics_port_)
                                                                     : std::string()));
}

// Called when at least one of the two paths is set, so one without the other stops the start
// rather than quietly serving without TLS.
void Server::OpenTls() {
    if (options_.tls_cert.empty() || options_.tls_key.empty())
        throw std::runtime_error("TLS needs both tls_cert and tls_key");
    tls_ctx_.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls_ctx_) throw std::runtime_error("no TLS context");
    SSL_CTX_set_min_proto_version(tls_ctx_.get(), TLS1_2_VERSION);
    // Serve erases what was sent from the front of the output, so a retried write may start at
    // another address. By default OpenSSL rejects such a retry and reports no partial progress.
    SSL_CTX_set_mode(tls_ctx_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(tls_ctx_.get(), options_.tls_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_ctx_.get(), options_.tls_key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls_ctx_.get()) != 1) {
        char text[256];
        // Reports the earliest queued error, then empties the queue: SSL_get_error looks at the
        // same per-thread queue, and leftovers would distort its result for a later connection.
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        ERR_clear_error();
        throw std::runtime_error("cannot use the TLS certificate " + options_.tls_cert + " and key " +
                                 options_.tls_key + ": " + text);
    }
}

// Used at the start and again on reload. A failure throws: from Listen it ends the start, while
// Run catches it, logs it and goes on serving.
void Server::ReadKeys() {
    if (options_.key_file.empty()) return;
    std::string error;
    if (!keys_.LoadFile(options_.key_file, &error)) throw std::runtime_error(error);
    LOG4CPLUS_INFO(Log(), "key file " << options_.key_file << ": " << keys_.SiteCount() << " site(s)"
                                      << (options_.key_is_default ? ", handshake_key for the others"
                                                                  : ", no other site may connect"));
}

// Does no more than write one byte, so it can be called from another thread while Run sleeps;
// write is also async-signal-safe. Run returns after it has read the byte.
void Server::Stop() {
    ssize_t r = write(wake_write_.get(), &kWakeStop, 1);
    (void)r;  // a full pipe already holds a wake-up
}

// Asks the loop to read the key file again; the reading itself happens on the loop thread. Several
// requests pending at once lead to a single reload.
void Server::Reload() {
    ssize_t r = write(wake_write_.get(), &kWakeReload, 1);
    (void)r;
}

// Counts and notes a refusal; it does not close anything. `why` is the wording for the log,
// `reason` the short label under which the metrics count it.
void Server::Refused(Role role, const std::string& peer, const char* why, const char* reason) {
    metrics_.Refusal(reason);
    Hostile().Note("refusals", std::string(RoleName(role)) + " " + peer + " refused: " + why);
}

// Takes waiting clients from one listener, refuses those over the handshake limits and registers
// the rest with a handshake deadline. Site limits cannot be checked yet, since the site is known
// only after authentication; TakeIn does that.
void Server::Accept(int listener, Role role) {
    // Bounded: the rest waits for the next round, so a flood on one port cannot starve the loop.
    for (int round = 0; round < kEventsPerWait; ++round) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // If the spare could not be reopened last time, it is negative and this falls through
            // to the return.
            if ((errno == EMFILE || errno == ENFILE) && spare_.get() >= 0) {
                // Out of descriptors: take the client with the spare one and close it at once,
                // rather than leaving it queued and the listener readable forever.
                spare_ = platform::ScopedFd();
                platform::ScopedFd c(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
                spare_ = platform::ScopedFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
                Refused(role, "?", "out of descriptors", "descriptors");
                continue;
            }
            return;  // EAGAIN, or an aborted connection: nothing to serve
        }
        platform::ScopedFd owned(fd);
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
        std::string peer = std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
        const uint32_t peer_addr = addr.sin_addr.s_addr;
        auto mine_it = per_peer_.find(peer_addr);
        // Limits are reached at equality: with max_per_peer 8, the eighth handshake from an
        // address is accepted and the ninth refused. The total is looked at first and names the
        // refusal when both are full.
        const bool total = handshaking_ >= options_.max_handshaking;
        const char* over = total ? "too many handshakes"
                           : mine_it != per_peer_.end() && mine_it->second >= options_.max_per_peer
                               ? "too many handshakes from this address"
                               : nullptr;
        if (over) {
            // A fresh socket's buffer always takes the 22 bytes; the client can then name the refusal.
            ssize_t sent = send(fd, kBusyGreeting, kGreetingBytes, MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
            Refused(role, peer, over, total ? "handshakes" : "handshakes_per_address");
            continue;  // closed here
        }
        size_t& mine = per_peer_[peer_addr];
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // With workers the session gets no handler, and its requests travel through Dispatch;
        // without them handler_ answers within Feed, on the loop thread.
        auto c = std::unique_ptr<Conn>(
            new Conn{std::move(owned), Session(role, peer, keys_, options_.workers > 0 ? nullptr : &handler_, &metrics_), peer_addr,
                     Clock::now() + std::chrono::milliseconds(options_.handshake_wait_ms), EPOLLOUT});
        // Counts up and is not reused, unlike the descriptor; Collect relies on that.
        c->id = next_id_++;
        if (tls_ctx_) {
            // TLS first: the client speaks (its hello), then the greeting goes out inside it.
            c->tls.reset(SSL_new(tls_ctx_.get()));
            // Leaving here destroys the connection and closes its socket; it has not been counted
            // or registered yet.
            if (!c->tls || SSL_set_fd(c->tls.get(), fd) != 1) {
                ERR_clear_error();
                continue;
            }
            SSL_set_accept_state(c->tls.get());
            c->events = EPOLLIN;
        }
        // The greeting goes out first.
        Watch(fd, c->events, EPOLL_CTL_ADD);
        // From here on the connection counts as a handshake, until TakeIn moves it to its site or
        // Drop removes it.
        ++mine;
        ++handshaking_;
        // Every deadline set lowers the next expiry, so the earliest one is known without a scan.
        next_expiry_ = std::min(next_expiry_, c->deadline);
        conns_[fd] = std::move(c);
    }
}

// Bytes in and out of the connection, through its TLS session when it has one. Send/Receive:
// bytes moved, 0 when the socket cannot take or give any now, -1 when the connection is done.
ssize_t Server::Send(Conn& c, const std::string& out) {
    if (!c.tls) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and by
        // default end the process.
        ssize_t n = send(c.fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
        return n >= 0 ? n : (errno == EAGAIN || errno == EINTR ? 0 : -1);
    }
    // SSL_write takes an int length, so the size is capped before the cast; the rest follows on
    // later rounds.
    const int n = SSL_write(c.tls.get(), out.data(), int(std::min<size_t>(out.size(), kReadChunk)));
    if (n > 0) return n;
    const int e = SSL_get_error(c.tls.get(), n);
    return e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ ? 0 : -1;
}

// `want` must be above 0: recv returns 0 for an empty request too, which would read as the client
// having left. Rewatch asks for EPOLLIN only when the session wants bytes.
ssize_t Server::Receive(Conn& c, uint8_t* buf, size_t want) {
    if (!c.tls) {
        ssize_t n = recv(c.fd.get(), buf, want, 0);
        if (n == 0) return -1;  // the client went away (also part-way through a request)
        return n > 0 ? n : (errno == EAGAIN || errno == EINTR ? 0 : -1);
    }
    const int n = SSL_read(c.tls.get(), buf, int(want));
    if (n > 0) return n;
    const int e = SSL_get_error(c.tls.get(), n);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

// Advances one connection by one event. False tells the caller to drop it; Serve does not do so
// itself, because that would destroy the `c` it is working on.
bool Server::Serve(Conn& c, uint32_t events) {
    Session& s = c.session;
    if (c.tls && !c.tls_ready) {
        if (events & (EPOLLERR | EPOLLHUP)) return false;
        // Continues the handshake from where it stopped. It usually takes several events, and the
        // session sees no bytes until it is complete.
        const int r = SSL_do_handshake(c.tls.get());
        if (r != 1) {
            const int e = SSL_get_error(c.tls.get(), r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                metrics_.Refusal("tls");
                Hostile().Note("TLS handshakes failed",
                               std::string(RoleName(s.role())) + " " + s.peer() + " TLS handshake failed");
                return false;
            }
            // The direction is OpenSSL's choice here, not the session's, so the mask is set
            // directly instead of through Rewatch.
            const uint32_t want = e == SSL_ERROR_WANT_READ ? uint32_t(EPOLLIN) : uint32_t(EPOLLOUT);
            if (want != c.events) {
                Watch(c.fd.get(), want, EPOLL_CTL_MOD);
                c.events = want;
            }
            return true;
        }
        c.tls_ready = true;  // the greeting goes out next, inside TLS
        return Rewatch(c);
    }
    // Remembered because Feed may complete the authentication, and that change has to trigger
    // TakeIn exactly once.
    const bool was_authenticated = s.Authenticated();
    if (events & EPOLLOUT) {
        std::string& out = s.Output();
        ssize_t n = Send(c, out);
        if (n < 0) return false;
        // A partial send leaves the rest at the front of the output, and Rewatch keeps asking for
        // EPOLLOUT until it is empty.
        if (n > 0) out.erase(0, size_t(n));
    } else if (events & EPOLLIN) {
        // TLS may hold bytes it already took from the socket, which epoll never reports: read on
        // while it has some and the session wants them.
        do {
            uint8_t buf[kReadChunk];
            // Never more than the session asks for; what the client sent beyond that stays in the
            // socket or in TLS. If 100000 bytes are wanted, one pass takes at most 65536.
            size_t want = std::min(s.Wanted(), sizeof buf);
            const bool had_output = !s.Output().empty();
            ssize_t n = Receive(c, buf, want);
            if (n < 0) return false;
            if (n == 0) break;
            s.Feed(buf, size_t(n));
            if (!was_authenticated && s.Authenticated()) TakeIn(c);
            // A whole request answered (or the greeting answered) starts a new idle period; bytes
            // trickled in do not, so a client cannot hold the connection one byte at a time. A
            // connection refused as busy keeps its handshake deadline.
            if (!s.RefusedBusy() &&
                ((!had_output && !s.Output().empty()) || (!was_authenticated && s.Authenticated()))) {
                c.deadline = Clock::now() + std::chrono::milliseconds(options_.idle_wait_ms);
                next_expiry_ = std::min(next_expiry_, c.deadline);  // the idle wait may be the shorter one
            }
        } while (c.tls && SSL_pending(c.tls.get()) > 0 && s.Wanted() > 0 && s.Output().empty());
    } else if (events & (EPOLLERR | EPOLLHUP)) {
        // Reached only when neither reading nor writing was reported, so bytes that arrive
        // together with a hang-up are still read first.
        return false;
    }
    if (s.Waiting()) Dispatch(c);
    if (!Rewatch(c)) return false;
    // Output gone and input wanted, with bytes already inside TLS: take them now.
    if (c.tls && SSL_pending(c.tls.get()) > 0 && s.Wanted() > 0 && s.Output().empty()) return Serve(c, EPOLLIN);
    return true;
}

// Moves a newly authenticated connection from the handshake counters to those of its site, or
// marks it refused if the total or the site is full.
void Server::TakeIn(Conn& c) {
    const int site = c.session.site();
    auto it = per_site_.find(site);
    const bool total = taken_in_ >= options_.max_connections;
    const char* over = total ? "too many connections"
                       : it != per_site_.end() && it->second >= options_.max_per_site
                           ? "too many connections of this site"
                           : nullptr;
    if (over) {
        // It stays counted as handshaking until it goes, so refused ones cannot pile up.
        c.session.RefuseBusy();
        Refused(c.session.role(), c.session.peer() + " site " + std::to_string(site), over,
                total ? "connections" : "connections_per_site");
        return;
    }
    auto p = per_peer_.find(c.peer_addr);
    // An entry goes when its count reaches 0, so the map does not keep every address that ever
    // connected.
    if (p != per_peer_.end() && --p->second == 0) per_peer_.erase(p);
    --handshaking_;
    ++per_site_[site];
    ++taken_in_;
    // A site of 0 or more marks the connection as taken in; Drop uses it to decide which counters
    // to lower.
    c.site = site;
}

// Removes a connection and gives back what it was counted under: site and total once taken in,
// otherwise address and handshakes. A refused one is authenticated but has no site, so it is still
// a handshake here. An unknown descriptor is ignored.
void Server::Drop(int fd) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    Conn& c = *it->second;
    if (c.session.Authenticated())
        LOG4CPLUS_INFO(Log(), RoleName(c.session.role()) << " " << c.session.peer() << " disconnected");
    if (c.site >= 0) {
        auto s = per_site_.find(c.site);
        if (s != per_site_.end() && --s->second == 0) per_site_.erase(s);
        --taken_in_;
    } else {
        auto p = per_peer_.find(c.peer_addr);
        if (p != per_peer_.end() && --p->second == 0) per_peer_.erase(p);
        --handshaking_;
    }
    conns_.erase(it);  // closing the descriptor also removes it from epoll
}

// Drops the connections whose deadline has passed, metrics ones included, and returns the earliest
// deadline left, or max() if there is none.
Server::Clock::time_point Server::Expire(Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    std::vector<int> expired;
    for (auto& [fd, c] : conns_) {
        if (now >= c->deadline) {
            // Collected first and dropped after the loop, since Drop erases from the map being
            // walked.
            expired.push_back(fd);
            const std::string who = std::string(RoleName(c->session.role())) + " " + c->session.peer();
            if (c->session.Authenticated())
                LOG4CPLUS_INFO(Log(), who << " dropped: idle");
            else
                Hostile().Note("silent clients", who + " dropped: no answer to the greeting");
        } else {
            next = std::min(next, c->deadline);
        }
    }
    for (int fd : expired) Drop(fd);
    for (auto it = http_.begin(); it != http_.end();) {
        if (now >= it->second.deadline) {
            it = http_.erase(it);
        } else {
            next = std::min(next, it->second.deadline);
            ++it;
        }
    }
    return next;
}

// Combines registry totals, cached because they cost a query, with connection counts taken afresh
// on each call.
Gauges Server::CurrentGauges() {
    auto now = Clock::now();
    // A default time point means the registry has not been counted yet, so the first scrape counts
    // at once.
    if (index_counted_ == Clock::time_point{} || now - index_counted_ >= kIndexCountEvery) {
        try {
            Gauges g;
            for (const auto& l : registry_.List()) {
                ++g.files;
                g.video_windows += l.video_windows;
                g.audio_windows += l.audio_windows;
            }
            index_size_ = g;
        } catch (const std::exception&) {
            // The window totals stay as last counted; only the file count turns into the mark for
            // an unreachable back end.
            index_size_.files = -1;  // the back end is away; its outage has its own line
        }
        // Set after a failure as well, so a back end that is away is not asked again before the
        // interval is over.
        index_counted_ = now;
    }
    // The live counts are added to a copy; adding to index_size_ itself would pile them up from
    // scrape to scrape.
    Gauges g = index_size_;
    for (const auto& [fd, c] : conns_) {
        if (c->site >= 0)
            ++g.served;
        else if (c->session.Authenticated())
            ++g.busy;
        else
            ++g.handshaking;
    }
    return g;
}

// Takes all waiting scrapers until accept4 fails. One over the limit is closed when `owned` goes
// out of scope.
void Server::AcceptMetrics() {
    for (;;) {
        int fd = accept4(metrics_listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        platform::ScopedFd owned(fd);
        if (http_.size() >= kMaxMetricsConnections) continue;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // Descriptor 12 becomes 2^62 + 12, so Run can tell a scraper from a client and clear the
        // bit to get 12 back.
        ev.data.u64 = uint64_t(fd) | kHttpBit;
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) continue;
        HttpConn c{std::move(owned), {}, Clock::now() + std::chrono::milliseconds(options_.handshake_wait_ms)};
        next_expiry_ = std::min(next_expiry_, c.deadline);
        http_.emplace(fd, std::move(c));
    }
}

// Collects a request over as many events as it takes, answers it once and closes the connection.
void Server::ServeMetrics(int fd) {
    auto it = http_.find(fd);
    if (it == http_.end()) return;
    HttpConn& c = it->second;
    char buf[1024];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        http_.erase(it);
        return;
    }
    c.in.append(buf, size_t(n));
    // The blank line that ends the headers is accepted with CRLF or bare LF line ends.
    const bool whole = c.in.find("\r\n\r\n") != std::string::npos || c.in.find("\n\n") != std::string::npos;
    if (!whole && c.in.size() < kMaxMetricsRequestBytes) return;
    const std::string answer = MetricsHttpAnswer(c.in, metrics_.Render(CurrentGauges()));
    // The answer is a few kB: one send into a fresh socket's buffer; a scraper that does not take
    // it asks again.
    ssize_t sent = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
    http_.erase(it);
}

// The loop thread's body. Each round expires deadlines, waits, serves the events and only then
// accepts clients. It returns on Stop and throws if epoll itself fails; Listen must have succeeded
// before.
void Server::Run() {
    std::vector<epoll_event> events(kEventsPerWait);
    next_expiry_ = Clock::now();
    for (;;) {
        auto now = Clock::now();
        // next_expiry_ is a lower bound: renewing a deadline does not raise it. If a client's
        // deadline moves from 10 s to 40 s, Expire still runs at 10 s, may drop nobody, and finds
        // the true next one.
        if (now >= next_expiry_) next_expiry_ = Expire(now);
        Hostile().Flush(now);
        int timeout = kSummaryFlushMs;
        if (next_expiry_ != Clock::time_point::max()) {
            // The cast cuts off fractions, so 1 is added: with 0.4 ms left the timeout would be 0
            // and the loop would spin until the deadline; now it sleeps 1 ms.
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_expiry_ - now).count() + 1;
            timeout = int(std::clamp<long long>(ms, 0, kSummaryFlushMs));
        }
        int n = epoll_wait(epoll_.get(), events.data(), int(events.size()), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        }
        bool accept_video = false, accept_audio = false;
        for (int i = 0; i < n; ++i) {
            const uint64_t token = events[size_t(i)].data.u64;
            if (token == kWakeToken) {
                char wake[64];
                bool stop = false, reload = false;
                // Empties the pipe and reduces its bytes to two flags; if both are set, stopping
                // comes first and no keys are read.
                for (ssize_t got; (got = read(wake_read_.get(), wake, sizeof wake)) > 0;)
                    for (ssize_t k = 0; k < got; ++k) (wake[k] == kWakeStop ? stop : reload) = true;
                if (stop) {
                    Hostile().Flush(Clock::now(), true);
                    LOG4CPLUS_INFO(Log(), "stopping, " << conns_.size() << " connection(s) open");
                    return;
                }
                if (reload) {
                    try {
                        ReadKeys();
                    } catch (const std::exception& e) {
                        LOG4CPLUS_ERROR(Log(), "key file not reloaded, the old keys stay: " << e.what());
                    }
                }
                continue;
            }
            if (token == kVideoListenToken) {
                accept_video = true;
                continue;
            }
            if (token == kAudioListenToken) {
                accept_audio = true;
                continue;
            }
            if (token == kDoneToken) {
                Collect();
                continue;
            }
            if (token == kMetricsListenToken) {
                AcceptMetrics();
                continue;
            }
            if (token & kHttpBit) {
                ServeMetrics(int(token & ~kHttpBit));
                continue;
            }
            const int fd = int(token);
            auto it = conns_.find(fd);
            // Collect or an earlier event may have dropped this connection within the same batch.
            // As clients are accepted only after the batch, a freed descriptor number cannot yet
            // belong to a new client and receive the old one's event.
            if (it == conns_.end()) continue;
            if (!Serve(*it->second, events[size_t(i)].events)) Drop(fd);
        }
        // New connections after the known ones, so a flood of them cannot delay answers.
        if (accept_video) Accept(video_listener_.get(), Role::kVideo);
        if (accept_audio) Accept(audio_listener_.get(), Role::kAudio);
    }
}

}  // namespace refserver
