// Jobs forked from a pre-started job server (the stand-in executor serves as Taskbay does): the
// same answers as spawned jobs, one server for many jobs, a new one after a death or a faulting
// job, spawning when the program will not serve, and the caller's priority and environment.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fixture_dir.h"
#include "jobs/jobs.h"
#include "tests/jobs/job_test_util.h"
#include "platform/job_server.h"
#include "platform/process.h"
#include "tests/support/stand_in_taskbay/stand_in.h"
#include "tests/jobs/stand_in_fixture.h"

namespace {

// The nice value of a process, from /proc/PID/stat.
int NiceOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    // Fields 3 to 19 after the name; the nice value is field 19.
    for (int i = 3; i <= 19 && rest >> field; ++i) {
    }
    return std::atoi(field.c_str());
}

bool WaitServerGone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (platform::testing::JobServerPid() != pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class JobServerTest : public jobtest::StandInTest {
protected:
    JobServerTest() : StandInTest("server_script") {}
    int32_t Duration() { return jobs::GetDuration("/x", nullptr, settings_); }
    // The server of a first job answered from `script`.
    pid_t ServerAfterFirstJob(const std::string& script) {
        Script(script);
        EXPECT_EQ(Duration(), 7);
        return platform::testing::JobServerPid();
    }
};

TEST_F(JobServerTest, ManyJobsForkFromOneServer) {
    const pid_t server = ServerAfterFirstJob("GetDuration value 7\n");
    ASSERT_NE(server, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Duration(), 7);
    EXPECT_EQ(platform::testing::JobServerPid(), server);
    // Each job reads the environment of its own start: a script named after the server started
    // is the one that answers.
    const std::string other = script_ + ".other";
    support::WriteStandInScript(other, "GetDuration value 8\n");
    setenv("OSTREL_STAND_IN_SCRIPT", other.c_str(), 1);
    EXPECT_EQ(Duration(), 8);
    EXPECT_EQ(platform::testing::JobServerPid(), server);
    unlink(other.c_str());
}

TEST_F(JobServerTest, ServerThatDiesCostsNoJobAndIsReplaced) {
    const pid_t server = ServerAfterFirstJob("GetDuration value 7\n");
    ASSERT_NE(server, 0);
    kill(server, SIGKILL);
    ASSERT_TRUE(WaitServerGone(server));
    EXPECT_EQ(Duration(), 7);  // spawned: the lost server is noticed on this job
    EXPECT_EQ(Duration(), 7);  // from a new server
    EXPECT_NE(platform::testing::JobServerPid(), 0);
    EXPECT_NE(platform::testing::JobServerPid(), server);
}

TEST_F(JobServerTest, FaultingJobRetiresTheServer) {
    const pid_t server = ServerAfterFirstJob("GetDuration value 7\nGetFiletype crash\n");
    ASSERT_NE(server, 0);
    EXPECT_EQ(jobs::GetFiletype("/x", nullptr, settings_), 0);
    ASSERT_TRUE(WaitServerGone(server));
    EXPECT_EQ(Duration(), 7);
    EXPECT_EQ(Duration(), 7);
    EXPECT_NE(platform::testing::JobServerPid(), server);
}

TEST_F(JobServerTest, ProgramThatWillNotServeGetsEveryJobSpawned) {
    Script("GetDuration value 7\n");
    // Another name for the stand-in, so that no server of it runs yet.
    const std::string alias = support::FixtureDir() + "/no_server_taskbay." + std::to_string(getpid());
    unlink(alias.c_str());
    ASSERT_EQ(symlink(support::StandInTaskbayPath().c_str(), alias.c_str()), 0);
    settings_.executor = alias;
    setenv("OSTREL_STAND_IN_NO_SERVER", "1", 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Duration(), 7);
    unsetenv("OSTREL_STAND_IN_NO_SERVER");
    // Refused once, never asked again in this process.
    EXPECT_EQ(Duration(), 7);
    // The stand-in's own server ended when the executor changed; none took its place.
    for (int i = 0; i < 500 && platform::testing::JobServerPid() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(platform::testing::JobServerPid(), 0);
    unlink(alias.c_str());
}

// An environment too large for one request: that job is spawned, and the server stays for the
// next.
TEST_F(JobServerTest, RequestAboveTheLimitIsSpawned) {
    const pid_t server = ServerAfterFirstJob("GetDuration value 7\n");
    ASSERT_NE(server, 0);
    // Many entries: one string may not exceed the system's own limit of 128 kB.
    const int entries = 40;
    for (int i = 0; i < entries; ++i)
        setenv(("OSTREL_TEST_LARGE_" + std::to_string(i)).c_str(), std::string(4096, 'x').c_str(), 1);
    EXPECT_EQ(Duration(), 7);
    for (int i = 0; i < entries; ++i) unsetenv(("OSTREL_TEST_LARGE_" + std::to_string(i)).c_str());
    EXPECT_EQ(Duration(), 7);
    EXPECT_EQ(platform::testing::JobServerPid(), server);
}

// A job started by a thread of lower priority runs at that priority, not at the server's.
TEST_F(JobServerTest, JobRunsAtItsCallersPriority) {
    const pid_t server = ServerAfterFirstJob("GetDuration value 7\nGetFiletype hang\n");
    ASSERT_NE(server, 0);
    const int base = NiceOf(std::to_string(server));
    std::atomic<bool> done{false};
    std::atomic<int32_t> stop{0};
    std::thread low([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(platform::CurrentThreadId()), base + 5);
        jobs::RunIntJob(jobs::kModeGetFiletype, jobs::EncodePathArgs("/x"), 600, &stop, settings_);
        done = true;
    });
    int seen = -100;
    for (int i = 0; i < 1000 && seen == -100 && !done; ++i) {
        const auto jobs = jobtest::ProcessesOf(server, true);
        if (!jobs.empty()) seen = NiceOf(jobs[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = 1;
    low.join();
    EXPECT_EQ(seen, base + 5);
    EXPECT_EQ(platform::testing::JobServerPid(), server);
}

}  // namespace
