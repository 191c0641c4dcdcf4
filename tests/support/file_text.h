// Reading what programs under test left in files and folders.
#ifndef OSTREL_TESTS_SUPPORT_FILE_TEXT_H
#define OSTREL_TESTS_SUPPORT_FILE_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace support {

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// A file's size (0 when it is missing), and what was appended to it since FileSize gave `mark`.
size_t FileSize(const std::string& path);
std::string TextSince(const std::string& path, size_t mark);

// The entries of `dir` (not recursive, names beginning with "." skipped), sorted; none when it
// cannot be read.
std::vector<std::string> ListFiles(const std::string& dir);

}  // namespace support

#endif
