// A scripted matching server on the loopback interface, for tests of anything that talks to the
// video or audio server.
//
// The server listens on 127.0.0.1 at a random port (port()). Each accepted connection runs one
// Script, in the order the scripts were added (connection i runs script i; connections beyond the
// last script run the last one again). A script is a list of steps run in order on its own thread:
// greet, read and check the handshake answer, read requests, answer them, pause, split or cut
// answers, send urgent data, stall or close. Every byte the client sends is recorded per
// connection, and every request read by ReadRequest is kept in parsed form.
//
// Wire format spoken (all integers 32-bit little-endian):
//   greeting   22 bytes, the first 10 "OSTRELAPI_"
//   answer     35 bytes: "OSTRELAPI_001_%04d_" (ospid) + MD5(handshake constant, greeting)
//   request    header {protocol, ospid, command, server kind, length} + length payload bytes
//   response   header {return code, reserved, message length} + message bytes
//
// Example:
//   support::ScriptedServer server;
//   server.Add(support::Script().Greet().ReadHandshake().ReadRequest().Respond(110, "12345\t3"));
//   ... connect to 127.0.0.1:server.port() and send a request ...
//   EXPECT_EQ(server.Requests(0).at(0).command, 1);
//   EXPECT_TRUE(server.Errors().empty());
//
// After its last step a connection keeps reading (and recording) until the client closes it or
// the server is destroyed. A step that cannot complete (the client closed, a read waited longer
// than the read limit) is noted in Errors() and ends that connection's script.
#ifndef OSTREL_TESTS_SUPPORT_SCRIPTED_SERVER_H
#define OSTREL_TESTS_SUPPORT_SCRIPTED_SERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

// A request as the server read it.
struct RecordedRequest {
    int32_t protocol = 0;
    int32_t ospid = 0;
    int32_t command = 0;
    int32_t server_kind = 0;
    int32_t length = 0;
    std::string payload;  // the `length` bytes after the header
};

// Checks a handshake answer; gets the 22 greeting bytes sent and the 35 answer bytes received.
using HandshakeCheck = std::function<bool(const std::string& greeting, const std::string& answer)>;

class Script {
public:
    // Sends bytes, in segments of `segment` bytes (0: all at once) with `gap_ms` between them.
    Script& Send(const std::string& bytes, size_t segment = 0, int gap_ms = 0);
    // Sends one byte as TCP urgent (out-of-band) data.
    Script& SendUrgent(char byte);
    // Sends the standard greeting "OSTRELAPI_" + 12 challenge bytes (see GoodGreeting()).
    Script& Greet(size_t segment = 0, int gap_ms = 0);
    // Reads the 35-byte answer and checks it against the greeting (the first 22 bytes sent on the
    // connection); a failed check is an error and ends the script.
    Script& ReadHandshake();
    // Reads one request (header and payload).
    Script& ReadRequest();
    // Reads exactly n bytes (recorded like all others).
    Script& ReadBytes(size_t n);
    // Sends a response header and message (see ResponseBytes).
    Script& Respond(int32_t code, const std::string& message = "", size_t segment = 0, int gap_ms = 0);
    Script& Pause(int ms);
    // Closes the connection now (for instance after a partial answer).
    Script& Close();
    // Sends nothing more; waits until the client closes or the server is destroyed.
    Script& Stall();

    struct Step {
        enum Kind { kSend, kSendUrgent, kReadHandshake, kReadRequest, kReadBytes, kPause, kClose, kStall } kind;
        std::string bytes;
        size_t count = 0;  // segment size for kSend, byte count for kReadBytes
        int ms = 0;        // gap for kSend, duration for kPause
    };
    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

class ScriptedServer {
public:
    ScriptedServer();
    // On a given port, for a server that goes away and comes back where its clients expect it.
    explicit ScriptedServer(int port);
    // Closes the listener and every connection: to clients the server has stopped.
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }

    // Adds the script for the next connection. Add scripts before the client connects.
    void Add(const Script& script);
    // The handshake check used by ReadHandshake; the default checks the 19-character prefix
    // against ospid 0 and that 35 bytes came.
    void SetHandshakeCheck(HandshakeCheck check);
    // How long one read step waits for bytes before it fails (default 10 s).
    void SetReadLimitMs(int ms) { read_limit_ms_ = ms; }

    // Connections accepted so far.
    int Connections() const;
    // True once connection i's thread has ended (its script ran and the client closed, or a step
    // failed), waiting at most timeout_ms.
    bool WaitFinished(int i, int timeout_ms = 10000) const;
    // True once at least n connections were accepted, waiting at most timeout_ms.
    bool WaitConnections(int n, int timeout_ms = 10000) const;

    std::string Received(int i) const;                   // every byte connection i sent
    std::vector<RecordedRequest> Requests(int i) const;  // requests read on connection i
    std::vector<std::string> Errors() const;             // failed steps, "connection i: what"

    // Wire helpers.
    static std::string Le32(int32_t value);
    static std::string GoodGreeting();  // "OSTRELAPI_" followed by "0123456789AB"
    static std::string ResponseBytes(int32_t code, const std::string& message, int32_t reserved = 0);
    // A response header announcing `length` message bytes (which need not follow).
    static std::string ResponseHeader(int32_t code, int32_t length, int32_t reserved = 0);
    // The 19-character handshake prefix for an ospid.
    static std::string AnswerPrefix(int32_t ospid);

private:
    struct Conn;
    void AcceptLoop();
    void Serve(Conn* conn, Script script);
    void Fail(Conn* conn, const std::string& what);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> read_limit_ms_{10000};
    mutable std::mutex mutex_;
    std::vector<Script> scripts_;
    HandshakeCheck check_;
    std::vector<std::unique_ptr<Conn>> conns_;
    std::vector<std::string> errors_;
    std::thread acceptor_;
};

}  // namespace support

#endif
