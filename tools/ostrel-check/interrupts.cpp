/*
 * Turns SIGINT and SIGTERM into a call made on an ordinary thread. The handler only stores the
 * number and writes a byte to a pipe, both allowed in a signal handler; the watcher thread reads
 * the byte and runs the action under the mutex, so an action must not call SetAction(). The
 * destructor sends another byte value that ends the thread.
 */
#include "tools/ostrel-check/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace check {

namespace {
constexpr char kQuit = 1;
constexpr char kSignalled = 0;
constexpr int kSleepStepMs = 50;
}  // namespace

Interrupts::Interrupts(bool second_ends) {
    if (pipe2(wake_, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sa.sa_flags = SA_RESTART | (second_ends ? SA_RESETHAND : 0);
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    watcher_ = std::thread([this] {
        for (;;) {
            // Starts as kQuit, so an end of file or a read error ends the thread instead of
            // looping.
            char c = kQuit;
            while (read(wake_[0], &c, 1) < 0 && errno == EINTR) {
            }
            if (c == kQuit) return;
            std::lock_guard<std::mutex> lock(mutex_);
            if (action_) action_();
        }
    });
}

Interrupts::~Interrupts() {
    if (!watcher_.joinable()) return;
    char c = kQuit;
    // Without the quit byte the watcher might never wake, and a join would hang.
    if (write(wake_[1], &c, 1) != 1) watcher_.detach();
    if (watcher_.joinable()) watcher_.join();
}

void Interrupts::SetAction(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
}

void Interrupts::Sleep(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Signal() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSleepStepMs));
}

void Interrupts::OnSignal(int sig) {
    signal_.store(sig);
    char c = kSignalled;
    if (write(wake_[1], &c, 1) < 0) {
    }
}

}  // namespace check
