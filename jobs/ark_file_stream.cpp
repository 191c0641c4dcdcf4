#include "jobs/ark_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

namespace jobs {

CArkFileStream::~CArkFileStream() { CloseCurrent(); }

int CArkFileStream::OpenNext(void* /*entry*/) {
    CloseCurrent();
    char name[16];
    std::snprintf(name, sizeof name, "%08d", written_);
    const std::string path = *folder_ + "/" + name;
    // A symbolic link left in a reused folder must not carry the write elsewhere.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        complete_ = false;
        return 0;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        unlink(path.c_str());
        complete_ = false;
        return 0;
    }
    path_ = path;
    current_failed_ = false;
    return 1;
}

int CArkFileStream::SetEntryInfo(uint32_t /*low*/, uint32_t /*high*/) { return 1; }

int CArkFileStream::Write(const void* bytes, uint32_t count) {
    if (file_ == nullptr || current_failed_) return 0;
    if (std::fwrite(bytes, 1, count, file_) == count) return 1;
    current_failed_ = true;
    return 0;
}

void CArkFileStream::DiscardCurrent() {
    if (file_ == nullptr) return;
    current_failed_ = true;
    CloseCurrent();
}

int CArkFileStream::CloseCurrent() {
    if (file_ != nullptr) {
        // Buffered bytes meet a full disk only here.
        if (std::fclose(file_) != 0) current_failed_ = true;
        file_ = nullptr;
        if (current_failed_) {
            unlink(path_.c_str());
            complete_ = false;
        }
        ++written_;
    }
    return 1;
}

}  // namespace jobs
