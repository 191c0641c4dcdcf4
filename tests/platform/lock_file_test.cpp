/*
 * Takes exclusive locks on files in a fresh temporary folder and checks what a second taker sees.
 * One test uses the lock call directly, the other the host-presence calls, which report the same
 * statuses. Destroying the lock object is what gives the lock up, so the order of the resets
 * decides each expectation.
 */
#include "platform/lock_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/host_presence.h"

namespace {

std::string TempDir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/ostrel-lock-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    return name;
}

TEST(LockFileTest, SecondHolderIsBusyUntilTheFirstLetsGo) {
    std::string dir = TempDir();
    std::string path = dir + "/TOVIFILTERING.lock";
    std::unique_ptr<platform::LockFile> first, second;
    ASSERT_EQ(platform::LockFile::TryExclusive(path, &first), platform::LockFile::kLocked);
    // Both attempts come from one process, so a lock that only shut out other processes would fail
    // here.
    EXPECT_EQ(platform::LockFile::TryExclusive(path, &second), platform::LockFile::kBusy);
    EXPECT_EQ(second, nullptr);
    first.reset();
    EXPECT_EQ(platform::LockFile::TryExclusive(path, &second), platform::LockFile::kLocked);
    second.reset();
    unlink(path.c_str());
    // The parent folder does not exist, which must read as an error and not as a busy lock.
    EXPECT_EQ(platform::LockFile::TryExclusive(dir + "/missing/x.lock", &first), platform::LockFile::kError);
    rmdir(dir.c_str());
}

TEST(HostPresenceTest, PresentOnlyWhileTheLockIsHeldAndTheProbeTakesNothing) {
    std::string dir = TempDir();
    EXPECT_FALSE(platform::HostPresent(dir));  // no file at all
    std::unique_ptr<platform::LockFile> host;
    ASSERT_EQ(platform::HoldHostPresence(dir, &host), platform::LockFile::kLocked);
    EXPECT_TRUE(platform::HostPresent(dir));
    host.reset();
    EXPECT_FALSE(platform::HostPresent(dir));  // the file stays, nobody holds it
    // A probe that got the lock has let it go again.
    ASSERT_EQ(platform::HoldHostPresence(dir, &host), platform::LockFile::kLocked);
    EXPECT_TRUE(platform::HostPresent(dir));
    host.reset();
    unlink(platform::HostPresencePath(dir).c_str());
    rmdir(dir.c_str());
}

}  // namespace
