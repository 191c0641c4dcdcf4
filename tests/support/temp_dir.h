// Scratch folders of a test program: each is new and empty, and is removed with everything in it
// when the program ends, so that runs leave nothing behind (some logs alone exceed 100 MiB).
#ifndef OSTREL_TESTS_SUPPORT_TEMP_DIR_H
#define OSTREL_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace support {

// A new empty folder under `root` (made when missing). Throws when it cannot be made.
std::string MakeTempDir(const std::string& root);

}  // namespace support

#endif
