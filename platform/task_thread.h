// A helper thread for one task that its owner waits for: started at once, joined by Join() or by
// the destructor. For work split across processors inside one call (not for serving threads,
// which are platform::Thread).
#ifndef OSTREL_PLATFORM_TASK_THREAD_H
#define OSTREL_PLATFORM_TASK_THREAD_H

#include <functional>
#include <memory>
#include <thread>

namespace platform {

class TaskThread {
public:
    // Runs `task` on a new thread; null when the system refuses a thread (the caller then does the
    // work itself). The task must not throw.
    static std::unique_ptr<TaskThread> Start(std::function<void()> task);

    // Waits for the task to return; later calls return at once.
    void Join();
    ~TaskThread() { Join(); }
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

private:
    TaskThread() = default;
    std::thread thread_;
};

// Processors this process may use; 1 when unknown.
unsigned ProcessorCount();

}  // namespace platform

#endif
