#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <log4cplus/loggingmacros.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "log.h"
#include "platform/limits.h"

namespace refserver {

namespace {
constexpr size_t kReadChunk = 65536;
constexpr int kListenBacklog = 64;
}

ServerOptions::ServerOptions() : handshake_wait_ms(limits::kRefServerHandshakeWaitMs) {}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Server::Server(const ServerOptions& options, Registry& registry) : options_(options), handler_(registry) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    wake_read_ = UniqueFd(p[0]);
    wake_write_ = UniqueFd(p[1]);
}

Server::~Server() = default;

UniqueFd Server::OpenListener(int port, int* bound_port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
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

void Server::Listen() {
    video_listener_ = OpenListener(options_.video_port, &video_port_);
    audio_listener_ = OpenListener(options_.audio_port, &audio_port_);
    LOG4CPLUS_INFO(Log(), "listening: video " << options_.bind << ":" << video_port_ << ", audio " << options_.bind
                                              << ":" << audio_port_);
}

void Server::Stop() {
    char b = 1;
    ssize_t r = write(wake_write_.get(), &b, 1);
    (void)r;  // a full pipe already holds a wake-up
}

void Server::Accept(int listener, Role role) {
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // EAGAIN, or an aborted connection: nothing to serve
        UniqueFd owned(fd);
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
        std::string peer = std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
        if (conns_.size() >= limits::kRefServerMaxConnections) {
            LOG4CPLUS_WARN(Log(), RoleName(role) << " " << peer << " refused: too many connections");
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::unique_ptr<Conn>(new Conn{std::move(owned), Session(role, peer, options_.key, handler_),
                                                std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(options_.handshake_wait_ms)});
        conns_[fd] = std::move(c);
    }
}

bool Server::Serve(Conn& c, short revents) {
    Session& s = c.session;
    if (revents & POLLOUT) {
        std::string& out = s.Output();
        ssize_t n = send(c.fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) out.erase(0, size_t(n));
    } else if (revents & POLLIN) {
        uint8_t buf[kReadChunk];
        size_t want = std::min(s.Wanted(), sizeof buf);
        ssize_t n = recv(c.fd.get(), buf, want, 0);
        if (n == 0) return false;  // the client went away (also part-way through a request)
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        s.Feed(buf, size_t(n));
    } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
        return false;
    }
    return !(s.Closing() && s.Output().empty());
}

void Server::Run() {
    std::vector<pollfd> fds;
    std::vector<int> order;
    for (;;) {
        fds.clear();
        order.clear();
        fds.push_back({wake_read_.get(), POLLIN, 0});
        fds.push_back({video_listener_.get(), POLLIN, 0});
        fds.push_back({audio_listener_.get(), POLLIN, 0});
        auto now = std::chrono::steady_clock::now();
        int timeout = -1;
        for (auto& [fd, c] : conns_) {
            short ev = 0;
            if (!c->session.Output().empty())
                ev = POLLOUT;  // answers go out before more requests come in
            else if (c->session.Wanted() > 0)
                ev = POLLIN;
            fds.push_back({fd, ev, 0});
            order.push_back(fd);
            if (!c->session.Authenticated()) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now).count();
                int ms = int(std::max<long long>(0, left));
                if (timeout < 0 || ms < timeout) timeout = ms;
            }
        }
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents & POLLIN) {
            LOG4CPLUS_INFO(Log(), "stopping, " << conns_.size() << " connection(s) open");
            return;
        }
        now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < order.size(); ++i) {
            auto it = conns_.find(order[i]);
            if (it == conns_.end()) continue;
            Conn& c = *it->second;
            bool keep = Serve(c, fds[i + 3].revents);
            if (keep && !c.session.Authenticated() && !c.session.Closing() && now >= c.deadline) {
                LOG4CPLUS_WARN(Log(), RoleName(c.session.role()) << " " << c.session.peer()
                                                                 << " dropped: no answer to the greeting");
                keep = false;
            }
            if (!keep) {
                if (c.session.Authenticated())
                    LOG4CPLUS_INFO(Log(), RoleName(c.session.role()) << " " << c.session.peer() << " disconnected");
                conns_.erase(it);
            }
        }
        if (fds[1].revents & POLLIN) Accept(video_listener_.get(), Role::kVideo);
        if (fds[2].revents & POLLIN) Accept(audio_listener_.get(), Role::kAudio);
    }
}

}  // namespace refserver
