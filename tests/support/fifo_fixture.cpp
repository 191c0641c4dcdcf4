#include "tests/support/fifo_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "tests/support/fixture_dir.h"

namespace support {

namespace {
constexpr int kGuardMs = 3000;
}

FifoFixture::FifoFixture(const std::string& name) : path_(FixtureDir() + "/" + name) {
    std::remove(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) != 0 || pipe(stop_) != 0) throw std::runtime_error("fifo: " + path_);
    guard_ = std::thread([this] {
        pollfd p{stop_[0], POLLIN, 0};
        if (poll(&p, 1, kGuardMs) != 0) return;
        // Opening both sides never blocks and lets a blocked opener through.
        const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            usleep(100 * 1000);
            close(fd);
        }
    });
}

FifoFixture::~FifoFixture() {
    if (write(stop_[1], "x", 1) != 1) {
        // The guard then runs out its wait on its own.
    }
    guard_.join();
    close(stop_[0]);
    close(stop_[1]);
    std::remove(path_.c_str());
}

}  // namespace support
