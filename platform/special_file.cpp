/*
 * Decides from a single stat call; a null path or a failing stat counts as not special.
 */
#include "platform/special_file.h"

#include <sys/stat.h>

namespace platform {

bool IsSpecialFile(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

}  // namespace platform
