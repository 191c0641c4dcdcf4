#include "tests/support/fixture_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace support {

namespace {
#if defined(__SANITIZE_THREAD__)
// FFmpeg's frame threads hand pictures on through C11 atomics inside a library ThreadSanitizer
// does not instrument, so it takes them for races: under it, video decoders stay on one thread
// (the thread counts are compared byte for byte in the media tests of the other builds).
const bool kOneDecoderThread = setenv("OSTREL_DECODER_THREADS", "1", 0) == 0;
#endif
}  // namespace

std::string FixtureDir() {
    std::string dir = OSTREL_FIXTURE_DIR;
    mkdir(dir.c_str(), 0755);
    return dir;
}

bool RunShell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string MakeFixture(const std::string& name, const std::string& command) {
    const std::string out = FixtureDir() + "/" + name;
    struct stat st;
    if (stat(out.c_str(), &st) == 0 && st.st_size > 0) return out;
    // Unique per process, so parallel test programs never share a half-written file.
    const std::string tmp = FixtureDir() + "/.tmp." + std::to_string(getpid()) + "." + name;
    std::string cmd = command;
    for (size_t at; (at = cmd.find("{out}")) != std::string::npos;) cmd.replace(at, 5, "'" + tmp + "'");
    // The parentheses keep a redirection of the command itself (`> {out}`) in force.
    if (!RunShell("(" + cmd + ") >/dev/null 2>&1")) {
        std::remove(tmp.c_str());
        throw std::runtime_error("fixture command failed: " + command);
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) throw std::runtime_error("fixture rename failed: " + name);
    return out;
}

}  // namespace support
