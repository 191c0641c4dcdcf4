/*
 * Opens, removes and cleans up the unpack folders below archive_temp. Opening and removing first
 * pass the name through PlainName, which keeps it a single path component; opening then goes down
 * by descriptors, each step relative to a folder already open. The cleanup takes its names from
 * the directory itself and picks those whose leading number is the pid of an ended process.
 */
#include "jobs/unpack_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "jobs/folder_removal.h"
#include "platform/job_box.h"
#include "platform/scoped_fd.h"

namespace jobs {

namespace {

constexpr char kArchiveTempFolder[] = "archive_temp";

bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// "<pid>_<tid>", both decimal; the pid, or 0.
uint32_t FolderPid(const char* name) {
    uint64_t pid = 0;
    const char* p = name;
    // Stops once the value passes UINT32_MAX, so the 64-bit sum cannot overflow: "4294967296_1"
    // gives 0, "123_45" gives 123, and "123_" gives 0 for want of a second number.
    for (; *p >= '0' && *p <= '9' && pid <= UINT32_MAX; ++p) pid = pid * 10 + static_cast<uint64_t>(*p - '0');
    if (p == name || *p != '_' || pid > UINT32_MAX) return 0;
    const char* tid = ++p;
    for (; *p >= '0' && *p <= '9'; ++p) {
    }
    return p != tid && *p == '\0' ? static_cast<uint32_t>(pid) : 0;
}

// Members are flat files; a nested folder is followed to a fixed depth only.
constexpr int kRemoveDepth = 8;

}  // namespace

int RemoveStaleUnpackFolders(const std::string& base_dir) {
    const std::string temp = base_dir + "/" + kArchiveTempFolder;
    const int fd = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return 0;
    }
    // Names are collected first and removed after the scan, so the directory does not change while
    // readdir walks it.
    std::vector<std::string> stale;
    for (dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        const uint32_t pid = FolderPid(e->d_name);
        if (pid == 0 || platform::ProcessRuns(pid)) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) stale.push_back(e->d_name);
    }
    int removed = 0;
    for (const std::string& name : stale) removed += RemoveFolderAt(fd, name.c_str(), kRemoveDepth) ? 1 : 0;
    // Closes fd too, which fdopendir took over, so it must come after the removals.
    closedir(dir);
    return removed;
}

int OpenUnpackFolder(const std::string& base_dir, const std::string& unpack_name, bool* created) {
    if (created != nullptr) *created = false;
    if (!PlainName(unpack_name)) return -1;
    const int base = open(base_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return -1;
    const platform::ScopedFd base_fd(base);
    // A missing archive_temp ends here, before OpenPrivateFolder could make it.
    const int temp = openat(base, kArchiveTempFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (temp < 0) return -1;
    const platform::ScopedFd temp_fd(temp);
    // archive_temp is the library's (made at Init); it is checked, never made here.
    const int checked = platform::OpenPrivateFolder(base, kArchiveTempFolder);
    if (checked < 0) return -1;
    const platform::ScopedFd checked_fd(checked);
    struct stat st;
    // Looked up before OpenPrivateFolder, since afterwards a new folder could not be told from an
    // old one.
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
