/*
 * Clears a folder depth first through open descriptors: names are unlinked relative to the folder
 * that holds them, and one that proves to be a directory is opened, emptied by recursion and then
 * removed. Both entry points get their DIR from Listing and close it after EmptyListing. Failures
 * on single entries are passed over, so RemoveFolderAt learns of leftovers only from its final
 * removal.
 */
#include "jobs/folder_removal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace jobs {

namespace {

// Takes ownership of `fd`; null (and `fd` closed) when it cannot be listed.
DIR* Listing(int fd) {
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) close(fd);
    return dir;
}

int OpenFolderBelow(int parent_fd, const char* name) {
    return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void EmptyListing(DIR* dir, const std::string& path, int depth, const FolderRemovalWatch& watch) {
    const int fd = dirfd(dir);
    for (dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
        const std::string name = e->d_name;
        const std::string child = path + "/" + name;
        if (watch.entry && !watch.entry(child, name)) continue;
        if (name == "." || name == "..") continue;
        // Linux answers EISDIR for a directory, so no stat is needed; a link is unlinked here and
        // does not reach the open below.
        if (unlinkat(fd, name.c_str(), 0) == 0 || errno != EISDIR) continue;
        if (depth == 0) continue;
        if (watch.folder) watch.folder(child);
        DIR* sub = Listing(OpenFolderBelow(fd, name.c_str()));
        if (sub != nullptr) {
            // With depth 1 this passes 0: files in the sub-folder go, folders inside it stay, and
            // the removal below then fails on the non-empty folder.
            EmptyListing(sub, child, depth == kAnyDepth ? kAnyDepth : depth - 1, watch);
            closedir(sub);
        } else if (watch.cannot_open) {
            watch.cannot_open(child);
        }
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

void EmptyFolderAt(int dir_fd, const std::string& path, int depth, const FolderRemovalWatch& watch) {
    // A fresh open of the folder, not a dup: the listing must not move the caller's position.
    DIR* dir = Listing(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) return;
    EmptyListing(dir, path, depth, watch);
    closedir(dir);
}

bool RemoveFolderAt(int parent_fd, const char* name, int depth) {
    DIR* dir = Listing(OpenFolderBelow(parent_fd, name));
    if (dir == nullptr) return false;
    EmptyListing(dir, name, depth, {});
    closedir(dir);
    return unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

}  // namespace jobs
