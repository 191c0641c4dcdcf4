/*
 * Makes uniquely named folders and notes each one in a process-wide list, whose destructor deletes
 * them when the program exits normally.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace support {
namespace {

class MadeDirs {
public:
    ~MadeDirs() {
        for (const std::string& dir : dirs_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    void Add(const std::string& dir) {
        std::lock_guard<std::mutex> lock(mutex_);
        dirs_.push_back(dir);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> dirs_;
};

MadeDirs& Made() {
    static MadeDirs made;
    return made;
}

}  // namespace

std::string MakeTempDir(const std::string& root) {
    std::filesystem::create_directories(root);
    std::string pattern = root + "/run.XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern holds the
    // real folder name from here on.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    Made().Add(pattern);
    return pattern;
}

}  // namespace support
