// What the server counts for an operator, in the Prometheus text format: requests by role,
// command and answer code, a latency histogram, open connections by state, refusals by reason,
// and the size of the index. Counters are safe to bump from any thread.
#ifndef OSTREL_TOOLS_REFSERVER_METRICS_H
#define OSTREL_TOOLS_REFSERVER_METRICS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "tools/ostrel-refserver/protocol.h"

namespace refserver {

// Upper bounds of the latency buckets, seconds: a hash check takes well under a millisecond, a
// feature check at 10^6 windows tens of milliseconds.
constexpr std::array<double, 12> kLatencyBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                    0.05,   0.1,   0.25,   0.5,   1.0,  2.5};

struct Gauges {
    size_t handshaking = 0;  // greeting sent, no answer yet
    size_t served = 0;       // through the handshake and taken in
    size_t busy = 0;         // through the handshake, refused over a limit
    int64_t files = 0, video_windows = 0, audio_windows = 0;  // registered (index size); -1 unknown
};

class Metrics {
public:
    void Request(Role role, int32_t command, int32_t code, double seconds);
    void Refusal(const std::string& reason);
    // The exposition text, gauges included.
    std::string Render(const Gauges& g) const;

private:
    mutable std::mutex mu_;
    std::map<std::tuple<int, int32_t, int32_t>, uint64_t> requests_;  // role, command, code
    std::array<uint64_t, kLatencyBuckets.size()> buckets_{};          // not cumulative here
    uint64_t count_ = 0;
    double sum_ = 0;
    std::map<std::string, uint64_t> refusals_;
};

// The answer to one HTTP request read as `request` (its head): the exposition for GET /metrics,
// 404 for other paths, 400 for anything else.
std::string MetricsHttpAnswer(const std::string& request, const std::string& body);

}  // namespace refserver

#endif
