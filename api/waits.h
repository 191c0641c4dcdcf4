// The waits of the server link. They are the constants of platform/limits.h; a connection carries
// its own copy (api/settings.h), so tests shorten them for the handles they make.
#ifndef OSTREL_API_WAITS_H
#define OSTREL_API_WAITS_H

#include "platform/limits.h"

namespace api {

struct Waits {
    int connect_ms;         // connect time-out
    int poll_ms;            // one receive poll
    int idle_polls;         // silent polls before a receive gives up
    int socket_timeout_ms;  // SO_RCVTIMEO / SO_SNDTIMEO (the greeting's receive time-out)
};

constexpr Waits ShippedWaits() {
    return Waits{limits::kServerConnectWaitMs, limits::kServerReceivePollMs, limits::kServerReceiveIdlePolls,
                 limits::kServerSocketTimeoutMs};
}

}  // namespace api

#endif
