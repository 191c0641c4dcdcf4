/*
 * Reads files, sizes and folder listings back for tests. Read failures come back as empty or zero
 * results, so callers cannot tell them from empty files or folders.
 */
#include "tests/support/file_text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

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
    // A mark past the end, as after the file shrank, gives ""; substr alone would throw.
    return mark < text.size() ? text.substr(mark) : std::string();
}

std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace support
