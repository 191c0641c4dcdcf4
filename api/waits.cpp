/*
 * Keeps the server link's four waits in process-wide atomics that start at the shipped constants,
 * so threads can read them without a lock.
 */
#include "api/waits.h"

#include <atomic>

#include "platform/limits.h"

namespace api {
namespace {

std::atomic<int> g_connect_ms{limits::kServerConnectWaitMs};
std::atomic<int> g_poll_ms{limits::kServerReceivePollMs};
std::atomic<int> g_idle_polls{limits::kServerReceiveIdlePolls};
std::atomic<int> g_socket_timeout_ms{limits::kServerSocketTimeoutMs};

}  // namespace

Waits ShippedWaits() {
    return Waits{limits::kServerConnectWaitMs, limits::kServerReceivePollMs, limits::kServerReceiveIdlePolls,
                 limits::kServerSocketTimeoutMs};
}

// The four loads are separate, so a snapshot taken while SetWaits runs can mix old and new values.
Waits CurrentWaits() {
    return Waits{g_connect_ms.load(), g_poll_ms.load(), g_idle_polls.load(), g_socket_timeout_ms.load()};
}

namespace testing {

void SetWaits(const Waits& waits) {
    g_connect_ms.store(waits.connect_ms);
    g_poll_ms.store(waits.poll_ms);
    g_idle_polls.store(waits.idle_polls);
    g_socket_timeout_ms.store(waits.socket_timeout_ms);
}

}  // namespace testing

}  // namespace api
