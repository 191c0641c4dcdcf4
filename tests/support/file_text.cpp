#include "file_text.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace support {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

std::string TextSince(const std::string& path, size_t mark) {
    const std::string text = ReadFile(path);
    return mark < text.size() ? text.substr(mark) : std::string();
}

}  // namespace support
