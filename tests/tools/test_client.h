// A raw TCP client for the server tests: speaks the framing byte by byte, nothing more.
#ifndef OSTREL_TESTS_TOOLS_TEST_CLIENT_H
#define OSTREL_TESTS_TOOLS_TEST_CLIENT_H

#include <cstdint>
#include <string>

#include "tools/ostrel-refserver/handshake.h"

namespace toolstest {

struct Reply {
    bool ok = false;  // a whole header (and message) arrived
    int32_t code = 0;
    std::string message;
};

class TestClient {
public:
    explicit TestClient(int port);
    ~TestClient();
    bool connected() const { return fd_ >= 0; }

    std::string ReadGreeting();
    // Greeting, then the answer made with `key`.
    bool Handshake(const refserver::HandshakeKey& key, int ospid = 123);
    bool Send(const std::string& bytes);
    Reply Receive();
    Reply Request(int32_t command, const std::string& payload, int32_t protocol = 1, int32_t kind = 1);
    // True when the server closed the connection (read returns 0) within a few seconds.
    bool ClosedByServer();

private:
    bool ReadExactly(size_t n, std::string* out);
    int fd_ = -1;
};

// Payload fields.
std::string Text(const std::string& s);
std::string Le32(int32_t v);
std::string Le64(uint64_t v);
std::string Header(int32_t protocol, int32_t ospid, int32_t command, int32_t kind, int32_t length);

}  // namespace toolstest

#endif
