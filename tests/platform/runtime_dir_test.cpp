#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TOVI_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
      const char* v = getenv(name);
      saved_.push_back(v != nullptr ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
    }
  }
  void TearDown() override {
    const char* names[] = {"TOVI_RUNTIME_DIR", "XDG_RUNTIME_DIR"};
    for (int i = 0; i < 2; ++i) {
      if (saved_[i].first) setenv(names[i], saved_[i].second.c_str(), 1); else unsetenv(names[i]);
    }
  }
  std::vector<std::pair<bool, std::string>> saved_;
};

TEST_F(RuntimeDirTest, OwnSettingWinsOverTheSessionFolderThenFallsBackToAPrivateTmpFolder) {
  std::string dir;
  setenv("TOVI_RUNTIME_DIR", "/somewhere/tovi//", 1);
  setenv("XDG_RUNTIME_DIR", "/run/user/1", 1);
  ASSERT_TRUE(platform::RuntimeDir(&dir));
  EXPECT_EQ(dir, "/somewhere/tovi");
  unsetenv("TOVI_RUNTIME_DIR");
  ASSERT_TRUE(platform::RuntimeDir(&dir));
  EXPECT_EQ(dir, "/run/user/1");
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(platform::RuntimeDir(&dir));
  EXPECT_EQ(dir, "/tmp/tovi-" + std::to_string(getuid()));
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
}

}  // namespace

namespace {

TEST(ExecutableDirTest, IsTheFolderOfThisTestProgram) {
  std::string dir = platform::ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_EQ(access((dir + "/platform_test").c_str(), X_OK), 0);
}

}  // namespace
