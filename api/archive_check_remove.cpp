/*
 * Clears a folder tree depth first, then removes the folder itself. RemoveDirectoryRecursive opens
 * the top folder and EmptyFolder recurses, opening each sub-folder through its parent's handle.
 * Failures below the top are not returned; they surface only as the final -1 when something is
 * left behind.
 */
#include "api/archive_check_remove.h"

#include <unistd.h>

#include "api/api_log.h"
#include "api/archive_check_folder.h"

namespace api {
namespace {

constexpr int kCannotList = -401;

void LogCannotOpen(const std::string& folder) {
    Log(kLogError, "RemoveDirectoryRecursive : Can't open %s", folder.c_str());
}

// Removes every entry of an open folder; sub-folders are opened relative to it, without
// following links.
void EmptyFolder(ArchiveFolder& dir, const std::string& path) {
    std::string name;
    while (dir.Next(&name)) {
        const std::string child = path + "/" + name;
        Log(kLogDebug, "Archivepath : %s\n", child.c_str());
        // Skipped entries stay on disk, so a single .keep leaves its folder, and every folder
        // above it, non-empty.
        if (name[0] == '.') continue;
        if (dir.KindOf(name) == ArchiveFolder::Kind::kFolder) {
            Log(kLogDebug, "[RemoveDirectoryRecursive] dir : %s", child.c_str());
            ArchiveFolder sub;
            if (sub.OpenChild(dir, name)) {
                EmptyFolder(sub, child);
                sub.Close();
            } else {
                LogCannotOpen(child);
            }
            dir.RemoveFolder(name);
        } else {
            dir.RemoveFile(name);
        }
    }
}

}  // namespace

int RemoveDirectoryRecursive(const std::string& folder) {
    Log(kLogDebug, "[RemoveDirectoryRecursive] dir : %s", folder.c_str());
    ArchiveFolder dir;
    if (!dir.Open(folder)) {
        LogCannotOpen(folder);
        return kCannotList;
    }
    EmptyFolder(dir, folder);
    dir.Close();
    // rmdir removes only an empty folder, so this result also tells whether the emptying was
    // complete.
    return rmdir(folder.c_str()) == 0 ? 0 : -1;
}

}  // namespace api
