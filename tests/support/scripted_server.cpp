/*
 * Runs a fake TCP server that plays prepared scripts to its clients and records what they send.
 * Script's methods queue steps; AcceptLoop, on its own thread, pairs a new connection with a
 * script and starts Serve on a further thread, which carries out the steps and then drains the
 * socket. The test thread reads results as copies taken under mutex_, which guards the scripts,
 * the check, the connection list and the recorded data. The stopping_ flag ends the loops, and the
 * destructor joins the acceptor before the connection threads.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/coding.h"

namespace support {

namespace {

// Longest single wait in poll, and so the delay before a waiting loop looks at stopping_ or its
// deadline again.
constexpr int kPollMs = 20;
constexpr size_t kGreetingBytes = 22;
constexpr size_t kAnswerBytes = 35;
constexpr size_t kRequestHeaderBytes = 20;

// The caller must make sure that four bytes exist from `at` on; nothing is checked here.
int32_t GetLe32(const std::string& s, size_t at) {
    return platform::DecodeFixedInt32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

}  // namespace

// State of one accepted connection, owned by conns_ and kept after the client has gone so that
// tests can still query it. The serving thread and the test thread share received and requests, so
// both are touched under mutex_; last_greeting belongs to the serving thread alone.
struct ScriptedServer::Conn {
    int index = 0;
    int fd = -1;
    std::thread thread;
    std::string received;
    std::vector<RecordedRequest> requests;
    std::string last_greeting;
    // Atomic because Serve sets it without taking mutex_.
    std::atomic<bool> finished{false};
};

// ---- Script -------------------------------------------------------------------------------------

Script& Script::Send(const std::string& bytes, size_t segment, int gap_ms) {
    steps_.push_back(Step{Step::kSend, bytes, segment, gap_ms});
    return *this;
}

Script& Script::SendUrgent(char byte) {
    steps_.push_back(Step{Step::kSendUrgent, std::string(1, byte), 0, 0});
    return *this;
}

Script& Script::Greet(size_t segment, int gap_ms) { return Send(ScriptedServer::GoodGreeting(), segment, gap_ms); }

Script& Script::ReadHandshake() {
    steps_.push_back(Step{Step::kReadHandshake, "", 0, 0});
    return *this;
}

Script& Script::ReadRequest() {
    steps_.push_back(Step{Step::kReadRequest, "", 0, 0});
    return *this;
}

Script& Script::ReadBytes(size_t n) {
    steps_.push_back(Step{Step::kReadBytes, "", n, 0});
    return *this;
}

Script& Script::Respond(int32_t code, const std::string& message, size_t segment, int gap_ms) {
    return Send(ScriptedServer::ResponseBytes(code, message), segment, gap_ms);
}

Script& Script::Pause(int ms) {
    steps_.push_back(Step{Step::kPause, "", 0, ms});
    return *this;
}

// Only queues a marker: Serve leaves its step loop on it, so steps added after Close() don't run.
Script& Script::Close() {
    steps_.push_back(Step{Step::kClose, "", 0, 0});
    return *this;
}

Script& Script::Stall() {
    steps_.push_back(Step{Step::kStall, "", 0, 0});
    return *this;
}

// ---- wire helpers -------------------------------------------------------------------------------

std::string ScriptedServer::Le32(int32_t value) {
    std::string s;
    platform::PutFixedInt32(&s, value);
    return s;
}

std::string ScriptedServer::GoodGreeting() { return "OSTRELAPI_0123456789AB"; }

// On the wire the reserved field comes before the length, although the parameters are in the other
// order.
std::string ScriptedServer::ResponseHeader(int32_t code, int32_t length, int32_t reserved) {
    return Le32(code) + Le32(reserved) + Le32(length);
}

// The length is taken from the message, so code 110 with "12345\t3" gives 12 header bytes
// announcing 7, then those 7. Use ResponseHeader to announce a length that doesn't match.
std::string ScriptedServer::ResponseBytes(int32_t code, const std::string& message, int32_t reserved) {
    return ResponseHeader(code, static_cast<int32_t>(message.size()), reserved) + message;
}

// Ospid 0 gives "OSTRELAPI_001_0000_", 19 characters. The width of 4 is a minimum, so 12345 makes
// it 20.
std::string ScriptedServer::AnswerPrefix(int32_t ospid) {
    char text[32];
    std::snprintf(text, sizeof(text), "OSTRELAPI_%03d_%04d_", 1, ospid);
    return text;
}

// ---- server -------------------------------------------------------------------------------------

ScriptedServer::ScriptedServer() : ScriptedServer(0) {}

// Port 0 lets the system choose a free port. Throws when the socket can't be set up, so a
// constructed server is already listening.
ScriptedServer::ScriptedServer(int port) {
    // Compares the 19 prefix characters only; the remaining 16 of the 35 bytes are left to a check
    // set by the test.
    check_ = [](const std::string&, const std::string& answer) {
        return answer.size() == kAnswerBytes && answer.compare(0, 19, AnswerPrefix(0)) == 0;
    };
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("scripted server: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof(address);
    // The closed connections of an earlier server on the port must not keep it from coming back.
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        // The destructor doesn't run for a constructor that throws, so the socket is closed by
        // hand.
        close(listen_fd_);
        throw std::runtime_error("scripted server: cannot listen");
    }
    // getsockname has overwritten the address with the bound one, which turns a requested port 0
    // into the real number.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_.store(true);
    // Once the acceptor has ended, conns_ can't grow, so the list taken below is complete.
    acceptor_.join();
    std::vector<Conn*> conns;
    {
        // The pointers are copied so that the joins run without mutex_. Serve needs that mutex to
        // record bytes and errors, and joining while holding it could deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : conns_) conns.push_back(c.get());
    }
    for (Conn* c : conns) {
        if (c->thread.joinable()) c->thread.join();
    }
    close(listen_fd_);
}

void ScriptedServer::Add(const Script& script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(script);
}

void ScriptedServer::SetHandshakeCheck(HandshakeCheck check) {
    std::lock_guard<std::mutex> lock(mutex_);
    check_ = std::move(check);
}

int ScriptedServer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(conns_.size());
}

bool ScriptedServer::WaitConnections(int n, int timeout_ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Connections() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An index not accepted yet counts as unfinished, so this may be called before the client
// connects. The lock is dropped before each sleep to let the serving threads go on.
bool ScriptedServer::WaitFinished(int i, int timeout_ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (i < static_cast<int>(conns_.size()) && conns_[i]->finished.load()) return true;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Returns a copy, since the connection's thread may still be appending; an index beyond the
// accepted connections gives an empty string.
std::string ScriptedServer::Received(int i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < static_cast<int>(conns_.size()) ? conns_[i]->received : std::string();
}

std::vector<RecordedRequest> ScriptedServer::Requests(int i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < static_cast<int>(conns_.size()) ? conns_[i]->requests : std::vector<RecordedRequest>();
}

std::vector<std::string> ScriptedServer::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

// Takes mutex_, which isn't recursive, so the caller must not hold it.
void ScriptedServer::Fail(Conn* conn, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back("connection " + std::to_string(conn->index) + ": " + what);
}

void ScriptedServer::AcceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        // Without this, small segments could be held back and merged, and a scripted split would
        // not reach the client as separate pieces.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Held to the end of the iteration, so the destructor and the queries never see a
        // connection whose thread member is still being assigned.
        std::lock_guard<std::mutex> lock(mutex_);
        auto conn = std::make_unique<Conn>();
        conn->index = static_cast<int>(conns_.size());
        conn->fd = fd;
        Script script;
        // With two scripts, connections 0, 1 and 2 get scripts 0, 1 and min(2, 1) = 1. With none,
        // the empty script makes Serve go straight to draining.
        if (!scripts_.empty()) script = scripts_[std::min(conns_.size(), scripts_.size() - 1)];
        // Stays valid when conns_ reallocates, because the vector moves the owning pointers and
        // not the Conn objects.
        Conn* raw = conn.get();
        conns_.push_back(std::move(conn));
        raw->thread = std::thread([this, raw, script] { Serve(raw, script); });
    }
}

void ScriptedServer::Serve(Conn* conn, Script script) {
    // Reads exactly n bytes into *out (and the record). False when the client closed, the read
    // limit passed or the server is stopping.
    auto read_exact = [&](size_t n, std::string* out) {
        // One deadline covers the whole read, so a client that trickles bytes doesn't extend it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_limit_ms_.load());
        out->clear();
        char buffer[65536];
        while (out->size() < n) {
            if (stopping_.load() || std::chrono::steady_clock::now() > until) return false;
            pollfd p{conn->fd, POLLIN, 0};
            if (poll(&p, 1, kPollMs) <= 0) continue;
            // Asks for no more than is still missing, which leaves the bytes of a following
            // message in the socket for the next step.
            const ssize_t r = recv(conn->fd, buffer, std::min(sizeof(buffer), n - out->size()), 0);
            if (r <= 0) return false;
            out->append(buffer, static_cast<size_t>(r));
            std::lock_guard<std::mutex> lock(mutex_);
            conn->received.append(buffer, static_cast<size_t>(r));
        }
        return true;
    };
    // Records everything until the client closes or the server stops.
    auto drain = [&] {
        char buffer[65536];
        while (!stopping_.load()) {
            pollfd p{conn->fd, POLLIN, 0};
            if (poll(&p, 1, kPollMs) <= 0) continue;
            const ssize_t r = recv(conn->fd, buffer, sizeof(buffer), 0);
            if (r <= 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            conn->received.append(buffer, static_cast<size_t>(r));
        }
    };
    auto send_all = [&](const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            // MSG_NOSIGNAL makes a send to a closed client return an error instead of raising
            // SIGPIPE, which would by default kill the test program. A send may also take only
            // part of the data, hence the loop.
            const ssize_t s = send(conn->fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (s <= 0) return false;
            at += static_cast<size_t>(s);
        }
        return true;
    };
    auto pause = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
            // Sleeps in slices of at most 5 ms so that a long pause doesn't hold up the
            // destructor.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
        }
    };

    bool closed = false;
    bool ok = true;
    for (const Script::Step& step : script.steps()) {
        if (!ok || closed || stopping_.load()) break;
        switch (step.kind) {
            case Script::Step::kSend: {
                // The first 22 bytes sent on a connection are its greeting.
                if (conn->last_greeting.size() < kGreetingBytes) {
                    // Collects across steps: sends of 10 and 30 bytes contribute 10 and 12.
                    conn->last_greeting += step.bytes.substr(0, kGreetingBytes - conn->last_greeting.size());
                }
                // A 22-byte greeting with segment 10 goes out as 10, 10 and 2 bytes, with a gap
                // before the second and third.
                const size_t segment = step.count == 0 ? step.bytes.size() : step.count;
                for (size_t at = 0; ok && at < step.bytes.size(); at += segment) {
                    if (at > 0 && step.ms > 0) pause(step.ms);
                    ok = send_all(step.bytes.substr(at, segment));
                }
                if (!ok) Fail(conn, "send failed");
                break;
            }
            case Script::Step::kSendUrgent:
                ok = send(conn->fd, step.bytes.data(), 1, MSG_OOB | MSG_NOSIGNAL) == 1;
                if (!ok) Fail(conn, "urgent send failed");
                break;
            case Script::Step::kReadHandshake: {
                std::string answer;
                if (!read_exact(kAnswerBytes, &answer)) {
                    Fail(conn, "no 35-byte handshake answer (got " + std::to_string(answer.size()) + ")");
                    ok = false;
                    break;
                }
                // Copied out so that the check runs without mutex_ and may itself call methods
                // such as Received().
                HandshakeCheck check;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    check = check_;
                }
                if (!check(conn->last_greeting, answer)) {
                    Fail(conn, "wrong handshake answer");
                    ok = false;
                }
                break;
            }
            case Script::Step::kReadRequest: {
                std::string header, payload;
                if (!read_exact(kRequestHeaderBytes, &header)) {
                    Fail(conn, "no request header");
                    ok = false;
                    break;
                }
                RecordedRequest r;
                r.protocol = GetLe32(header, 0);
                r.ospid = GetLe32(header, 4);
                r.command = GetLe32(header, 8);
                r.server_kind = GetLe32(header, 12);
                r.length = GetLe32(header, 16);
                // A negative length is refused before the cast, which would turn it into a huge
                // size. Length 0 succeeds at once with an empty payload.
                if (r.length < 0 || !read_exact(static_cast<size_t>(r.length), &payload)) {
                    Fail(conn, "request payload of " + std::to_string(r.length) + " bytes incomplete");
                    ok = false;
                    break;
                }
                r.payload = payload;
                std::lock_guard<std::mutex> lock(mutex_);
                conn->requests.push_back(r);
                break;
            }
            case Script::Step::kReadBytes: {
                std::string bytes;
                if (!read_exact(step.count, &bytes)) {
                    Fail(conn, "fewer than " + std::to_string(step.count) + " bytes");
                    ok = false;
                }
                break;
            }
            case Script::Step::kPause: pause(step.ms); break;
            case Script::Step::kClose: closed = true; break;
            // Returns once the client has closed or the server is stopping, so a step queued after
            // Stall() can't run earlier.
            case Script::Step::kStall: drain(); break;
        }
    }
    // A failed step skips the drain, so the client sees the connection end at once.
    if (!closed && ok) drain();
    close(conn->fd);
    // Set after the close, so when WaitFinished returns true the socket is already closed and
    // nothing more is recorded.
    conn->finished.store(true);
}

}  // namespace support
