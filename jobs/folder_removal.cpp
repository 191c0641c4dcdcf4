/*
 * Empties folders by listing them and deleting entries through the open folder, descending where
 * an entry turns out to be a folder itself. The three public calls differ in how they open the top
 * folder and whether they remove it afterwards. The recursion they share reports no failure back,
 * so a leftover shows only when the final removal fails.
 */
#include "jobs/folder_removal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "jobs/archive_folder.h"
#include "jobs/job_kinds.h"

namespace jobs {

namespace {

void EmptyListing(ArchiveFolder& dir, const std::string& path, int depth, const FolderRemovalWatch& watch) {
    std::string name;
    while (dir.Next(&name)) {
        const std::string child = path + "/" + name;
        if (watch.entry && !watch.entry(child, name)) continue;
        if (name == "." || name == "..") continue;
        if (dir.RemoveFile(name) || errno != EISDIR) continue;
        if (depth == 0) continue;
        if (watch.folder) watch.folder(child);
        ArchiveFolder sub;
        if (sub.OpenChild(dir, name)) {
            // kAnyDepth is negative and passed on unchanged, so the zero test never stops it; a
            // depth of 1 becomes 0 here.
            EmptyListing(sub, child, depth == kAnyDepth ? kAnyDepth : depth - 1, watch);
            sub.Close();
        } else if (watch.cannot_open) {
            watch.cannot_open(child);
        }
        // Needs the sub-folder empty: one that still holds an entry stays, and so keeps its
        // parents too.
        dir.RemoveFolder(name);
    }
}

}  // namespace

void EmptyFolderAt(int dir_fd, const std::string& path, int depth, const FolderRemovalWatch& watch) {
    // A fresh open of the folder, not a dup: the listing must not move the caller's position.
    ArchiveFolder dir;
    if (!dir.OpenAt(dir_fd, ".")) return;
    EmptyListing(dir, path, depth, watch);
}

bool RemoveFolderAt(int parent_fd, const char* name, int depth) {
    ArchiveFolder dir;
    if (!dir.OpenAt(parent_fd, name)) return false;
    EmptyListing(dir, name, depth, {});
    dir.Close();
    return unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

int RemoveFolderTree(const std::string& folder, const FolderRemovalWatch& watch) {
    ArchiveFolder dir;
    if (!dir.Open(folder)) {
        if (watch.cannot_open) watch.cannot_open(folder);
        return OSTREL_CANNOT_READ;
    }
    EmptyListing(dir, folder, kAnyDepth, watch);
    dir.Close();
    return rmdir(folder.c_str()) == 0 ? 0 : -1;
}

}  // namespace jobs
