// The waits of the server link. They are the constants of platform/limits.h; tests shorten them
// through testing::SetWaits, which only test programs call (it is not exported from the library).
#ifndef OSTREL_API_WAITS_H
#define OSTREL_API_WAITS_H

namespace api {

struct Waits {
    int connect_ms;         // connect time-out
    int poll_ms;            // one receive poll
    int idle_polls;         // silent polls before a receive gives up
    int socket_timeout_ms;  // SO_RCVTIMEO / SO_SNDTIMEO (the greeting's receive time-out)
};

Waits ShippedWaits();
Waits CurrentWaits();

namespace testing {
void SetWaits(const Waits& waits);
}  // namespace testing

}  // namespace api

#endif
