/*
 * Builds small trees under the temp folder and checks what api::RemoveDirectoryRecursive deletes,
 * what it spares and which code it returns: 0 for a tree fully removed, OSTREL_CANNOT_READ for a
 * folder it cannot list, -1 when an entry has to stay. The fixture gives each test a root of its
 * own and clears it before and after, so the tests share no files.
 */
#include "api/archive_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class RemoveDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes that run at the same time out of
        // each other's folder.
        root_ = fs::temp_directory_path() / ("flows_remove_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A reused process id could meet the leavings of a run that did not get as far as
        // TearDown.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

    fs::path root_;
};

TEST_F(RemoveDirectory, RemovesNestedContentButNeverFollowsLinksOut) {
    const fs::path outside = root_ / "outside";
    fs::create_directories(outside / "deep");
    Touch(outside / "keep.txt");
    Touch(outside / "deep" / "keep2.txt");

    const fs::path unpack = root_ / "unpack";
    fs::create_directories(unpack / "sub" / "subsub");
    Touch(unpack / "00000000");
    Touch(unpack / "sub" / "00000001");
    Touch(unpack / "sub" / "subsub" / "00000002");
    fs::create_directory_symlink(outside, unpack / "linkdir");
    fs::create_symlink(outside / "keep.txt", unpack / "sub" / "linkfile");
    fs::create_directory_symlink(outside / "deep", unpack / "sub" / "subsub" / "linkdeep");

    EXPECT_EQ(api::RemoveDirectoryRecursive(unpack.string()), 0);
    // symlink_status does not follow links, so a dangling link left at this path would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(unpack)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "deep" / "keep2.txt"));
}

TEST_F(RemoveDirectory, MissingFolderOrALinkAsTheFolderCannotBeListed) {
    EXPECT_EQ(api::RemoveDirectoryRecursive((root_ / "missing").string()), OSTREL_CANNOT_READ);

    const fs::path target = root_ / "target";
    fs::create_directories(target);
    Touch(target / "keep");
    fs::create_directory_symlink(target, root_ / "link");
    EXPECT_EQ(api::RemoveDirectoryRecursive((root_ / "link").string()), OSTREL_CANNOT_READ);
    EXPECT_TRUE(fs::exists(target / "keep"));
}

TEST_F(RemoveDirectory, DotEntriesStayAndKeepTheirFolder) {
    const fs::path unpack = root_ / "unpack";
    fs::create_directories(unpack);
    Touch(unpack / ".hidden");
    Touch(unpack / "00000000");
    // The plain file still goes; the dot file keeps the folder from being empty, so the call
    // reports -1.
    EXPECT_EQ(api::RemoveDirectoryRecursive(unpack.string()), -1);
    EXPECT_TRUE(fs::exists(unpack / ".hidden"));
    EXPECT_FALSE(fs::exists(unpack / "00000000"));
}

}  // namespace
