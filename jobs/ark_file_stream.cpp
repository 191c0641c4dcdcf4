/*
 * Turns the library's open, write and close calls into one file at a time, where opening the next
 * entry first finishes the previous one. A failure marks the current file, and closing then
 * removes it and clears the overall complete flag for good.
 */
#include "jobs/ark_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/job_box.h"

namespace jobs {

CArkFileStream::~CArkFileStream() { CloseCurrent(); }

int CArkFileStream::OpenNext(void* /*entry*/) {
    CloseCurrent();
    char name[16];
    std::snprintf(name, sizeof name, "%08d", written_);
    // A symbolic link left in a reused folder must not carry the write elsewhere.
    const int fd = platform::CreateFileBelow(folder_fd_, name);
    if (fd < 0) {
        complete_ = false;
        return 0;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        // No FILE took over the descriptor, so it is closed here and the empty file removed.
        close(fd);
        unlinkat(folder_fd_, name, 0);
        complete_ = false;
        return 0;
    }
    name_ = name;
    current_failed_ = false;
    return 1;
}

int CArkFileStream::SetEntryInfo(uint32_t /*low*/, uint32_t /*high*/) { return 1; }

// After one short write, later chunks are refused too, so no file continues past a gap.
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
            unlinkat(folder_fd_, name_.c_str(), 0);
            complete_ = false;
        }
        // Discarded files use up their number as well: if 00000001 fails, the next is 00000002.
        ++written_;
    }
    return 1;
}

}  // namespace jobs
