// Holds the add-on's single-instance lock for the whole run and lets go of it when it ends. The
// user takes the lock (platform/lock_file.h stands in for the old named mutex) and hands it over.
#ifndef OSTREL_EVENTCHECKER_MUTEXHANDLER_H
#define OSTREL_EVENTCHECKER_MUTEXHANDLER_H

#include <memory>
#include <string>

class CMutexHandler {
public:
    CMutexHandler();
    // Releases a held lock.
    virtual ~CMutexHandler();
    CMutexHandler(const CMutexHandler&) = delete;
    CMutexHandler& operator=(const CMutexHandler&) = delete;

    // Takes over `handle`, the lock named `name` (any owning object, e.g. a
    // std::unique_ptr<platform::LockFile> converted to shared_ptr); a lock held before is released
    // first. A null handle holds nothing but keeps the name.
    void Hold(const std::string& name, std::shared_ptr<void> handle);
    // Releases the lock now; the name stays.
    void Close();

    bool IsValid() const { return handle_ != nullptr; }
    const std::string& GetName() const { return name_; }

private:
    std::shared_ptr<void> handle_;
    std::string name_;
};

#endif
