// Reading what programs under test wrote to files.
#ifndef OSTREL_TESTS_SUPPORT_FILE_TEXT_H
#define OSTREL_TESTS_SUPPORT_FILE_TEXT_H

#include <cstddef>
#include <string>

namespace support {

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// A file's size (0 when it is missing), and what was appended to it since FileSize gave `mark`.
size_t FileSize(const std::string& path);
std::string TextSince(const std::string& path, size_t mark);

}  // namespace support

#endif
