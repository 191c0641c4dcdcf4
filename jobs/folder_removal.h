// Emptying and removing a folder of unpacked members without ever following a link: entries are
// removed relative to the open folder (jobs/archive_folder.h), so a link inside it can only be
// unlinked itself. The one way both the job side and the library clear what an archive left.
#ifndef OSTREL_JOBS_FOLDER_REMOVAL_H
#define OSTREL_JOBS_FOLDER_REMOVAL_H

#include <functional>
#include <string>

namespace jobs {

// No limit on how deep sub-folders are followed.
constexpr int kAnyDepth = -1;

// What a removal tells its caller on the way, for callers that log it. Each member may be empty.
struct FolderRemovalWatch {
    // Every name listed ("." and ".." included), with its path, before anything is done to it;
    // false leaves the entry where it is.
    std::function<bool(const std::string& path, const std::string& name)> entry;
    // A sub-folder about to be emptied.
    std::function<void(const std::string& path)> folder;
    // A sub-folder that could not be listed; its removal is still tried.
    std::function<void(const std::string& path)> cannot_open;
};

// Empties the folder open as `dir_fd` (`path` names it to the watch only). Sub-folders are
// emptied and removed down to `depth` levels (kAnyDepth: all); deeper ones stay.
void EmptyFolderAt(int dir_fd, const std::string& path, int depth, const FolderRemovalWatch& watch = {});

// Opens folder `name` below `parent_fd` (a link is refused), empties it as EmptyFolderAt does and
// removes it. True when it is gone.
bool RemoveFolderAt(int parent_fd, const char* name, int depth);

// Opens `folder` (a link is refused), empties it at any depth as EmptyFolderAt does and removes
// it: 0 once it is gone, -1 when it stays (an entry the watch kept), OSTREL_CANNOT_READ when it
// cannot be listed (the watch's cannot_open hears of it).
int RemoveFolderTree(const std::string& folder, const FolderRemovalWatch& watch = {});

}  // namespace jobs

#endif
