// Where an unpack job's bytes go: each streamed entry becomes the next numbered file ("%08d") in
// the unpack folder, created below the folder's descriptor. No name from inside the archive is
// ever used.
#ifndef OSTREL_JOBS_ARK_FILE_STREAM_H
#define OSTREL_JOBS_ARK_FILE_STREAM_H

#include <cstdio>
#include <string>

#include "ark/ark.h"

namespace jobs {

class CArkFileStream final : public ark::IArkDllStream {
public:
    explicit CArkFileStream(int folder_fd) : folder_fd_(folder_fd) {}
    ~CArkFileStream();
    CArkFileStream(const CArkFileStream&) = delete;
    CArkFileStream& operator=(const CArkFileStream&) = delete;

    int OpenNext(void* entry) override;
    int SetEntryInfo(uint32_t low, uint32_t high) override;
    int Write(const void* bytes, uint32_t count) override;
    int CloseCurrent() override;
    // Closes and removes the open member file: it did not come out whole.
    void DiscardCurrent();

    bool HasOpenFile() const { return file_ != nullptr; }
    int written_count() const { return written_; }
    // False once a member file could not be made or written whole (full disk, no inodes); such a
    // file is removed, never left for the walk as if it were the member.
    bool complete() const { return complete_; }

private:
    int folder_fd_;  // owned by the job
    FILE* file_ = nullptr;
    std::string name_;  // of the open member file, below the folder
    bool current_failed_ = false;
    bool complete_ = true;
    int written_ = 0;
};

}  // namespace jobs

#endif
