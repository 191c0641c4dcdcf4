/*
 * Checks how the add-on derives its paths: the share folder and filter database from the share
 * database's path, and the temp folder from the program's folder with the user's cache folder as
 * fallback. The path cases only compare strings, while the temp folder and folder creation tests
 * work in a scratch folder, because their results depend on what can be written there. Environment
 * changes go through SavedEnv, which puts the old values back when the test ends.
 */
#include "addon/app_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/addon/addon_test_util.h"

namespace {

TEST(AppPathsTest, ShareFolderAndFilterDatabaseBesideTheShareDatabase) {
    // An empty folder stands for the root: joined with "/user.FilterDB.DB" it gives an absolute
    // path. That is why a bare file name must yield "." instead of an empty folder.
    struct {
        const char* share_db;
        const char* folder;
        const char* filter_db;
    } cases[] = {
        {"/d/Share/ShareDB.db", "/d/Share", "/d/Share/user.FilterDB.DB"},
        {"/d/Share///ShareDB.db", "/d/Share", "/d/Share/user.FilterDB.DB"},  // trailing "/" removed
        {"ShareDB.db", ".", "./user.FilterDB.DB"},                           // a bare name: the current folder
        {"sub/ShareDB.db", "sub", "sub/user.FilterDB.DB"},
        {"/ShareDB.db", "", "/user.FilterDB.DB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShareFolderOf(c.share_db), c.folder) << c.share_db;
        EXPECT_EQ(FilterDBPath(ShareFolderOf(c.share_db), "user"), c.filter_db) << c.share_db;
    }
    EXPECT_EQ(FileNameOf("/s/dir.x/clip.avi"), "clip.avi");
    EXPECT_EQ(FileNameOf("clip"), "clip");
    // Only the last dot counts, and the letter case is kept.
    EXPECT_EQ(ExtensionOf("/s/clip.tar.MKV"), ".MKV");
    EXPECT_EQ(ExtensionOf("/s/clip"), "");
}

// Restores one environment variable at the end of a test.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : name_(name) {
        const char* value = getenv(name);
        // Unset and empty are different states, so had_ records which one the destructor has to
        // restore.
        had_ = value != nullptr;
        if (had_) value_ = value;
    }
    ~SavedEnv() {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }
    // A null value unsets the variable.
    void Set(const char* value) {
        if (value != nullptr)
            setenv(name_, value, 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    bool had_ = false;
    std::string value_;
};

TEST(AppPathsTest, TempFolderBesideTheProgramOnlyWhereItCanBeWritten) {
    addontest::ScratchDir dir;
    SavedEnv cache("XDG_CACHE_HOME"), home("HOME");
    cache.Set("/cache");
    home.Set("/home/u");
    EXPECT_EQ(DefaultTempFolder(dir.path()), dir.path() + "/FilterTemp");
    EXPECT_EQ(DefaultTempFolder(""), "FilterTemp");

    // A folder below a plain file can be written by nobody, root included: an installed add-on's
    // place as far as this choice goes.
    addontest::WriteFile(dir.File("plain"), "x");
    const std::string unwritable = dir.File("plain/libexec");
    struct {
        const char* cache;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/cache", "/home/u", "/cache/ostrel/FilterTemp"},
        {nullptr, "/home/u", "/home/u/.cache/ostrel/FilterTemp"},
        {"relative", "/home/u", "/home/u/.cache/ostrel/FilterTemp"},  // relative values are ignored
        {"", "", unwritable + "/FilterTemp"},                         // nowhere else: fails when made
    };
    // The order shown is an absolute XDG_CACHE_HOME, then .cache below HOME, then the program's
    // folder after all.
    for (const auto& c : cases) {
        cache.Set(c.cache);
        home.Set(c.home);
        EXPECT_EQ(DefaultTempFolder(unwritable), c.expected) << (c.cache ? c.cache : "(unset)");
    }

    if (geteuid() != 0) {  // modes bind everyone but root
        cache.Set("/cache");
        ASSERT_EQ(mkdir(dir.File("ro").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.File("ro/FilterTemp").c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.File("ro").c_str(), 0555), 0);
        // The parent's mode 0555 forbids making new entries, but an existing FilterTemp is judged
        // by its own mode.
        EXPECT_EQ(DefaultTempFolder(dir.File("ro")), dir.File("ro/FilterTemp"));  // already there, writable
        ASSERT_EQ(chmod(dir.File("ro/FilterTemp").c_str(), 0555), 0);
        EXPECT_EQ(DefaultTempFolder(dir.File("ro")), "/cache/ostrel/FilterTemp");
        // Write permission has to come back before the scratch folder is removed, since deleting
        // entries needs it on their parent.
        chmod(dir.File("ro/FilterTemp").c_str(), 0755);
        chmod(dir.File("ro").c_str(), 0755);
    }
}

TEST(AppPathsTest, MakeFoldersCreatesEveryMissingParent) {
    addontest::ScratchDir dir;
    std::string deep = dir.File("a/b/c/FilterTemp/");
    ASSERT_TRUE(MakeFolders(deep));
    struct stat st;
    ASSERT_EQ(stat(dir.File("a/b/c/FilterTemp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(MakeFolders(deep));  // already there
    addontest::WriteFile(dir.File("file"), "x");
    // A plain file in the middle of the path cannot become a folder.
    EXPECT_FALSE(MakeFolders(dir.File("file/sub")));
}

}  // namespace
