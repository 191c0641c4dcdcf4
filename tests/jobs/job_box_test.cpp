// The job box seen from outside: a test build of Taskbay tries, inside it, each forbidden thing;
// the caller's check must get the job's failure value (0) for a job the box ended, or the job's
// report of a refused call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/fixture_dir.h"
#include "jobs/executor.h"
#include "jobs/jobs.h"
#include "jobs/unpack_folder.h"
#include "platform/job_box.h"
#include "platform/process.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace {

// Kernels without path rules run unpack jobs without them (logged by the job).
bool PathRulesAvailable() {
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

constexpr int32_t kDied = 0;  // what the runner yields for a job that sent nothing
constexpr int32_t kRefused = -EACCES;

class JobBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.executor = OSTREL_TASKBAY_PROBE_PATH;
        base_ = support::FixtureDir() + "/job_box." + std::to_string(getpid());
        support::RunShell("rm -rf '" + base_ + "' && mkdir -p '" + base_ + "/archive_temp'");
        outside_ = base_ + "/outside.txt";
        support::RunShell("printf 'secret' > '" + outside_ + "'");
        job_file_ = base_ + "/job.bin";
        support::RunShell("printf 'hello' > '" + job_file_ + "'");
    }
    void TearDown() override { support::RunShell("rm -rf '" + base_ + "'"); }

    int32_t Media(const std::string& what, const std::string& target) {
        return jobs::RunIntJob(jobs::testing::kModeBoxProbeMedia, jobs::EncodeThreeStrings(what, job_file_, target), 50,
                               nullptr, settings_);
    }
    int32_t Unpack(const std::string& what) {
        return jobs::RunIntJob(jobs::testing::kModeBoxProbeUnpack, jobs::EncodeThreeStrings(what, base_, kName), 50,
                               nullptr, settings_);
    }
    std::string Folder() const { return base_ + "/archive_temp/" + kName; }

    static constexpr const char* kName = "1_1";
    std::string base_, outside_, job_file_;
    jobs::JobSettings settings_;
};

TEST_F(JobBoxTest, MediaBoxRefusesOrEndsEveryForbiddenCall) {
    struct Case {
        const char* what;
        std::string target;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"read", job_file_, 5},  // the job's own file stays readable
        {"thread", "", 1},
        {"open", outside_, kRefused},
        {"open", "/etc/passwd", kRefused},
        {"create", base_ + "/made.txt", kRefused},
        {"connect", "", kDied},
        {"exec", "", kDied},
        {"fork", "", kDied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.target);
        EXPECT_EQ(Media(c.what, c.target), c.expected);
    }
    EXPECT_EQ(support::ListFiles(base_), (std::vector<std::string>{"archive_temp", "job.bin", "outside.txt"}));
    // Sanitizer runtimes need their shadow memory, so that build has no address-space cap.
    if (!kSanitized) {
        EXPECT_EQ(Media("alloc", ""), -ENOMEM);
    }
}

TEST_F(JobBoxTest, UnpackBoxCreatesOnlyBelowItsFolder) {
    EXPECT_EQ(Unpack("below"), 1);
    EXPECT_EQ(support::ListFiles(Folder()), std::vector<std::string>{"00000000"});
    EXPECT_LT(Unpack("escape"), 0);
    if (PathRulesAvailable()) {
        EXPECT_EQ(Unpack("absolute"), kRefused);
        EXPECT_NE(access((base_ + "/absolute.txt").c_str(), F_OK), 0);
    }
    EXPECT_EQ(Unpack("connect"), kDied);
    EXPECT_EQ(Unpack("exec"), kDied);
    EXPECT_EQ(support::ListFiles(base_ + "/archive_temp"), std::vector<std::string>{kName});
    // No member grows beyond the unpack budget, whatever the writer does.
    setenv(jobs::kMaxUnpackBytesEnv, "1000", 1);
    EXPECT_NE(Unpack("big"), 1);
    unsetenv(jobs::kMaxUnpackBytesEnv);
    EXPECT_LE(support::FileSize(Folder() + "/00000000"), 1000u);
}

TEST_F(JobBoxTest, UnpackFolderThatIsNotOursIsRefused) {
    // A link in the unpack folder's place, or archive_temp itself a link: refused, not followed.
    support::RunShell("mkdir '" + base_ + "/elsewhere' && ln -s '" + base_ + "/elsewhere' '" + Folder() + "'");
    EXPECT_EQ(Unpack("below"), OSTREL_CANNOT_READ);
    EXPECT_TRUE(support::ListFiles(base_ + "/elsewhere").empty());
    support::RunShell("rm '" + Folder() + "' && mv '" + base_ + "/archive_temp' '" + base_ +
                      "/real_temp' && ln -s real_temp '" + base_ + "/archive_temp'");
    EXPECT_EQ(Unpack("below"), OSTREL_CANNOT_READ);
    EXPECT_TRUE(support::ListFiles(base_ + "/real_temp").empty());
    // A folder of ours made by someone careless is narrowed to 0700 before use.
    support::RunShell("rm '" + base_ + "/archive_temp' && mv '" + base_ + "/real_temp' '" + base_ +
                      "/archive_temp' && chmod 0777 '" + base_ + "/archive_temp'");
    EXPECT_EQ(Unpack("below"), 1);
    struct stat st;
    ASSERT_EQ(stat((base_ + "/archive_temp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Someone else's folder (only root can make one here) is not reused.
    if (geteuid() == 0) {
        support::RunShell("rm -rf '" + Folder() + "'");
        ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
        ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
        EXPECT_EQ(Unpack("below"), OSTREL_CANNOT_READ);
        EXPECT_TRUE(support::ListFiles(Folder()).empty());
    }
}

// Starts the probe directly, so a test can look at the running job from outside.
struct DirectJob {
    platform::ChildProcess child;
    int read_fd = -1;
    DirectJob(const std::string& mode, const std::string& hex_args, const std::vector<std::string>& env) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        EXPECT_TRUE(
            child.Start(OSTREL_TASKBAY_PROBE_PATH, {OSTREL_TASKBAY_PROBE_PATH, mode, "1", "3", hex_args}, fds[1], env));
        close(fds[1]);
        read_fd = fds[0];
    }
    ~DirectJob() { close(read_fd); }
};

std::string ProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(JobBoxTest, RunningJobShowsFilterAndLimits) {
    DirectJob job(jobs::testing::kModeBoxProbeMedia, jobs::EncodeThreeStrings("sleep", job_file_, ""), {});
    std::string status;
    for (int i = 0; i < 500 && status.find("Seccomp:\t2") == std::string::npos; ++i) {
        usleep(10000);
        status = ProcFile(job.child.pid(), "status");
    }
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos);
    const std::string limits = ProcFile(job.child.pid(), "limits");
    for (const char* line :
         {"Max core file size        0                    0", "Max file size             0                    0",
          "Max open files            64                   64"}) {
        EXPECT_NE(limits.find(line), std::string::npos) << line << "\n" << limits;
    }
    if (!kSanitized) {
        EXPECT_NE(limits.find("Max address space         4294967296"), std::string::npos) << limits;
    }
}

TEST_F(JobBoxTest, RunawayJobMeetsItsCpuLimit) {
    DirectJob job(jobs::testing::kModeBoxProbeMedia, jobs::EncodeThreeStrings("spin", job_file_, ""),
                  {std::string(platform::kJobCpuSecondsEnv) + "=1"});
    // One second of CPU can take many more on a loaded machine.
    for (int i = 0; i < 6000 && !job.child.HasEnded(); ++i) usleep(10000);
    EXPECT_FALSE(job.child.running());
    EXPECT_EQ(job.child.exit_code(), -1);  // ended by a signal
}

bool Gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    const std::string stat = ProcFile(pid, "stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

pid_t ChildOf(pid_t parent) {
    const std::string children = ProcFile(parent, ("task/" + std::to_string(parent) + "/children").c_str());
    // The caller's job runs on its main thread.
    return static_cast<pid_t>(std::atoi(children.c_str()));
}

TEST_F(JobBoxTest, KilledCallerLeavesNoJobAndInitRemovesItsFolder) {
    platform::ChildProcess caller;
    ASSERT_TRUE(caller.Start(OSTREL_TASKBAY_PROBE_PATH, {OSTREL_TASKBAY_PROBE_PATH, "--caller", base_}, -1));
    const std::string prefix = std::to_string(caller.pid()) + "_";
    std::string folder;
    pid_t job = 0;
    for (int i = 0; i < 500 && (folder.empty() || job == 0); ++i) {
        usleep(10000);
        for (const std::string& name : support::ListFiles(base_ + "/archive_temp")) {
            if (name.rfind(prefix, 0) == 0 && !support::ListFiles(base_ + "/archive_temp/" + name).empty())
                folder = name;
        }
        job = ChildOf(caller.pid());
    }
    ASSERT_FALSE(folder.empty());
    ASSERT_GT(job, 0);
    // A folder of a process that runs (ours) stays.
    const std::string live = std::to_string(getpid()) + "_1";
    ASSERT_EQ(mkdir((base_ + "/archive_temp/" + live).c_str(), 0700), 0);

    caller.Kill();
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = Gone(job);
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "job " << job << " outlived its caller by a second";
    EXPECT_EQ(jobs::RemoveStaleUnpackFolders(base_), 1);
    EXPECT_EQ(support::ListFiles(base_ + "/archive_temp"), std::vector<std::string>{live});
}

TEST(JobBoxCaller, JobOfAGoneCallerDoesNotRun) {
    // A parent id that is not ours stands for a caller that went before the job was tied to it.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(OSTREL_TASKBAY_PATH,
                            {OSTREL_TASKBAY_PATH, "GetDuration", "1", "3", jobs::EncodePathArgs("/x")}, fds[1],
                            {std::string(platform::kJobParentEnv) + "=1"}));
    close(fds[1]);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 0);  // nothing sent
    close(fds[0]);
    child.Kill();
}

}  // namespace
