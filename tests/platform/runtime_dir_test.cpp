/*
 * Checks how a private runtime folder is chosen from a named setting, a session folder or a shared
 * temporary folder, in that order. The tests pass these as arguments, with a SharedTmp object in
 * place of the real /tmp. What one call leaves on disk is the starting point of the next, so the
 * steps within a test cannot be reordered. Cases with a foreign owner run their set-up in a forked
 * child that switches user, which needs root. A last test covers the lookup of the program's own
 * folder.
 */
#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uid_t kOtherUid = 65534;  // nobody

// A folder standing for /tmp: sticky and open to everyone, as /tmp is.
class SharedTmp {
public:
    SharedTmp() {
        char name[] = "/tmp/rtdir-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
        // mkdtemp makes the folder with mode 0700, which would keep kOtherUid from creating
        // anything in it.
        chmod(path_.c_str(), 01777);
    }
    ~SharedTmp() {
        // The tests leave folders, files and links behind, so the removal is recursive; rm deletes
        // a link itself and does not follow it.
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
    }
    const std::string& path() const { return path_; }
    // The name expected for the calling user: uid 1000 with suffix ".1" gives "tovi-1000.1" under
    // the shared folder.
    std::string Own(const std::string& suffix = "") const {
        return path_ + "/tovi-" + std::to_string(getuid()) + suffix;
    }

private:
    std::string path_;
};

void ExpectPrivateFolder(const std::string& dir) {
    struct stat st;
    // lstat looks at the entry itself, so a link to a good folder fails the check below.
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the setuid, setgid and sticky bits, so these must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// Runs `body` in a child switched to uid and gid `kOtherUid`; true when it exited with 0.
template <typename Body>
bool AsOtherUser(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first: once setuid has given up root, setgid would be refused.
        if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(2);
        // _exit ends the child here, so it neither returns into the test nor flushes output
        // buffers inherited from the parent.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // The pid check comes first because after a failed fork waitpid(-1) would wait for any child.
    // A child ended by a signal counts as false.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(RuntimeDirTest, OwnSettingThenSessionFolderThenTmpEachMadePrivate) {
    SharedTmp tmp;
    std::string dir, error;
    const std::string own = tmp.path() + "/mine";
    // A usable session folder is passed too, so this shows the named setting winning. Its trailing
    // slashes are dropped: "mine//" comes back as "mine".
    ASSERT_TRUE(platform::ChooseRuntimeDir((own + "//").c_str(), tmp.path().c_str(), tmp.path(), &dir, &error))
        << error;
    EXPECT_EQ(dir, own);
    ExpectPrivateFolder(dir);

    const std::string session = tmp.path() + "/session";
    ASSERT_EQ(mkdir(session.c_str(), 0700), 0);
    // An empty setting counts as not set, and the session folder gets a subfolder of its own
    // instead of being used directly.
    ASSERT_TRUE(platform::ChooseRuntimeDir("", (session + "/").c_str(), tmp.path(), &dir, &error)) << error;
    EXPECT_EQ(dir, session + "/tovi");
    ExpectPrivateFolder(dir);

    // A restrictive umask cannot leave the folder unusable for us.
    mode_t old_mask = umask(0277);
    // Under this mask a plain mkdir with 0700 would give 0500, a folder we could not write to. The
    // result is asserted only after the mask is back, since a failing ASSERT returns at once and
    // would leave the mask to later tests.
    bool chosen = platform::ChooseRuntimeDir(nullptr, nullptr, tmp.path(), &dir, &error);
    umask(old_mask);
    ASSERT_TRUE(chosen) << error;
    EXPECT_EQ(dir, tmp.Own());
    ExpectPrivateFolder(dir);
    // The same name again for the next program: the host and the add-on agree.
    std::string again;
    ASSERT_TRUE(platform::ChooseRuntimeDir(nullptr, nullptr, tmp.path(), &again, &error));
    EXPECT_EQ(again, dir);

    // The process's own environment is read the same way.
    const char* saved = getenv("TOVI_RUNTIME_DIR");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    std::string saved_value = saved != nullptr ? saved : "";
    setenv("TOVI_RUNTIME_DIR", own.c_str(), 1);
    EXPECT_TRUE(platform::RuntimeDir(&dir, &error));
    EXPECT_EQ(dir, own);
    if (saved != nullptr)
        setenv("TOVI_RUNTIME_DIR", saved_value.c_str(), 1);
    else
        unsetenv("TOVI_RUNTIME_DIR");
}

TEST(RuntimeDirTest, UnfitFoldersOfOursAreRefusedNamingTheFolderAndTheVariable) {
    SharedTmp tmp;
    const std::string open_folder = tmp.path() + "/open", file = tmp.path() + "/file", link = tmp.path() + "/link",
                      missing_parent = tmp.path() + "/none/rt";
    ASSERT_EQ(mkdir(open_folder.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask; chmod makes it exactly the 0755 that the message quotes.
    ASSERT_EQ(chmod(open_folder.c_str(), 0755), 0);
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The target has mode 0755, yet the reason expected below is the link, so the path must be
    // judged before it is followed.
    ASSERT_EQ(symlink(open_folder.c_str(), link.c_str()), 0);
    struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {open_folder, "has mode 0755, not 0700"},
        {file, "is not a folder"},
        {link, "is a symbolic link"},
        {missing_parent, "cannot be created (No such file or directory)"},
    };
    for (const auto& c : cases) {
        // The marker shows that a refusal leaves the output folder as it was.
        std::string dir = "unchanged", error;
        EXPECT_FALSE(platform::ChooseRuntimeDir(c.path.c_str(), nullptr, tmp.path(), &dir, &error)) << c.path;
        EXPECT_EQ(error, "runtime folder " + c.path + " " + c.reason +
                             "; set TOVI_RUNTIME_DIR to a folder of your own with mode 0700");
        EXPECT_EQ(dir, "unchanged");
    }
    // In /tmp, a folder of ours that is unfit is where the host looks as well: refused, not passed over.
    ASSERT_EQ(mkdir(tmp.Own().c_str(), 0755), 0);
    // With a umask of 077 the mkdir above would give 0700, a fit folder, and nothing would be
    // refused.
    ASSERT_EQ(chmod(tmp.Own().c_str(), 0755), 0);
    std::string dir, error;
    EXPECT_FALSE(platform::ChooseRuntimeDir(nullptr, nullptr, tmp.path(), &dir, &error));
    EXPECT_EQ(error, "runtime folder " + tmp.Own() +
                         " has mode 0755, not 0700; set TOVI_RUNTIME_DIR to a folder of "
                         "your own with mode 0700");
}

TEST(RuntimeDirTest, FolderMadeByAnotherUserIsPassedOverInTmpAndRefusedWhenNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SharedTmp tmp;
    const std::string taken = tmp.Own();
    ASSERT_TRUE(AsOtherUser([&] { return mkdir(taken.c_str(), 0700) == 0; }));
    // A link planted by the other user under the first fallback name is passed over too.
    const std::string planted = tmp.Own(".1");
    ASSERT_TRUE(AsOtherUser([&] { return symlink(tmp.path().c_str(), planted.c_str()) == 0; }));

    std::string dir, error;
    ASSERT_TRUE(platform::ChooseRuntimeDir(nullptr, nullptr, tmp.path(), &dir, &error)) << error;
    // The plain name is a foreign folder and ".1" a foreign link, so ".2" is the first one free.
    // The second call must settle on the same ".2", now ours, and not move on to ".3".
    EXPECT_EQ(dir, tmp.Own(".2"));
    ExpectPrivateFolder(dir);
    std::string again;
    ASSERT_TRUE(platform::ChooseRuntimeDir(nullptr, nullptr, tmp.path(), &again, &error));
    EXPECT_EQ(again, dir);

    // The same for a user who cannot even look into the other's folder.
    const std::string others_name = tmp.path() + "/tovi-" + std::to_string(kOtherUid);
    // The roles are swapped here: we hold the name that belongs to uid 65534, and the child has to
    // move on to ".1".
    ASSERT_EQ(mkdir(others_name.c_str(), 0700), 0);
    ASSERT_TRUE(AsOtherUser([&] {
        std::string d, e;
        // The strings live in the child's memory, so the comparison is made there and only the
        // exit status comes back.
        return platform::ChooseRuntimeDir(nullptr, nullptr, tmp.path(), &d, &e) && d == others_name + ".1";
    }));

    // Named through the variable (or as the session folder), it is refused.
    EXPECT_FALSE(platform::ChooseRuntimeDir(taken.c_str(), nullptr, tmp.path(), &dir, &error));
    EXPECT_EQ(error, "runtime folder " + taken +
                         " belongs to another user (uid 65534); set TOVI_RUNTIME_DIR to a "
                         "folder of your own with mode 0700");
    const std::string session = tmp.path() + "/session";
    ASSERT_TRUE(AsOtherUser([&] {
        return mkdir(session.c_str(), 0777) == 0 && chmod(session.c_str(), 0777) == 0 &&
               mkdir((session + "/tovi").c_str(), 0700) == 0;
    }));
    EXPECT_FALSE(platform::ChooseRuntimeDir(nullptr, session.c_str(), tmp.path(), &dir, &error));
    // The session folder has a foreign owner as well, but the message names the "tovi" folder
    // inside it.
    EXPECT_NE(error.find(session + "/tovi belongs to another user"), std::string::npos) << error;

    // Every name taken: refused, with the way out.
    for (int i = 2; i <= platform::kRuntimeDirFallbacks; ++i) {
        const std::string name = tmp.Own("." + std::to_string(i));
        // ".2" is our own folder from the calls above and must go before the other user can take
        // the name. For the later names there is nothing to remove and the failure is ignored.
        rmdir(name.c_str());
        ASSERT_TRUE(AsOtherUser([&] { return mkdir(name.c_str(), 0700) == 0; })) << name;
    }
    EXPECT_FALSE(platform::ChooseRuntimeDir(nullptr, nullptr, tmp.path(), &dir, &error));
    EXPECT_EQ(error, "runtime folder " + taken + " and its fallbacks " + taken +
                         ".1 to .9 are all taken by other "
                         "users; set TOVI_RUNTIME_DIR to a folder of your own with mode 0700");
}

namespace {

TEST(ExecutableDirTest, IsTheFolderOfThisTestProgram) {
    std::string dir = platform::ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    // This ties the test to the program's file name, so renaming the binary means changing it
    // here.
    EXPECT_EQ(access((dir + "/platform_test").c_str(), X_OK), 0);
}

}  // namespace
