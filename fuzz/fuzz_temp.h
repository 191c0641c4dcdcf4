// A private temporary folder per fuzz process and the file each input is written to.
#ifndef OSTREL_FUZZ_FUZZ_TEMP_H
#define OSTREL_FUZZ_FUZZ_TEMP_H

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzz {

// Removed when the process ends normally.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/ostrel-fuzz.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const TempDir& Temp() {
    static TempDir dir;
    return dir;
}

// Writes the input to `<temp>/<name>` and returns that path.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
    const std::string path = Temp().path() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Empties a folder, keeping the folder itself.
inline void EmptyDir(const std::string& dir) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace fuzz

#endif
