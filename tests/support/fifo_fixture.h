// A FIFO for tests of openers that must never block on one. The guard opens the FIFO's other
// side after a while, so a faulty opener ends (and the test fails on its clock) instead of
// hanging the suite.
#ifndef OSTREL_TESTS_SUPPORT_FIFO_FIXTURE_H
#define OSTREL_TESTS_SUPPORT_FIFO_FIXTURE_H

#include <string>
#include <thread>

namespace support {

class FifoFixture {
public:
    // Makes a fresh FIFO `name` in the fixture folder.
    explicit FifoFixture(const std::string& name);
    ~FifoFixture();
    FifoFixture(const FifoFixture&) = delete;
    FifoFixture& operator=(const FifoFixture&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::thread guard_;
    int stop_[2] = {-1, -1};
};

}  // namespace support

#endif
