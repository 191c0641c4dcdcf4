// The add-on's paths: what it derives from its command line and its executable's folder.
#ifndef OSTREL_ADDON_APP_PATHS_H
#define OSTREL_ADDON_APP_PATHS_H

#include <string>

// The folder of the share database, without trailing "/"; "." for a bare file name (the current
// folder), "" for a file in "/" (so that joining gives "/name").
std::string ShareFolderOf(const std::string& share_db_path);
// "<share folder>/<name>.FilterDB.DB"
std::string FilterDBPath(const std::string& share_folder, const std::string& name);
// "<exe folder>/FilterTemp" when that folder (or a FilterTemp already in it) can be written to.
// An installed add-on's folder cannot: then "$XDG_CACHE_HOME/ostrel/FilterTemp", else
// "$HOME/.cache/ostrel/FilterTemp" (absolute values only). "FilterTemp" in the current folder when
// the executable's folder is unknown.
std::string DefaultTempFolder(const std::string& exe_dir);
// The name and extension part of a path.
std::string FileNameOf(const std::string& path);
// The extension from the last dot of `path` on, dot included; "" without a dot.
std::string ExtensionOf(const std::string& path);
// Creates `path` and every missing parent; a trailing "/" is ignored. False when it still does
// not exist as a folder.
bool MakeFolders(const std::string& path);

#endif
