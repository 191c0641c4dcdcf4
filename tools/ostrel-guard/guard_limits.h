// The guard's waits and limits, with their reasons; used by name everywhere, tests included.
#ifndef OSTREL_TOOLS_GUARD_GUARD_LIMITS_H
#define OSTREL_TOOLS_GUARD_GUARD_LIMITS_H

#include <cstddef>

namespace guard {

// A client's answer (a torrent list of thousands of torrents stays far below this).
constexpr size_t kMaxAnswerBytes = 64u << 20;
// One request to a client, connect included: a client on this machine answers within milliseconds.
constexpr long kRequestTimeoutMs = 15000;
// Default time between two looks at the clients: a new torrent is held within this time.
constexpr int kDefaultPollMs = 2000;
// A check that gave no verdict is tried again after 1 s, doubling up to 5 min, as the checker
// backs off from a server that is down, but without giving up: a resident program waits.
constexpr int kDefaultRetryFirstMs = 1000;
constexpr int kDefaultRetryMaxMs = 300000;
// What a held torrent may upload (settings transmission_held_kbps, qbittorrent_held_bps).
// Transmission's 0 KB/s sends nothing; qBittorrent reads 0 as "no limit", so its smallest limit is
// 1 byte/s. Both clients pace every byte a peer link sends by the limit, the requests of a
// download included, so a download held this strictly stalls: a larger value lets it go on and
// lets at most that much of the unscreened data out.
constexpr long kTransmissionHeldKBps = 0;
constexpr long kTransmissionHeldMaxKBps = 1000;
constexpr long kQbittorrentHeldBps = 1;
constexpr long kQbittorrentHeldMaxBps = 1000000;
// The tag a matched torrent gets in qBittorrent.
constexpr const char kDefaultTag[] = "ostrel-matched";

}  // namespace guard

#endif
