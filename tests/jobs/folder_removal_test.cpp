/*
 * Runs jobs::RemoveFolderAt and jobs::EmptyFolderAt on a real tree and checks which entries
 * remain. The fixture builds two siblings: a tree with files, a dot file and links at several
 * depths, and an outside folder those links point at. Each test opens a descriptor on the parent
 * or on the tree itself, hands it to the call, and then inspects the disk by path.
 */
#include "jobs/folder_removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/scoped_fd.h"

namespace {

namespace fs = std::filesystem;

class FolderRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs an array it can modify.
        char name[] = "/tmp/ostrel-removal-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        // An outside file and folder that links inside the tree point at: they must survive.
        fs::create_directories(root_ / "outside" / "keep");
        Touch(root_ / "outside" / "file");
        Touch(root_ / "outside" / "keep" / "member");
        fs::create_directories(root_ / "tree" / "a" / "b" / "c");
        for (const char* f : {"tree/top.avi", "tree/.hidden", "tree/a/one", "tree/a/b/two", "tree/a/b/c/three"})
            Touch(root_ / f);
        fs::create_symlink(root_ / "outside" / "file", root_ / "tree" / "a" / "file-link");
        fs::create_directory_symlink(root_ / "outside" / "keep", root_ / "tree" / "a" / "b" / "folder-link");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
    bool OutsideIntact() const {
        return fs::exists(root_ / "outside" / "file") && fs::exists(root_ / "outside" / "keep" / "member");
    }

    fs::path root_;
};

TEST_F(FolderRemovalTest, RemovesTheWholeTreeAndNothingALinkPointsAt) {
    platform::ScopedFd parent(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(jobs::RemoveFolderAt(parent.get(), "tree", jobs::kAnyDepth));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
    EXPECT_TRUE(OutsideIntact());

    // A link in place of the folder is refused, not followed.
    fs::create_directory_symlink(root_ / "outside", root_ / "tree");
    // The first removal freed the name "tree" for this link. A refused link and a missing folder
    // both give false.
    EXPECT_FALSE(jobs::RemoveFolderAt(parent.get(), "tree", jobs::kAnyDepth));
    EXPECT_TRUE(OutsideIntact());
    EXPECT_FALSE(jobs::RemoveFolderAt(parent.get(), "missing", jobs::kAnyDepth));
}

TEST_F(FolderRemovalTest, DeeperThanTheLimitStays) {
    platform::ScopedFd parent(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // False does not mean untouched: at depth 1 the files in the tree and in its subfolder a are
    // gone, while those further down remain.
    EXPECT_FALSE(jobs::RemoveFolderAt(parent.get(), "tree", 1));
    EXPECT_FALSE(fs::exists(root_ / "tree" / "top.avi"));
    EXPECT_FALSE(fs::exists(root_ / "tree" / "a" / "one"));
    EXPECT_TRUE(fs::exists(root_ / "tree" / "a" / "b" / "c" / "three"));
}

// The watch sees every name with its path, can keep entries, and hears of each folder emptied;
// the folder itself stays and the caller's descriptor is left where it was.
TEST_F(FolderRemovalTest, TheWatchSeesEveryEntryAndMayKeepSome) {
    const std::string tree = (root_ / "tree").string();
    platform::ScopedFd dir(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Duplicated descriptors share one offset, so reading the folder through a copy would move the
    // caller's position unless it is put back.
    const off_t before = lseek(dir.get(), 0, SEEK_CUR);
    std::set<std::string> seen, folders;
    jobs::FolderRemovalWatch watch;
    watch.entry = [&](const std::string& path, const std::string& name) {
        seen.insert(path);
        // Returning false keeps an entry. This covers .hidden and also ".", which is reported to
        // the watch like other names.
        return name[0] != '.';
    };
    watch.folder = [&](const std::string& path) { folders.insert(path); };
    jobs::EmptyFolderAt(dir.get(), tree, jobs::kAnyDepth, watch);

    EXPECT_EQ(lseek(dir.get(), 0, SEEK_CUR), before);
    EXPECT_TRUE(seen.count(tree + "/."));
    EXPECT_TRUE(seen.count(tree + "/a/b/c/three"));
    EXPECT_TRUE(seen.count(tree + "/a/b/folder-link"));
    // The top folder is not reported, as it is emptied but not removed. folder-link is missing
    // too: it was seen as an entry above, but links are not entered.
    EXPECT_EQ(folders, (std::set<std::string>{tree + "/a", tree + "/a/b", tree + "/a/b/c"}));
    EXPECT_TRUE(fs::exists(root_ / "tree" / ".hidden"));
    EXPECT_FALSE(fs::exists(root_ / "tree" / "a"));
    EXPECT_FALSE(fs::exists(root_ / "tree" / "top.avi"));
    EXPECT_TRUE(OutsideIntact());
}

}  // namespace
