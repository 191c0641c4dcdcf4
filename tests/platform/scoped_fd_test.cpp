#include "platform/scoped_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A moved descriptor is closed once, by its last owner; an assigned-over one at once.
TEST(ScopedFdTest, MovesHandOverAndAssignmentClosesTheOldDescriptor) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int read_end = pipe_fds[0], write_end = pipe_fds[1];
    {
        platform::ScopedFd a(read_end);
        platform::ScopedFd b(std::move(a));
        EXPECT_EQ(a.get(), -1);
        EXPECT_EQ(b.get(), read_end);
        platform::ScopedFd c(write_end);
        c = std::move(b);
        EXPECT_FALSE(IsOpen(write_end));
        EXPECT_EQ(c.get(), read_end);
        platform::ScopedFd none;
        EXPECT_EQ(none.get(), -1);
    }
    EXPECT_FALSE(IsOpen(read_end));
}

}  // namespace
