/*
 * Derives file locations by string work on paths, and touches the file system only to test write
 * access and to create folders.
 */
#include "addon/app_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string ShareFolderOf(const std::string& share_db_path) {
    size_t slash = share_db_path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/data/share.db" gives "/data/" and then "/data"; "/share.db" gives "/" and then "", which
    // FilterDBPath joins to a path directly under the root.
    std::string folder = share_db_path.substr(0, slash + 1);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string FilterDBPath(const std::string& share_folder, const std::string& name) {
    return share_folder + "/" + name + ".FilterDB.DB";
}

namespace {

// Creating an entry in a folder takes search permission as well as write permission.
bool Writable(const std::string& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; }

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string DefaultTempFolder(const std::string& exe_dir) {
    if (exe_dir.empty()) return "FilterTemp";
    const std::string beside = exe_dir == "/" ? "/FilterTemp" : exe_dir + "/FilterTemp";
    // An existing FilterTemp may be writable inside a read-only folder, so it is tested first;
    // when it does not exist that test fails and its parent decides.
    if (Writable(beside) || Writable(exe_dir)) return beside;
    const std::string cache = AbsoluteEnv("XDG_CACHE_HOME");
    if (!cache.empty()) return cache + "/ostrel/FilterTemp";
    const std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home + "/.cache/ostrel/FilterTemp";
    return beside;  // nowhere better: creating it fails and the checks report errors
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& path) {
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot);
}

bool MakeFolders(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Judged by the folder's existence, not by the creation's error code, so a folder that was
    // already there counts as success.
    return std::filesystem::is_directory(folder, ec);
}
