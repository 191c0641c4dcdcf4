// A mutex the thread-safety analysis knows (libstdc++'s std::mutex carries no annotations), the
// scoped hold of one, and a condition variable that waits on one.
#ifndef OSTREL_PLATFORM_MUTEX_H
#define OSTREL_PLATFORM_MUTEX_H

#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class CondVar;
    std::mutex mutex_;
};

// Holds `mutex` from construction to the end of the scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
    ~MutexLock() RELEASE() { mutex_->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* const mutex_;
};

// Waits release `mutex` and hold it again on return, as std::condition_variable's do. Callers
// loop on their condition (a predicate lambda would read guarded members out of the analysis'
// sight).
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void Wait(Mutex* mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
        cv_.wait(lock);
        lock.release();  // still held; the caller's scope lets go of it
    }
    void NotifyOne() { cv_.notify_one(); }
    void NotifyAll() { cv_.notify_all(); }

private:
    std::condition_variable cv_;
};

}  // namespace platform

#endif
