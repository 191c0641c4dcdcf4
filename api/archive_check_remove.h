// Emptying and removing an unpack folder. Links inside it are unlinked, never followed, so
// nothing outside the folder is ever touched.
#ifndef OSTREL_API_ARCHIVE_CHECK_REMOVE_H
#define OSTREL_API_ARCHIVE_CHECK_REMOVE_H

#include <string>

namespace api {

// Entries whose names begin with "." are left alone (and keep their folder). The result of
// removing the folder itself (0 or -1), or -401 when it cannot be listed (also when it is a link).
int RemoveDirectoryRecursive(const std::string& folder);

}  // namespace api

#endif
