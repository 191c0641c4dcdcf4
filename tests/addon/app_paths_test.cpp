#include "addon/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "addon_test_util.h"

namespace {

TEST(AppPathsTest, ShareFolderAndFilterDatabaseBesideTheShareDatabase) {
  struct {
    const char* share_db;
    const char* folder;
    const char* filter_db;
  } cases[] = {
      {"/d/Share/ShareDB.db", "/d/Share", "/d/Share/user.FilterDB.DB"},
      {"/d/Share///ShareDB.db", "/d/Share", "/d/Share/user.FilterDB.DB"},  // trailing "/" removed
      {"ShareDB.db", ".", "./user.FilterDB.DB"},                          // a bare name: the current folder
      {"sub/ShareDB.db", "sub", "sub/user.FilterDB.DB"},
      {"/ShareDB.db", "", "/user.FilterDB.DB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShareFolderOf(c.share_db), c.folder) << c.share_db;
    EXPECT_EQ(FilterDBPath(ShareFolderOf(c.share_db), "user"), c.filter_db) << c.share_db;
  }
  EXPECT_EQ(DefaultTempFolder("/opt/tovi"), "/opt/tovi/FilterTemp");
  EXPECT_EQ(DefaultTempFolder(""), "FilterTemp");
  EXPECT_EQ(FileNameOf("/s/dir.x/clip.avi"), "clip.avi");
  EXPECT_EQ(FileNameOf("clip"), "clip");
  EXPECT_EQ(ExtensionOf("/s/clip.tar.MKV"), ".MKV");
  EXPECT_EQ(ExtensionOf("/s/clip"), "");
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
  EXPECT_FALSE(MakeFolders(dir.File("file/sub")));
}

}  // namespace
