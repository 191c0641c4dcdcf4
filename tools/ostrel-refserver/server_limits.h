// Limits of the reference server, each with its reason. The waits and caps that a deployment tunes
// are defaults of settings (see config.h); the rest are fixed.
#ifndef OSTREL_TOOLS_REFSERVER_SERVER_LIMITS_H
#define OSTREL_TOOLS_REFSERVER_SERVER_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace refserver {
namespace limits {

// A request body above this is refused and its connection closed (real bodies are a few kB: two
// 20 s video and two 45 s audio fingerprints).
constexpr uint32_t kRefServerMaxPayloadBytes = 256u * 1024;
// Authenticated connections served at once; every one holds at most one request, so memory stays
// bounded. Far above what a poll loop could watch: the loop waits on epoll.
constexpr size_t kRefServerMaxConnections = 10000;
// Authenticated connections of one site: a machine running the checker with 64 workers holds 128
// (a video and an audio link each); a site of several such machines fits, and one leaked
// constant still cannot take the whole server.
constexpr size_t kRefServerMaxConnectionsPerSite = 1024;
// Connections that have not answered the greeting yet: room of their own beside the served ones,
// so that strangers who never answer cannot take the clients' room.
constexpr size_t kRefServerMaxHandshaking = 2000;
// Of those, one address may hold this many: a checker with 64 workers connecting at once needs
// 64, twice that leaves room for a second one behind the same address.
constexpr size_t kRefServerMaxConnectionsPerPeer = 128;
// A client that has not answered the greeting by then is dropped: a real client answers within a
// round trip, and a silent one holds a slot that nobody else can use.
constexpr int kRefServerHandshakeWaitMs = 10000;
// An authenticated connection with no request for this long is closed; clients reconnect per
// check, so only an abandoned or hostile connection stays idle this long.
constexpr int kRefServerIdleWaitMs = 120000;
// Worker threads by default at most: each holds a connection to the registry and one to the store.
constexpr int kRefServerMaxThreads = 64;
// What strangers cause (refused handshakes, bad requests, refusals) is logged once per kind per
// this long, with a count of the rest: a flood of them must not flood the log too.
constexpr int kRefServerHostileLogEveryMs = 10000;
// An answer message never exceeds what a client's message buffer holds (terminator included).
constexpr size_t kRefServerMaxMessageBytes = 9999;

}  // namespace limits
}  // namespace refserver

#endif
