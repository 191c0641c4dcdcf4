/*
 * Wraps a std::thread so that a refused start gives null instead of an exception; joinable() lets
 * Join() and then the destructor run with just one real join.
 */
#include "platform/task_thread.h"

#include <system_error>

namespace platform {

std::unique_ptr<TaskThread> TaskThread::Start(std::function<void()> task) {
    std::unique_ptr<TaskThread> t(new TaskThread());
    try {
        t->thread_ = std::thread(std::move(task));
    } catch (const std::system_error&) {
        return nullptr;
    }
    return t;
}

void TaskThread::Join() {
    if (thread_.joinable()) thread_.join();
}

unsigned ProcessorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace platform
