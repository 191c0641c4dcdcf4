// The executor's dispatch and the archive jobs, in-process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/support/archive_fixture.h"
#include "ark/ark.h"
#include "tests/support/file_text.h"
#include "tests/support/fixture_dir.h"
#include "jobs/archive_jobs.h"
#include "jobs/ark_file_stream.h"
#include "jobs/executor.h"
#include "jobs/jobs.h"
#include "tests/support/media_fixture.h"
#include "platform/limits.h"
#include "platform/scoped_fd.h"

namespace {

using support::ArchiveMember;

// A plain text file: neither an archive nor media.
std::string TextFile() { return support::MakeFixture("exec_text.txt", "(seq 1 100 > {out})"); }

// Every file and folder below `root`, as paths relative to it, sorted.
std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> all;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        const std::string dir = rel.empty() ? root : root + "/" + rel;
        for (const std::string& name : support::ListFiles(dir)) {
            const std::string path = rel.empty() ? name : rel + "/" + name;
            all.push_back(path);
            struct stat st;
            // lstat, so a link is listed but never walked into; following one could leave the root
            // or go round in a loop.
            if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(path);
        }
    };
    walk("");
    // Sorted order puts a folder before its contents ("a" before "a/b"), which lets callers
    // compare the result with a literal list.
    std::sort(all.begin(), all.end());
    return all;
}

// A base directory four levels down in a fresh folder, with its archive_temp, so that members
// climbing out of the unpack folder would still land somewhere the test can see.
class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run side by side out of each other's folders.
        root_ = support::FixtureDir() + "/unpack." + std::to_string(getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        support::RunShell("rm -rf '" + root_ + "'");
        base_ = root_ + "/a/b/c/base";
        // Only archive_temp is made here. The unpack folder below it is left to the job, so a test
        // can tell whether the job made one.
        support::RunShell("mkdir -p '" + base_ + "/archive_temp'");
    }
    void TearDown() override {
        support::RunShell("rm -rf '" + root_ + "'");
        // The limit belongs to the whole process, so a test that lowered it would otherwise change
        // the results of those after it.
        ark::SetArkUnpackLimit(limits::kDefaultMaxUnpackBytes);
    }
    std::string Folder() const { return base_ + "/archive_temp/" + kName; }
    std::vector<std::string> Unpacked() const { return support::ListFiles(Folder()); }
    // Everything below the root apart from the unpack folder's numbered files.
    std::vector<std::string> Outside() const {
        std::vector<std::string> rest;
        const std::string prefix = std::string("a/b/c/base/archive_temp/") + kName + "/";
        for (const std::string& p : Tree(root_)) {
            // Numbered files have eight-character names directly in the folder, such as 00000000.
            // A member unpacked under its own path, say sub/link, gives another length and is
            // reported as a stray.
            if (p.rfind(prefix, 0) == 0 && p.size() == prefix.size() + 8) continue;
            rest.push_back(p);
        }
        return rest;
    }
    // In the order Tree sorts them, with the unpack folder last, so tests of refused jobs drop the
    // last element to say that no folder was made.
    const std::vector<std::string> kSkeleton = {
        "a", "a/b", "a/b/c", "a/b/c/base", "a/b/c/base/archive_temp", std::string("a/b/c/base/archive_temp/") + kName};

    static constexpr char kName[] = "123_456";
    std::string root_;
    std::string base_;
};

TEST(Executor, MatchesModesExactly) {
    const std::string text = TextFile();
    const std::string args = jobs::EncodePathArgs(text);
    // Eight zeros are the integer 0 as four bytes in hex: a known mode that found no archive.
    EXPECT_EQ(jobs::ExecuteJob("GetArchiveEntryCount", args), "00000000");
    // Other case, an added letter, a trailing space, nothing at all and a mere prefix: each must
    // give an empty answer, which differs from the eight zeros of a known mode.
    for (const char* mode : {"getduration", "GetDurationX", "GetDuration ", "", "GetDur", "decompressarchive"}) {
        EXPECT_EQ(jobs::ExecuteJob(mode, args), "") << mode;
    }
}

TEST(Executor, MediaFilesAreNotArchives) {
    for (const std::string& clip : {support::Mp4Clip(2), support::MpegPsClip(2), support::AviClip(2),
                                    support::MkvClip(2), support::Mp3Clip(2), support::WavClip(2)}) {
        // 0 is also the answer for plain text, so a clip is not sent on to be unpacked.
        EXPECT_EQ(jobs::GetArchiveEntryCountJob(clip), 0) << clip;
    }
}

// The failure value depends on the mode: zero for counts and durations, -401 for unpacking, and an
// empty string for the modes that return features.
TEST(Executor, ArgumentsThatDoNotDecodeGiveTheFailureValue) {
    EXPECT_EQ(jobs::ExecuteJob("GetArchiveEntryCount", "2F00"), "00000000");    // upper case
    EXPECT_EQ(jobs::ExecuteJob("GetArchiveEntryCount", "2f"), "00000000");      // no NUL
    EXPECT_EQ(jobs::ExecuteJob("GetDuration", "2f0"), "00000000");              // odd length
    // -401 is 0xfffffe6f, written low byte first as 6f fe ff ff. The job needs three strings:
    // folder name, base and archive.
    EXPECT_EQ(jobs::ExecuteJob("DecompressArchive", "2f002f00"), "6ffeffff");   // two strings: -401
    EXPECT_EQ(jobs::ExecuteJob("VideoFront", jobs::EncodePathArgs("/x")), "");  // no range
    EXPECT_EQ(jobs::ExecuteJob("AudioFront", "zz"), "");
}

// Renderings the job does not know, renderings of sound, or more windows than one result holds
// once every rendering's set is counted, are refused before any file is opened; what is answered
// holds one set per rendering.
TEST(Executor, WindowsJobsAnswerOneSetPerRenderingWithinTheResultBound) {
    // One bit per rendering, so 7 asks for three sets and 8 is the first value with an unknown
    // bit.
    const int32_t all = 7;  // plain, mirrored and gray
    struct Case {
        const char* mode;
        int32_t count;
        int32_t renders;
    } refused[] = {
        {"VideoWindows", 1, 0},
        {"VideoWindows", 1, 8},
        {"VideoWindows", 1, -1},
        {"AudioWindows", 1, 3},
        {"VideoWindows", limits::kMaxWindowsPerJob / 3 + 1, all},
        {"VideoWindows", limits::kMaxWindowsPerJob + 1, jobs::kPlainRendering},
    };
    // The bound applies to count times sets. Were it 100, then 100 / 3 + 1 = 34 windows in three
    // sets would make 102 and be refused, while 33 would make 99 and pass.
    for (const Case& c : refused) {
        jobs::WindowsArgs args{"/nonexistent", 0, 1, c.count, 20, c.renders};
        EXPECT_EQ(jobs::ExecuteJob(c.mode, jobs::EncodeWindowsArgs(args)), "") << c.mode << " " << c.renders;
    }
    jobs::WindowsArgs args{"/nonexistent", 0, 1, limits::kMaxWindowsPerJob / 3, 20, all};
    // The file does not exist, yet the answer is not empty: an unreadable file gives a result that
    // says so, and only refused arguments give an empty string. That is what makes the empty
    // answers above proof of a refusal.
    EXPECT_NE(jobs::ExecuteJob("VideoWindows", jobs::EncodeWindowsArgs(args)), "");
    args = {support::Mp4Clip(30), 0, 4, 2, 20, all};
    auto three = jobs::DecodeWindowsResult(jobs::ExecuteJob("VideoWindows", jobs::EncodeWindowsArgs(args)));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->status, 1);
    // Two windows in three renderings. The sets follow one another, so windows 0 and 1 are plain
    // and window 2 is the mirrored form of window 0.
    ASSERT_EQ(three->windows.size(), 6u);
    EXPECT_EQ(three->windows[0].status, 1);
    EXPECT_FALSE(three->windows[0].bytes == three->windows[2].bytes);  // plain, then mirrored
}

TEST_F(UnpackTest, ThreeMembersBecomeThreeNumberedFiles) {
    const std::vector<ArchiveMember> three = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c/d.txt", "gamma"}};
    for (const char* format : {"zip", "7z", "tar.gz"}) {
        SCOPED_TRACE(format);
        const std::string archive = support::MakeArchive(std::string("exec_three.") + format, format, three);
        EXPECT_EQ(jobs::GetArchiveEntryCountJob(archive), 3);
        EXPECT_EQ(jobs::DecompressArchiveJob(kName, base_, archive), 3);
        // Member names are dropped, so c/d.txt becomes a number in the same flat folder and no
        // subfolder appears.
        EXPECT_EQ(Unpacked(), (std::vector<std::string>{"00000000", "00000001", "00000002"}));
        std::vector<std::string> contents;
        for (const std::string& f : Unpacked()) contents.push_back(support::ReadFile(Folder() + "/" + f));
        // Which member gets which number depends on the order inside the archive, so the contents
        // are compared without regard to it.
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(contents, (std::vector<std::string>{"alpha", "beta", "gamma"}));
        // The next format has to start from an empty folder, or files left by this one could pass
        // for its own.
        support::RunShell("rm -rf '" + Folder() + "'");
    }
}

TEST_F(UnpackTest, NothingLandsOutsideTheUnpackFolder) {
    const std::string absolute = "/tmp/ostrel-unpack-test-absolute-member";
    // Clears a leftover of an earlier run, which would make the last check fail for no reason.
    unlink(absolute.c_str());
    // Three steps up from the unpack folder is a/b/c, and the four steps used below lead to a/b.
    // Both are under the root, where Outside() would show the file.
    const std::vector<ArchiveMember> climbing = {{"../../../escaped", "up"}, {"plain", "plain"}};
    const std::string zip = support::MakeArchive("exec_climb.zip", "zip", climbing);
    const std::string bsdzip =
        support::MakeArchive("exec_climb.bsdzip", "bsdzip", {{"../../../../escaped", "up"}, {absolute, "abs"}});
    // The -spf switch makes 7z store the full path, so the member's name is absolute. The exit
    // code is kept in rc because the clean-up after it would otherwise hide a failure.
    const std::string seven =
        support::MakeFixture("exec_abs.7z",
                             "(d=$(mktemp -d) && echo abs > $d/m && 7z a -bd -spf {out} $d/m; rc=$?; "
                             "rm -rf $d; exit $rc)");
    // Seven entries: a climbing file, a plain file, a symbolic link, a hard link, a folder, a
    // device and, appended last, a file with an absolute name. Only the climbing, plain and
    // absolute ones carry file contents, hence three files. -P stops bsdtar from stripping the
    // absolute names and the dots.
    const std::string tar = support::MakeFixture(
        "exec_links.tar",
        "(d=$(mktemp -d) && cd $d && echo up > x && echo plain > y && ln -s ../../../../escaped link && "
        "ln y hard && mkdir sub && bsdtar -P -cf {out} -s ',^x$,../../../../escaped,' "
        "-s ',^link$,sub/link,' x y link hard sub /dev/null && "
        "bsdtar -P -rf {out} -s ',^.*/y$," +
            absolute + ",' $d/y; rc=$?; rm -rf $d; exit $rc)");
    struct Case {
        std::string archive;
        int entries;
        int files;
    };
    for (const Case& c : {Case{zip, 2, 2}, Case{bsdzip, 2, 2}, Case{seven, 1, 1}, Case{tar, 7, 3}}) {
        SCOPED_TRACE(c.archive);
        // The job returns the number of entries it went through, not of files written, so the tar
        // gives 7 while three files appear.
        EXPECT_EQ(jobs::DecompressArchiveJob(kName, base_, c.archive), c.entries);
        EXPECT_EQ(Unpacked().size(), static_cast<size_t>(c.files));
        EXPECT_EQ(Outside(), kSkeleton);
        for (const std::string& f : Unpacked()) {
            struct stat st;
            // lstat looks at the entry itself; stat would report a link to a regular file as a
            // regular file.
            ASSERT_EQ(lstat((Folder() + "/" + f).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
        }
        support::RunShell("rm -rf '" + Folder() + "'");
    }
    struct stat st;
    // This path is not below the root, so Outside() cannot see it and it needs a check of its own.
    EXPECT_NE(lstat(absolute.c_str(), &st), 0);
}

TEST_F(UnpackTest, AReusedFolderWithALinkIsNotFollowed) {
    const std::string archive = support::MakeArchive("exec_one.zip", "zip", {{"m", "member"}});
    const std::string target = root_ + "/target";
    // The link has the first name the job would write and points at a file that does not exist.
    // Creating through it would make the target appear.
    support::RunShell("mkdir -p '" + Folder() + "' && ln -s '" + target + "' '" + Folder() + "/00000000'");
    // The result is left unchecked on purpose: refusing the folder and replacing the link would
    // both do, as long as the target is not made.
    jobs::DecompressArchiveJob(kName, base_, archive);
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0);
}

TEST_F(UnpackTest, BombFailsClosedAtTheByteLimit) {
    // About 8 kB that inflate to 8 MiB, against a limit lowered to 1 MiB.
    const std::string bomb = support::ZerosBombZip();
    ark::SetArkUnpackLimit(1 << 20);
    // Counting is not stopped by the byte limit; only the unpack below is.
    EXPECT_EQ(jobs::GetArchiveEntryCountJob(bomb), 1);
    EXPECT_EQ(jobs::DecompressArchiveJob(kName, base_, bomb), OSTREL_CANNOT_READ);
    uint64_t written = 0;
    // Part of the member may remain after the failure, but what was written has to stay within
    // 1048576 bytes.
    for (const std::string& f : Unpacked()) written += support::ReadFile(Folder() + "/" + f).size();
    EXPECT_LE(written, 1u << 20);
}

TEST_F(UnpackTest, TooManyEntriesFailClosed) {
    const std::string many = support::ManyEntriesArchive();
    // Still an archive for the upload check, so that its unpacking fails closed.
    EXPECT_EQ(jobs::GetArchiveEntryCountJob(many), 100001);
    EXPECT_EQ(jobs::DecompressArchiveJob(kName, base_, many), OSTREL_CANNOT_READ);
    // Refused for its number of entries, the archive leaves no file at all, unlike the bomb, which
    // may leave some.
    EXPECT_TRUE(Unpacked().empty());
}

TEST_F(UnpackTest, BadInputGivesTheSpecifiedValuesAndNoStrayFiles) {
    const std::string zip = support::MakeArchive("exec_bad.zip", "zip", {{"a", std::string(5000, 'a')}, {"b", "b"}});
    const std::string text = TextFile();
    // Forty bytes hold the first member's local header and a little of what follows, but not the
    // central directory at the end of the zip.
    const std::string truncated = support::MakeFixture("exec_cut_member.zip", "(head -c 40 '" + zip + "' > {out})");
    // conv=notrunc keeps what follows the sixteen overwritten bytes; without it dd would cut the
    // file there and this would be a second truncated archive.
    const std::string corrupt = support::MakeFixture(
        "exec_corrupt.zip",
        "cp '" + zip + "' {out} && printf 'XXXXXXXXXXXXXXXX' | dd of={out} bs=1 seek=60 conv=notrunc");
    const std::string encrypted =
        support::MakeFixture("exec_encrypted.zip",
                             "(d=$(mktemp -d) && echo secret > $d/s && (cd $d && zip -q -P pw {out} s); "
                             "rc=$?; rm -rf $d; exit $rc)");
    const std::string empty_tar = support::MakeFixture("exec_empty.tar", "bsdtar -cf {out} -T /dev/null");
    const std::string missing = root_ + "/no such file";
    // Not archives at all: 0 entries, -401 from the unpack job, no folder made.
    for (const std::string& path : {text, root_, missing}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(jobs::GetArchiveEntryCountJob(path), 0);
        EXPECT_EQ(jobs::DecompressArchiveJob(kName, base_, path), OSTREL_CANNOT_READ);
        // Without the last element of the skeleton: the unpack folder must not even have been
        // created.
        EXPECT_EQ(Outside(), std::vector<std::string>(kSkeleton.begin(), kSkeleton.end() - 1));
    }
    EXPECT_EQ(jobs::GetArchiveEntryCountJob(empty_tar), 0);
    // Damaged or encrypted: no crash, nothing outside the folder, and never taken as unpacked.
    for (const std::string& path : {truncated, corrupt, encrypted, empty_tar}) {
        SCOPED_TRACE(path);
        // Shown in the failure message only, since no fixed count is expected of a damaged file.
        const int32_t count = jobs::GetArchiveEntryCountJob(path);
        const int32_t unpacked = jobs::DecompressArchiveJob(kName, base_, path);
        // An empty tar is a valid archive with nothing in it, so it unpacks to 0, whereas a file
        // that is no archive gives -401.
        EXPECT_EQ(unpacked, path == empty_tar ? 0 : OSTREL_CANNOT_READ) << count;
        // Membership, not equality: the unpack folder may or may not exist after a failure, and
        // both are accepted.
        for (const std::string& p : Outside())
            EXPECT_NE(std::find(kSkeleton.begin(), kSkeleton.end(), p), kSkeleton.end()) << p;
        for (const std::string& f : Unpacked())
            EXPECT_EQ(support::ReadFile(Folder() + "/" + f).find("secret"), std::string::npos);
        support::RunShell("rm -rf '" + Folder() + "'");
    }
    // The entry can be counted without the password, so the file still passes as an archive and
    // its refusal comes from the unpack.
    EXPECT_EQ(jobs::GetArchiveEntryCountJob(encrypted), 1);
}

TEST_F(UnpackTest, MissingWorkFolderWritesNothing) {
    const std::string archive = support::MakeArchive("exec_one.zip", "zip", {{"m", "member"}});
    support::RunShell("rmdir '" + base_ + "/archive_temp'");
    // Nowhere to unpack is a failure: a count here would pass an archive nobody looked into.
    EXPECT_EQ(jobs::DecompressArchiveJob(kName, base_, archive), OSTREL_CANNOT_READ);
    // The job must not make archive_temp itself; the tree ends at the base folder.
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"a", "a/b", "a/b/c", "a/b/c/base"}));
}

TEST_F(UnpackTest, FolderNameMustBePlain) {
    const std::string archive = support::MakeArchive("exec_one.zip", "zip", {{"m", "member"}});
    // An empty name or a dot would mean archive_temp itself, two dots the base folder, and a slash
    // would put the files at another depth.
    for (const char* name : {"", ".", "..", "../x", "a/b"}) {
        EXPECT_EQ(jobs::DecompressArchiveJob(name, base_, archive), OSTREL_CANNOT_READ) << name;
    }
    EXPECT_EQ(Outside(), std::vector<std::string>(kSkeleton.begin(), kSkeleton.end() - 1));
}

TEST_F(UnpackTest, FileStreamNumbersWhatItClosesAndTruncates) {
    {
        jobs::CArkFileStream stream(-1);  // no folder
        EXPECT_EQ(stream.OpenNext(nullptr), 0);
        EXPECT_EQ(stream.Write("x", 1), 0);  // no file open
        // Closing with nothing open counts as success but must not add to the number of files
        // written.
        EXPECT_EQ(stream.CloseCurrent(), 1);
        EXPECT_EQ(stream.written_count(), 0);  // nothing was closed
    }
    const std::string folder = Folder();
    // The old text is longer than the new: without truncation the file would read "first and
    // long".
    support::RunShell("mkdir -p '" + folder + "' && printf 'stale and long' > '" + folder + "/00000000'");
    {
        // Declared before the stream, so it is destroyed after it and the descriptor is still open
        // while the stream closes its last file.
        const platform::ScopedFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        jobs::CArkFileStream stream(folder_fd.get());
        EXPECT_EQ(stream.SetEntryInfo(5, 0), 1);
        ASSERT_EQ(stream.OpenNext(nullptr), 1);
        EXPECT_EQ(stream.Write("first", 5), 1);
        ASSERT_EQ(stream.OpenNext(nullptr), 1);  // closes 00000000 first
        // A file is counted when it is closed, so the second one, just opened, is not in the
        // number yet.
        EXPECT_EQ(stream.written_count(), 1);
        EXPECT_EQ(stream.Write("second", 6), 1);
        // Left open: destruction closes it.
    }
    EXPECT_EQ(Unpacked(), (std::vector<std::string>{"00000000", "00000001"}));
    EXPECT_EQ(support::ReadFile(folder + "/00000000"), "first");
    EXPECT_EQ(support::ReadFile(folder + "/00000001"), "second");
}

}  // namespace

namespace {

// A file system that takes no more than `bytes` per file, as a nearly full disk would: the limit
// applies to a child only, which reports whether the unpack failed closed.
int UnpackUnderFileSizeLimit(const std::string& name, const std::string& base, const std::string& archive,
                             rlim_t bytes) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
        const struct rlimit limit = {bytes, bytes};
        // Exit codes: 0 when the unpack failed closed, 1 when it gave anything else, 2 when the
        // limit could not be set. _exit skips the exit handlers and buffered output the child
        // inherited from the test process.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        _exit(jobs::DecompressArchiveJob(name, base, archive) == OSTREL_CANNOT_READ ? 0 : 1);
    }
    int status = 0;
    // A failed fork or a child ended by a signal gives -1, so a crash cannot pass for the 0 the
    // caller expects.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// A member cut short by a full disk is an incomplete unpack, and its piece is not left behind.
TEST_F(UnpackTest, ShortWriteFailsClosedAndLeavesNoPiece) {
    // Built before the fork, so the limit does not touch the archive itself. "small" fits in 65536
    // bytes; "big" would need 300000.
    const std::string archive =
        support::MakeArchive("exec_short_write.zip", "zip", {{"small", "whole"}, {"big", std::string(300000, 'b')}});
    EXPECT_EQ(UnpackUnderFileSizeLimit(kName, base_, archive, 65536), 0);
    // The child's files are still on disk. The whole member stays, and the file begun for "big"
    // must be gone.
    const std::vector<std::string> left = Unpacked();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(support::ReadFile(Folder() + "/" + left[0]), "whole");
}

// What an outer archive left bounds an inner one's unpack, through the job's arguments too.
TEST_F(UnpackTest, BudgetOfTheOuterArchiveBoundsTheUnpack) {
    const std::string archive =
        support::MakeArchive("exec_budget.zip", "zip", {{"a", std::string(70000, 'a')}, {"b", "b"}});
    // The members need 70001 bytes and two entries. The first row allows both, the second has too
    // few bytes and the third one entry too few.
    struct Row {
        jobs::UnpackBudget budget;
        int32_t result;
    } rows[] = {{{1u << 20, 2}, 2}, {{1000, 2}, OSTREL_CANNOT_READ}, {{1u << 20, 1}, OSTREL_CANNOT_READ}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.budget.bytes);
        std::vector<uint8_t> bytes;
        // The budget goes through the argument text and back, so the job gets it as a separate
        // process would.
        ASSERT_TRUE(jobs::HexDecode(jobs::EncodeUnpackArgs(kName, base_, archive, row.budget), &bytes));
        const auto decoded = jobs::DecodeUnpackBudget(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->bytes, row.budget.bytes);
        EXPECT_EQ(decoded->entries, row.budget.entries);
        EXPECT_EQ(jobs::DecompressArchiveJob(kName, base_, archive, &*decoded), row.result);
        // The limits are process-wide and the job runs in this process, so a row's budget could
        // reach into the next row. TearDown resets only the byte limit, not the entry limit.
        ark::SetArkEntryLimit(limits::kMaxArchiveEntries);
        ark::SetArkUnpackLimit(limits::kDefaultMaxUnpackBytes);
        support::RunShell("rm -rf '" + Folder() + "'");
    }
    std::vector<uint8_t> plain;
    ASSERT_TRUE(jobs::HexDecode(jobs::EncodeThreeStrings(kName, base_, archive), &plain));
    // Three strings alone are complete arguments: the missing budget is reported as absent, not
    // read as zero.
    EXPECT_FALSE(jobs::DecodeUnpackBudget(plain));
}
