#include "api/rolling_log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace api {

namespace {

// Creates the log file readable by us only, or narrows one of ours that is wider; log4cplus then
// opens what is there. Returns `path`.
const std::string& MakePrivateLogFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return path;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    close(fd);
    return path;
}

}  // namespace

RollingLogFile::RollingLogFile(const std::string& path, long max_file_bytes, int max_backups, bool immediate_flush)
    : log4cplus::RollingFileAppender(MakePrivateLogFile(path), max_file_bytes, max_backups, immediate_flush) {
    // The base class opened the file before this class existed.
    MarkCloseOnExec();
}

void RollingLogFile::open(std::ios_base::openmode mode) {
    MakePrivateLogFile(filename);
    log4cplus::RollingFileAppender::open(mode);
    MarkCloseOnExec();
}

void RollingLogFile::MarkCloseOnExec() const {
    struct stat file;
    if (stat(filename.c_str(), &file) != 0) return;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return;
    const int own = dirfd(fds);
    for (dirent* e = readdir(fds); e != nullptr; e = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own) continue;
        // Through the descriptor's /proc entry, not the descriptor: the caller's other threads may
        // be opening and closing theirs meanwhile.
        struct stat st;
        const std::string entry = std::string("/proc/self/fd/") + e->d_name;
        if (stat(entry.c_str(), &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(fds);
}

}  // namespace api
