#include "jobs/archive_jobs.h"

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

}  // namespace

int32_t GetArchiveEntryCountJob(const std::string& archive_path) {
    ark::IArk* object = MakeArk();
    if (object == nullptr) return 0;
    int32_t count = 0;
    if (object->Open(archive_path.c_str(), nullptr) != 0) count = object->GetFileItemCount();
    object->Close();
    ark::DeleteArkDll(object);
    return count;
}

int32_t DecompressArchiveJob(const std::string& unpack_name, const std::string& base_dir,
                             const std::string& archive_path) {
    bool created = false;
    const int folder = OpenUnpackFolder(base_dir, unpack_name, &created);
    if (folder < 0) return kArchiveFailed;
    const platform::ScopedFd folder_fd(folder);
    const int32_t result = DecompressArchiveInto(folder, archive_path);
    // An archive that does not open leaves no folder behind.
    if (result == kArchiveFailed && created) RemoveEmptyUnpackFolder(base_dir, unpack_name);
    return result;
}

int32_t DecompressArchiveInto(int folder_fd, const std::string& archive_path) {
    ark::IArk* object = MakeArk();
    if (object == nullptr) return kArchiveFailed;
    struct Release {
        ark::IArk* object;
        ~Release() { ark::DeleteArkDll(object); }
    } release{object};

    if (object->Open(archive_path.c_str(), nullptr) == 0) {
        object->Close();
        return kArchiveFailed;
    }
    const int32_t count = object->GetFileItemCount();
    if (count > static_cast<int32_t>(limits::kMaxArchiveEntries)) {
        object->Close();
        return kArchiveFailed;
    }
    int result = ark::kExtractFailed;
    {
        CArkFileStream stream(folder_fd);
        const int cancel = 0;
        CArkDllProgress progress(&cancel);
        object->SetEvent(&progress);
        result = object->ExtractAllTo(&stream);
        object->SetEvent(nullptr);
        object->Close();
        stream.CloseCurrent();
    }
    if (result == ark::kExtractOverLimit) return kArchiveFailed;
    return count;
}

}  // namespace jobs
