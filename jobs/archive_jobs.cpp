/*
 * Counts an archive's entries and unpacks its members into a folder given by descriptor.
 * DecompressArchiveJob opens the folder, sets the budget and then runs the unpack; a caller with
 * work to do between those steps can call ApplyUnpackBudget and DecompressArchiveInto itself, in
 * that order. The limits live in the Ark layer rather than being passed along, so they must be set
 * before the unpack checks the entry count.
 */
#include "jobs/archive_jobs.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "ark/ark.h"
#include "jobs/ark_dll_progress.h"
#include "jobs/ark_file_stream.h"
#include "jobs/job_kinds.h"
#include "jobs/unpack_folder.h"
#include "platform/limits.h"
#include "platform/scoped_fd.h"

namespace jobs {

namespace {

ark::IArk* MakeArk() {
    ark::IArk* object = ark::CreateArkDll(ark::kArkInterfaceVersion);
    if (object != nullptr) {
        const int options = 1;
        ark::SetArkEnv(&options);
    }
    return object;
}

// Free bytes of the folder's file system for an unprivileged writer, less the reserve; the unpack
// limit when it cannot be read (the writes then still fail closed on a full disk).
uint64_t DiskBudget(int folder_fd, uint64_t limit) {
    struct statvfs fs;
    if (fstatvfs(folder_fd, &fs) != 0) return limit;
    const uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    const uint64_t blocks = static_cast<uint64_t>(fs.f_bavail);
    // Saturates instead of wrapping when the product would pass 64 bits; 1,000 free blocks of
    // 4,096 bytes give 4,096,000.
    const uint64_t free = block != 0 && blocks > UINT64_MAX / block ? UINT64_MAX : blocks * block;
    return free > limits::kUnpackDiskReserveBytes ? free - limits::kUnpackDiskReserveBytes : 0;
}

}  // namespace

int32_t GetArchiveEntryCountJob(const std::string& archive_path) {
    ark::IArk* object = MakeArk();
    if (object == nullptr) return 0;
    int32_t count = 0;
    // Open answers 0 on failure, so a file it refuses keeps the count of 0.
    if (object->Open(archive_path.c_str(), nullptr) != 0) count = object->GetFileItemCount();
    if (count < 0) count = OSTREL_CANNOT_READ;
    object->Close();
    ark::DeleteArkDll(object);
    return count;
}

int32_t DecompressArchiveJob(const std::string& unpack_name, const std::string& base_dir,
                             const std::string& archive_path, const UnpackBudget* budget) {
    bool created = false;
    const int folder = OpenUnpackFolder(base_dir, unpack_name, &created);
    if (folder < 0) return OSTREL_CANNOT_READ;
    const platform::ScopedFd folder_fd(folder);
    ApplyUnpackBudget(folder, budget);
    const int32_t result = DecompressArchiveInto(folder, archive_path);
    // An archive that does not open leaves no folder behind.
    if (result == OSTREL_CANNOT_READ && created) RemoveEmptyUnpackFolder(base_dir, unpack_name);
    return result;
}

void ApplyUnpackBudget(int folder_fd, const UnpackBudget* budget) {
    if (budget != nullptr) ark::SetArkEntryLimit(budget->entries);
    uint64_t bytes = ark::GetArkUnpackLimit();
    // Lowered before the disk is asked, so that an unreadable file system falls back to the
    // caller's budget and not to the larger limit. A limit of 10 GB, a budget of 4 GB and 1 GB of
    // usable disk set 1 GB.
    if (budget != nullptr) bytes = std::min(bytes, budget->bytes);
    ark::SetArkUnpackLimit(std::min(bytes, DiskBudget(folder_fd, bytes)));
}

int32_t DecompressArchiveInto(int folder_fd, const std::string& archive_path) {
    ark::IArk* object = MakeArk();
    if (object == nullptr) return OSTREL_CANNOT_READ;
    struct Release {
        ark::IArk* object;
        ~Release() { ark::DeleteArkDll(object); }
    } release{object};

    if (object->Open(archive_path.c_str(), nullptr) == 0) {
        object->Close();
        return OSTREL_CANNOT_READ;
    }
    const int32_t count = object->GetFileItemCount();
    // An archive exactly at the entry limit is still unpacked; one entry more is refused before a
    // file is written.
    if (count < 0 || static_cast<uint32_t>(count) > ark::GetArkEntryLimit()) {
        object->Close();
        return OSTREL_CANNOT_READ;
    }
    int result = ark::kExtractFailed;
    bool written_whole = false;
    {
        CArkFileStream stream(folder_fd);
        const int cancel = 0;
        CArkDllProgress progress(&cancel);
        object->SetEvent(&progress);
        result = object->ExtractAllTo(&stream);
        // The progress object dies with this block while the archive object lives on until
        // Release, so the pointer is withdrawn.
        object->SetEvent(nullptr);
        object->Close();
        // Only a member that did not come out whole is left open.
        if (result != ark::kExtractDone) stream.DiscardCurrent();
        stream.CloseCurrent();
        // Asked after the last close, because closing a buffered file can still fail to write its
        // tail.
        written_whole = stream.complete();
    }
    if (result != ark::kExtractDone || !written_whole) return OSTREL_CANNOT_READ;
    return count;
}

}  // namespace jobs
