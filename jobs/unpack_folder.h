// The unpack folder of a DecompressArchive job: "<base_dir>/archive_temp/<unpack_name>", both
// folders private to us.
#ifndef OSTREL_JOBS_UNPACK_FOLDER_H
#define OSTREL_JOBS_UNPACK_FOLDER_H

#include <string>

namespace jobs {

// Opens the unpack folder, creating it 0700 when missing, and returns its descriptor; -1 when
// the name is not a plain name ("<pid>_<tid>" is what the library sends), archive_temp is
// missing, or either folder is a link or belongs to someone else (such a folder is refused, not
// reused). `created` (may be null) tells whether this call made the folder.
int OpenUnpackFolder(const std::string& base_dir, const std::string& unpack_name, bool* created = nullptr);

// Removes the unpack folder when it is empty (a job that failed before writing anything).
void RemoveEmptyUnpackFolder(const std::string& base_dir, const std::string& unpack_name);

// Removes the unpack folders below "<base_dir>/archive_temp" whose names ("<pid>_<tid>") name a
// process that no longer runs: what a killed caller left. Folders of running processes, other
// names and links are left alone; nothing is followed out of archive_temp. Returns how many went.
int RemoveStaleUnpackFolders(const std::string& base_dir);

}  // namespace jobs

#endif
