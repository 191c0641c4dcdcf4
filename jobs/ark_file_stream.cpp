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
