// TCP transport to a matching server: the socket operations every request uses.
#ifndef OSTREL_API_SOCKET_LINK_H
#define OSTREL_API_SOCKET_LINK_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "api/handle.h"

namespace api {

// The greeting a server sends right after the connection is made.
constexpr size_t kGreetingBytes = 22;

// recvall results besides n.
constexpr int kRecvStopped = -1;
constexpr int kRecvFailed = -2;

// A TCP socket with SO_REUSEADDR and the send and receive time-outs, stored in `c`. False (and `c`
// closed) when it cannot be made or configured.
bool CreateSocket(Connection* c);

// Fills the address (a host whose first character is a letter is resolved by name, anything else
// is a dotted IPv4 address) and connects within the connect time-out. On failure the socket is
// closed, `c` is marked closed and *error holds the error number.
bool ConnectHost(Connection* c, const char* host, int32_t port, int* error);

// Sends all n bytes (never raising SIGPIPE). n, or the negative result of the failing send.
int64_t sendall(Connection* c, const void* bytes, size_t n);

// Receives exactly kGreetingBytes with the socket's own time-out. 22, or 0/negative on failure.
int RecvGreeting(Connection* c, uint8_t* buffer);

// Receives exactly n bytes, polling so that `stop` (may be null) is seen within one poll. n;
// kRecvStopped when the stop flag was seen; kRecvFailed when the wait failed, the silence lasted
// the idle polls, a receive failed or the server closed the connection.
int64_t recvall(Connection* c, void* buffer, size_t n, const std::atomic<int32_t>* stop);

// Closes the socket if open and marks the connection closed.
int CloseConnection(Connection* c);

inline bool IsOpen(const Connection& c) { return c.m_sock != -1; }

}  // namespace api

#endif
