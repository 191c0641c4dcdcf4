// Ctrl-C and SIGTERM: the first one runs the action set here (stop the running check, or pass the
// signal on to the workers) from a thread of ours, so that the work ends and its folder is removed
// as after a normal run.
#ifndef OSTREL_TOOLS_CHECK_INTERRUPTS_H
#define OSTREL_TOOLS_CHECK_INTERRUPTS_H

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace check {

class Interrupts {
public:
    // `second_ends`: a second signal ends the process at once (the main program); a worker keeps
    // going, since Ctrl-C reaches it from the terminal and again from the program that started it.
    explicit Interrupts(bool second_ends);
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // The action is swapped under a lock, so a signal never meets a handle being deleted.
    void SetAction(std::function<void()> action);
    // The signal's number once one came, else 0.
    static int Signal() { return signal_.load(); }
    // Sleeps up to `ms`, less when a signal comes.
    static void Sleep(int ms);

private:
    static void OnSignal(int sig);
    static inline std::atomic<int> signal_{0};
    static inline int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::function<void()> action_;
    std::thread watcher_;
};

}  // namespace check

#endif
