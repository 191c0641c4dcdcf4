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
    if (fd < 0) return 0;
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        return 0;
    }
    return 1;
}

int CArkFileStream::SetEntryInfo(uint32_t /*low*/, uint32_t /*high*/) { return 1; }

int CArkFileStream::Write(const void* bytes, uint32_t count) {
    if (file_ == nullptr) return 0;
    return std::fwrite(bytes, 1, count, file_) == count ? 1 : 0;
}

int CArkFileStream::CloseCurrent() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
        ++written_;
    }
    return 1;
}

}  // namespace jobs
