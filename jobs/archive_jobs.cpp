#include "jobs/archive_jobs.h"

#include <sys/stat.h>

#include "ark/ark.h"
#include "jobs/ark_dll_progress.h"
#include "jobs/ark_file_stream.h"
#include "jobs/job_kinds.h"
#include "platform/limits.h"

namespace jobs {

namespace {

constexpr char kArchiveTempFolder[] = "archive_temp";

ark::IArk* MakeArk() {
    ark::IArk* object = ark::CreateArkDll(ark::kArkInterfaceVersion);
    if (object != nullptr) {
        const int options = 1;
        ark::SetArkEnv(&options);
    }
    return object;
}

// The library always sends "<pid>_<tid>"; anything that could name another folder is refused.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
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
    if (!PlainName(unpack_name)) return kArchiveFailed;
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
    const std::string folder = base_dir + "/" + kArchiveTempFolder + "/" + unpack_name;
    mkdir(folder.c_str(), 0700);  // an existing folder is no error; a missing parent fails later

    int result = ark::kExtractFailed;
    {
        CArkFileStream stream(&folder);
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
