/*
 * Drives a server over a blocking loopback socket, one request and one reply at a time. A test
 * connects, answers the greeting through Handshake, then calls Request, which frames the payload,
 * sends it and reads back a whole reply. The greeting must be read before any reply, since both
 * come from the same byte stream.
 */
#include "tests/tools/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/ostrel-refserver/protocol.h"

namespace toolstest {

namespace {
// Milliseconds for each wait, not for a whole read: data that trickles in restarts the limit.
constexpr int kWaitMs = 5000;
}

TestClient::TestClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection leaves fd_ at -1, which connected() and the destructor test.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

TestClient::~TestClient() {
    if (fd_ >= 0) close(fd_);
}

bool TestClient::ReadExactly(size_t n, std::string* out) {
    out->clear();
    while (out->size() < n) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0) return false;
        char buf[4096];
        // Asking for no more than is still missing keeps the bytes of a following reply in the
        // socket.
        ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out->size()), 0);
        if (got <= 0) return false;
        out->append(buf, size_t(got));
    }
    return true;
}

std::string TestClient::ReadGreeting() {
    std::string g;
    // A failed read is not reported here; the caller sees a greeting shorter than kGreetingBytes.
    ReadExactly(refserver::kGreetingBytes, &g);
    return g;
}

bool TestClient::Handshake(const refserver::HandshakeKey& key, int ospid) {
    std::string g = ReadGreeting();
    if (g.size() != refserver::kGreetingBytes) return false;
    return Send(refserver::ExpectedAnswer(key, g, ospid));
}

bool TestClient::Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. A send may take only part of the bytes, hence the loop.
        ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

Reply TestClient::Receive() {
    Reply r;
    std::string h;
    if (!ReadExactly(refserver::kResponseHeaderBytes, &h)) return r;
    const auto* b = reinterpret_cast<const uint8_t*>(h.data());
    r.code = refserver::ReadLe32(b);
    int32_t len = refserver::ReadLe32(b + 8);
    // A negative length is refused before it is cast to size_t. On this path ok stays false
    // although code is already filled in.
    if (len < 0 || (len > 0 && !ReadExactly(size_t(len), &r.message))) return r;
    r.ok = true;
    return r;
}

Reply TestClient::Request(int32_t command, const std::string& payload, int32_t protocol, int32_t kind) {
    if (!Send(Header(protocol, 123, command, kind, int32_t(payload.size())) + payload)) return Reply{};
    return Receive();
}

bool TestClient::ClosedByServer() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return false;
    char c;
    // Zero bytes from a readable socket is an orderly close; unread data or a reset gives false.
    return recv(fd_, &c, 1, 0) == 0;
}

std::string Le32(int32_t v) {
    std::string s;
    refserver::AppendLe32(s, v);
    return s;
}

std::string Le64(uint64_t v) {
    std::string s;
    refserver::AppendLe64(s, v);
    return s;
}

std::string Text(const std::string& s) { return Le32(int32_t(s.size())) + s; }

std::string Header(int32_t protocol, int32_t ospid, int32_t command, int32_t kind, int32_t length) {
    return Le32(protocol) + Le32(ospid) + Le32(command) + Le32(kind) + Le32(length);
}

}  // namespace toolstest
