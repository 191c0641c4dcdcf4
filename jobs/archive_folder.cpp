/*
 * Lists, measures and prunes a folder through one open descriptor, so that lookups are made
 * relative to that folder rather than through a path that could change meaning. Each open call
 * drops the earlier listing and hands its descriptor to Adopt; Next then advances the one read
 * position, which the name-taking calls do not move. FolderBytes sums a tree by opening child
 * folders in turn.
 */
#include "jobs/archive_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobs {

namespace {

constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

DIR* AsDir(void* p) { return static_cast<DIR*>(p); }

// Reads from the listing's current position, so it needs a freshly opened folder. Files of 10 and
// 20 bytes beside a sub-folder holding 5 give 35; a sub-folder that cannot be opened adds nothing.
uint64_t SumFolder(ArchiveFolder& dir) {
    uint64_t total = 0;
    std::string name;
    while (dir.Next(&name)) {
        // Descending into "." would recurse into this same folder without end.
        if (name == "." || name == "..") continue;
        if (dir.KindOf(name) == ArchiveFolder::Kind::kFolder) {
            ArchiveFolder sub;
            if (sub.OpenChild(dir, name)) total += SumFolder(sub);
        } else {
            total += dir.SizeOf(name);
        }
    }
    return total;
}

}  // namespace

ArchiveFolder::~ArchiveFolder() { Close(); }

// Owns fd from here on: the stream closes it later, or it is closed at once when no stream can be
// made.
bool ArchiveFolder::Adopt(int fd) {
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return false;
    }
    dir_ = d;
    return true;
}

int ArchiveFolder::Fd() const { return dirfd(AsDir(dir_)); }

bool ArchiveFolder::Open(const std::string& path) {
    Close();
    return Adopt(open(path.c_str(), kOpenFolderFlags));
}

bool ArchiveFolder::OpenChild(const ArchiveFolder& parent, const std::string& name) {
    Close();
    if (parent.dir_ == nullptr) return false;
    return Adopt(openat(parent.Fd(), name.c_str(), kOpenFolderFlags));
}

bool ArchiveFolder::OpenAt(int dir_fd, const char* name) {
    Close();
    return Adopt(openat(dir_fd, name, kOpenFolderFlags));
}

bool ArchiveFolder::Next(std::string* name) {
    if (dir_ == nullptr) return false;
    const dirent* e = readdir(AsDir(dir_));
    if (e == nullptr) return false;
    *name = e->d_name;
    return true;
}

// kGone stands for any failed lookup and for a closed folder; a link is kOther, as its target is
// not consulted.
ArchiveFolder::Kind ArchiveFolder::KindOf(const std::string& name) const {
    struct stat st;
    if (dir_ == nullptr || fstatat(Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kGone;
    if (S_ISDIR(st.st_mode)) return Kind::kFolder;
    if (S_ISREG(st.st_mode)) return Kind::kFile;
    return Kind::kOther;
}

bool ArchiveFolder::RemoveFile(const std::string& name) const {
    return dir_ != nullptr && unlinkat(Fd(), name.c_str(), 0) == 0;
}

bool ArchiveFolder::RemoveFolder(const std::string& name) const {
    return dir_ != nullptr && unlinkat(Fd(), name.c_str(), AT_REMOVEDIR) == 0;
}

uint64_t ArchiveFolder::SizeOf(const std::string& name) const {
    struct stat st;
    if (dir_ == nullptr || fstatat(Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

int ArchiveFolder::Close() {
    if (dir_ == nullptr) return 0;
    closedir(AsDir(dir_));
    dir_ = nullptr;
    return 0;
}

uint64_t FolderBytes(const std::string& path) {
    ArchiveFolder dir;
    return dir.Open(path) ? SumFolder(dir) : 0;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

}  // namespace jobs
