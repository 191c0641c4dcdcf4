#include "jobs/unpack_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/job_box.h"
#include "platform/scoped_fd.h"

namespace jobs {

namespace {

constexpr char kArchiveTempFolder[] = "archive_temp";

bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

int OpenUnpackFolder(const std::string& base_dir, const std::string& unpack_name, bool* created) {
    if (created != nullptr) *created = false;
    if (!PlainName(unpack_name)) return -1;
    const int base = open(base_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return -1;
    const platform::ScopedFd base_fd(base);
    const int temp = openat(base, kArchiveTempFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (temp < 0) return -1;
    const platform::ScopedFd temp_fd(temp);
    // archive_temp is the library's (made at Init); it is checked, never made here.
    const int checked = platform::OpenPrivateFolder(base, kArchiveTempFolder);
    if (checked < 0) return -1;
    const platform::ScopedFd checked_fd(checked);
    struct stat st;
    const bool existed = fstatat(checked, unpack_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int folder = platform::OpenPrivateFolder(checked, unpack_name.c_str());
    if (folder >= 0 && created != nullptr) *created = !existed;
    return folder;
}

void RemoveEmptyUnpackFolder(const std::string& base_dir, const std::string& unpack_name) {
    if (!PlainName(unpack_name)) return;
    const std::string path = base_dir + "/" + kArchiveTempFolder + "/" + unpack_name;
    rmdir(path.c_str());  // fails, as it should, on a folder that holds anything
}

}  // namespace jobs
