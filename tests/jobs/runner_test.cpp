// The runner against the scripted stand-in executor: every way a child can answer or fail.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/archive_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/fixture_dir.h"
#include "tests/jobs/job_test_util.h"
#include "jobs/jobs.h"
#include "platform/limits.h"
#include "tests/support/stand_in_taskbay/stand_in.h"
#include "tests/jobs/stand_in_fixture.h"

namespace {

using jobtest::Stopwatch;

class RunnerTest : public jobtest::StandInTest {
protected:
    RunnerTest() : StandInTest("runner_script") {}
    void SetUp() override {
        // The base comes first: log_ is built from script_, so both stay side by side.
        StandInTest::SetUp();
        log_ = script_ + ".log";
        // Lines of several jobs gather in one log, so a file left from an earlier run would put
        // foreign lines ahead of the expected ones.
        unlink(log_.c_str());
    }
    void TearDown() override {
        StandInTest::TearDown();
        // Done for tests that never set it as well: unsetting a missing variable does nothing,
        // while one left set would reach the jobs of later tests.
        unsetenv("OSTREL_STAND_IN_LOG");
        unlink(log_.c_str());
    }

    std::string log_;
};

TEST(RunnerConstants, ShippedTimeOutsAndValues) {
    EXPECT_EQ(jobs::kTickMs, 100);
    // In ticks of 100 ms: 50 are 5 s, the 100 of the entry count are 10 s, and the 3000 of an
    // unpack are 300 s.
    EXPECT_EQ(jobs::kGetDurationTicks, 50);
    EXPECT_EQ(jobs::kGetFiletypeTicks, 50);
    EXPECT_EQ(jobs::kGetArchiveEntryCountTicks, 100);
    EXPECT_EQ(jobs::kDecompressArchiveTicks, 3000);
    // Feature time-outs are given in seconds and become ten ticks each, so 600 ticks stand for a
    // default of 60 s.
    EXPECT_EQ(jobs::FeatureTicks(jobs::kDefaultFeatureTimeoutS), 600);
    EXPECT_EQ(jobs::kIntJobFailure, 0);
    EXPECT_EQ(OSTREL_STOPPED, -303);
}

TEST_F(RunnerTest, DecodesEachKindOfAnswer) {
    Script(
        "GetDuration value 82800\n"
        "GetFiletype value -2\n"
        "GetArchiveEntryCount value 3\n"
        "DecompressArchive value 7\n"
        "VideoFront feature 1 68\n"
        "AudioFront feature -1 0\n");
    EXPECT_EQ(jobs::GetDuration("/any", nullptr, settings_), 82800);
    // A negative answer is a result like any other and comes through unchanged, apart from the 0
    // that stands for failure.
    EXPECT_EQ(jobs::GetFiletype("/any", nullptr, settings_), -2);
    EXPECT_EQ(jobs::GetArchiveEntryCount("/any", nullptr, settings_), 3);
    std::atomic<int32_t> stop{0};
    // The flag is passed but stays 0, so the answer is returned and not OSTREL_STOPPED.
    EXPECT_EQ(jobs::DecompressArchive("1_2", "/base", "/a.zip", &stop, nullptr, settings_), 7);
    auto video = jobs::VideoFront("/any", 10, 20, 50, nullptr, nullptr, 0, settings_);
    // Fatal, because the lines below dereference the result; the size checks are fatal for the
    // same reason, ahead of the index 67.
    ASSERT_TRUE(video);
    EXPECT_EQ(video->status, 1);
    ASSERT_EQ(video->size, 68);
    ASSERT_EQ(video->bytes.size(), 68u);
    // The last of the 68 bytes has index 67 and holds 67, so a cut or shifted payload would show
    // here.
    EXPECT_EQ(video->bytes[67], 67);
    // RunJob serves both sorts of kind: a feature mode fills the feature member, an integer mode
    // the value.
    const jobs::JobResult any =
        jobs::RunJob(jobs::kModeVideoFront, jobs::EncodeRangeArgs("/any", 0, 20), 50, nullptr, settings_);
    ASSERT_TRUE(any.feature);
    EXPECT_EQ(any.feature->size, 68);
    EXPECT_EQ(jobs::RunJob(jobs::kModeGetDuration, jobs::EncodePathArgs("/any"), 50, nullptr, settings_).value, 82800);
    auto audio = jobs::AudioFront("/any", 10, 45, 50, nullptr, nullptr, 0, settings_);
    ASSERT_TRUE(audio);
    // A status of -1 without bytes is still an answer: the result is present, unlike the empty one
    // of a job that failed.
    EXPECT_EQ(audio->status, -1);
    EXPECT_EQ(audio->size, 0);
}

TEST_F(RunnerTest, StandInUnpacksTheFilesItIsGiven) {
    const std::string base = support::FixtureDir() + "/stand_in_base." + std::to_string(getpid());
    const std::string member = support::MakeFixture("stand_in_member.txt", "(echo member > {out})");
    // The base is emptied first, since the listing below must hold exactly the two unpacked files.
    support::RunShell("rm -rf '" + base + "' && mkdir -p '" + base + "/archive_temp'");
    // The scripted answer 5 differs from the two files named, which shows that the returned number
    // is the child's answer and not a count made from the folder.
    Script("DecompressArchive unpack 5 " + member + " " + member + "\n");
    EXPECT_EQ(jobs::DecompressArchive("7_7", base, "/a.zip", nullptr, nullptr, settings_), 5);
    // Unpacked files are named by position, from zero and in eight digits, under archive_temp and
    // the unique name; the second member is therefore 00000001.
    EXPECT_EQ(support::ReadFile(base + "/archive_temp/7_7/00000001"), "member\n");
    EXPECT_EQ(support::ListFiles(base + "/archive_temp/7_7"), (std::vector<std::string>{"00000000", "00000001"}));
    support::RunShell("rm -rf '" + base + "'");
}

TEST_F(RunnerTest, PassesTheCommandLineOfTheJob) {
    // The star answers for whichever mode is asked, so one line serves both jobs; their results do
    // not matter here.
    Script("* value 1\n");
    setenv("OSTREL_STAND_IN_LOG", log_.c_str(), 1);
    // Looking at the next serial does not use it up: the first job below gets this very number and
    // the second one more. Another job started in between would break the expected text.
    const uint32_t serial = jobs::testing::NextSerial();
    jobs::VideoFront("/m.mp4", 30, 20, 50, nullptr, nullptr, 0, settings_);
    jobs::DecompressArchive("9_8", "/b", "/a", nullptr, nullptr, settings_);
    // One line per job: mode, serial and the arguments in hex, in the order the jobs ran.
    const std::string expected = "VideoFront " + std::to_string(serial) + " " +
                                 jobs::EncodeRangeArgs("/m.mp4", 30, 20) + "\nDecompressArchive " +
                                 std::to_string(serial + 1) + " " + jobs::EncodeThreeStrings("9_8", "/b", "/a") + "\n";
    std::ifstream in(log_);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log, expected);
    // The path comes as its bytes and a closing zero, then start and length as 32-bit numbers with
    // the low byte first: 30 is 1e000000 and 20 is 14000000.
    EXPECT_EQ(jobs::EncodeRangeArgs("/m.mp4", 30, 20),
              "2f6d2e6d703400"
              "1e000000"
              "14000000");
}

TEST_F(RunnerTest, FailuresGiveTheKindsFailureValue) {
    // Each way of not answering, for an integer and a feature kind. The time-outs are long (60 s),
    // so that noticing the child's end at once stands apart from waiting for the time-out even on
    // a loaded machine.
    constexpr int32_t kLongTicks = 600;
    for (const char* action :
         {"empty", "crash", "exit", "stale 5", "malformed", "short", "hex 0A000000", "hex 123", "hex 0100"}) {
        SCOPED_TRACE(action);
        Script(std::string("GetArchiveEntryCount ") + action + "\nVideoFront " + action + "\n");
        Stopwatch watch;
        // Called directly rather than through GetArchiveEntryCount, which has its own 10 s
        // time-out and turns a missing result into OSTREL_JOB_NO_RESULT; here the plain failure
        // value 0 is seen.
        EXPECT_EQ(jobs::RunIntJob(jobs::kModeGetArchiveEntryCount, jobs::EncodePathArgs("/any"), kLongTicks, nullptr,
                                  settings_),
                  0);
        if (std::string(action) == "hex 0100") continue;  // two bytes: short for an int, so is a feature
        EXPECT_FALSE(jobs::RunFeatureJob(jobs::kModeVideoFront, jobs::EncodeRangeArgs("/any", 0, 20), kLongTicks,
                                         nullptr, nullptr, settings_));
        // Covers both jobs of this round together: half of a single 60 s time-out, so neither can
        // have waited it out.
        EXPECT_LT(watch.Ms(), 30000);
    }
    // Four bytes are just the status, 1 with the low byte first. That is a complete feature answer
    // with an empty payload, where the two bytes of "hex 0100" were too short.
    Script("VideoFront hex 01000000\n");
    auto bare = jobs::VideoFront("/any", 0, 20, 50, nullptr, nullptr, 0, settings_);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 1);
    EXPECT_EQ(bare->size, 0);
}

// An executor that cannot be started is not a job that failed on the file: every kind says so.
TEST_F(RunnerTest, ExecutorThatCannotStartFailsAtOnceWithItsOwnCode) {
    const std::string not_executable = support::FixtureDir() + "/not_executable_taskbay";
    support::RunShell("printf '#!/bin/sh\\nexit 0\\n' > '" + not_executable + "' && chmod 0644 '" + not_executable +
                      "'");
    // Three ways to be unstartable: a missing path, a file without execute permission and a
    // folder.
    for (const std::string& program :
         {support::FixtureDir() + "/no_such_taskbay", not_executable, support::FixtureDir()}) {
        SCOPED_TRACE(program);
        settings_.executor = program;
        Stopwatch watch;
        EXPECT_EQ(jobs::GetDuration("/any", nullptr, settings_), OSTREL_EXECUTOR_UNAVAILABLE);
        EXPECT_EQ(jobs::GetFiletype("/any", nullptr, settings_), OSTREL_EXECUTOR_UNAVAILABLE);
        EXPECT_EQ(jobs::GetArchiveEntryCount("/any", nullptr, settings_), OSTREL_EXECUTOR_UNAVAILABLE);
        EXPECT_EQ(jobs::DecompressArchive("1_2", "/b", "/a", nullptr, nullptr, settings_), OSTREL_EXECUTOR_UNAVAILABLE);
        // A flag already set outranks the missing executor: the same call that gave the executor's
        // code above now gives OSTREL_STOPPED.
        std::atomic<int32_t> stop{1};
        EXPECT_EQ(jobs::DecompressArchive("1_2", "/b", "/a", &stop, nullptr, settings_), OSTREL_STOPPED);
        // A feature result has no room for a code, so it is simply empty. The time-out of 600
        // ticks is 60 s, so waiting for it would fail the time check below.
        EXPECT_FALSE(jobs::AudioFront("/any", 0, 45, 600, nullptr, nullptr, 0, settings_));
        // Well below the first call's 5 s time-out, with room for a loaded machine.
        EXPECT_LT(watch.Ms(), 2500);
    }
}

TEST_F(RunnerTest, LookupPrefersTheVariableThenTheProgramsFolder) {
    // With no executor in the settings, each job looks the program up for itself.
    settings_.executor.clear();
    unsetenv(jobs::kTaskbayEnv);
    // Test programs are built beside Taskbay.
    EXPECT_EQ(jobs::FindTaskbay(), std::string(OSTREL_TASKBAY_PATH));
    setenv(jobs::kTaskbayEnv, "/nowhere/Taskbay", 1);
    EXPECT_EQ(jobs::FindTaskbay(), "/nowhere/Taskbay");
    // The variable is taken as it stands, even when nothing exists there; the job then reports the
    // executor as unavailable instead of falling back to the program's folder.
    EXPECT_EQ(jobs::GetDuration("/any", nullptr, settings_), OSTREL_EXECUTOR_UNAVAILABLE);
    setenv(jobs::kTaskbayEnv, support::StandInTaskbayPath().c_str(), 1);
    Script("GetDuration value 42\n");
    EXPECT_EQ(jobs::GetDuration("/any", nullptr, settings_), 42);
    unsetenv(jobs::kTaskbayEnv);
}

TEST_F(RunnerTest, HangingChildIsKilledAtItsTimeOut) {
    Script("* hang\n");
    // Named the way an installation names its executor.
    settings_.executor.clear();
    setenv(jobs::kTaskbayEnv, support::StandInTaskbayPath().c_str(), 1);
    // The baseline is taken once jobs of earlier tests have been reaped, or their late end would
    // upset the comparison below.
    const int children = jobtest::ChildProcessesOnceReaped(0);
    Stopwatch watch;
    EXPECT_EQ(jobs::RunIntJob(jobs::kModeGetDuration, jobs::EncodePathArgs("/x"), 3, nullptr, settings_), 0);
    const long ms = watch.Ms();
    // Three ticks of 100 ms: the child must get its full time before it is killed.
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 3000);  // and not at the kind's own 5 s
    // The shipped time-outs, shortened for every kind through the cap.
    settings_.tick_cap = 2;
    // The count and the duration are needed for a verdict: no result is not a 0.
    EXPECT_EQ(jobs::GetArchiveEntryCount("/x", nullptr, settings_), OSTREL_JOB_NO_RESULT);
    EXPECT_EQ(jobs::GetDuration("/x", nullptr, settings_), OSTREL_JOB_NO_RESULT);
    // For these two kinds a time-out reads as 0, unlike the two above.
    EXPECT_EQ(jobs::GetFiletype("/x", nullptr, settings_), 0);
    EXPECT_EQ(jobs::DecompressArchive("1_2", "/b", "/a", nullptr, nullptr, settings_), 0);
    // Sixty seconds are 600 ticks, which the cap cuts to 2, about 200 ms.
    EXPECT_FALSE(jobs::VideoFront("/x", 0, 20, jobs::FeatureTicks(60), nullptr, nullptr, 0, settings_));
    EXPECT_EQ(jobtest::ChildProcessesOnceReaped(children), children);
    unsetenv(jobs::kTaskbayEnv);
}

TEST_F(RunnerTest, AnswerThenHangIsTakenAndTheChildReaped) {
    Script("GetDuration value 12 then-hang\n");
    const int before = jobtest::ChildProcessesOnceReaped(0);
    Stopwatch watch;
    // The answer ends the wait, not the 60 s time-out.
    EXPECT_EQ(jobs::RunIntJob(jobs::kModeGetDuration, jobs::EncodePathArgs("/x"), 600, nullptr, settings_), 12);
    EXPECT_LT(watch.Ms(), 30000);
    // The child goes on hanging after its answer, so it is gone only if it was ended for it.
    EXPECT_EQ(jobtest::ChildProcessesOnceReaped(before), before);
}

TEST_F(RunnerTest, LateAnswerWithinTheTimeOutIsTaken) {
    // Delays far from the time-outs on both sides; the late child is killed, not waited for.
    Script("GetDuration delay 350 value 9\nGetFiletype delay 5000 value 9\n");
    // The answer comes after 350 ms, well inside 100 ticks, which are 10 s.
    EXPECT_EQ(jobs::RunIntJob(jobs::kModeGetDuration, jobs::EncodePathArgs("/x"), 100, nullptr, settings_), 9);
    Stopwatch watch;
    EXPECT_EQ(jobs::RunIntJob(jobs::kModeGetFiletype, jobs::EncodePathArgs("/x"), 2, nullptr, settings_), 0);
    // Two ticks are 200 ms; staying under 4 s shows that nobody waited for the answer due after 5
    // s.
    EXPECT_LT(watch.Ms(), 4000);
}

TEST_F(RunnerTest, StopFlagEndsADecompressWithinOneTick) {
    Script("DecompressArchive hang\nGetDuration hang\n");
    std::atomic<int32_t> stop{0};
    std::atomic<long> stopped_at{0};
    Stopwatch watch;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // Stored before the flag is raised, so the time is there to read once the job has returned
        // because of the flag.
        stopped_at = watch.Ms();
        stop = 1;
    });
    const int32_t result = jobs::DecompressArchive("1_2", "/b", "/a", &stop, nullptr, settings_);
    const long waited = watch.Ms() - stopped_at;
    stopper.join();
    EXPECT_EQ(result, OSTREL_STOPPED);
    EXPECT_LE(waited, 100 + 1000);  // one tick, and slack for a loaded machine; the time-out is 300 s
    // Other kinds give their no-result value when stopped; the caller sees the flag.
    EXPECT_EQ(jobs::GetDuration("/x", &stop, settings_), OSTREL_JOB_NO_RESULT);
}

TEST_F(RunnerTest, StopFlagWinsOverAFinishedDecompress) {
    Script("DecompressArchive value 3\n");
    // Raised before the job starts, so the scripted 3 must not be returned even though the child
    // could give it.
    std::atomic<int32_t> stop{1};
    EXPECT_EQ(jobs::DecompressArchive("1_2", "/b", "/a", &stop, nullptr, settings_), OSTREL_STOPPED);
}

TEST_F(RunnerTest, ConcurrentJobsKeepTheirOwnResults) {
    Script("GetDuration value 111\nGetFiletype value 2\nGetArchiveEntryCount delay 30 value 5\n");
    // Mismatches from three threads are added up here and checked once after they have joined.
    std::atomic<int> wrong{0};
    auto run = [&](int kind) {
        for (int i = 0; i < 8; ++i) {
            if (kind == 0 && jobs::GetDuration("/x", nullptr, settings_) != 111) ++wrong;
            if (kind == 1 && jobs::GetFiletype("/x", nullptr, settings_) != 2) ++wrong;
            if (kind == 2 && jobs::GetArchiveEntryCount("/x", nullptr, settings_) != 5) ++wrong;
        }
    };
    // Each thread has a kind with an answer of its own, 111, 2 or 5, so a result handed to the
    // wrong caller is counted. The 30 ms delay of the third kind keeps its jobs open while others
    // run.
    std::thread a(run, 0), b(run, 1), c(run, 2);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RunnerTest, FiftyJobsLeaveNoDescriptorOrChild) {
    Script(
        "GetDuration value 1\nGetFiletype crash\nGetArchiveEntryCount hang\nVideoFront exit\n"
        "AudioFront value 1 then-hang\n");
    jobs::GetDuration("/x", nullptr, settings_);  // warm up whatever the C library opens once
    const int fds = jobtest::OpenDescriptors();
    const int children = jobtest::ChildProcessesOnceReaped(0);
    // Ten rounds of five jobs, each round with an answer, a crash, a time-out, an exit without
    // answer and an answer followed by a hang. A leak in one of these paths would add up to ten.
    for (int i = 0; i < 10; ++i) {
        jobs::GetDuration("/x", nullptr, settings_);
        jobs::GetFiletype("/x", nullptr, settings_);
        // The scripted hang has to run into its time-out, so one tick keeps each round short.
        jobs::RunIntJob(jobs::kModeGetArchiveEntryCount, jobs::EncodePathArgs("/x"), 1, nullptr, settings_);
        jobs::VideoFront("/x", 0, 20, 5, nullptr, nullptr, 0, settings_);
        jobs::AudioFront("/x", 0, 45, 5, nullptr, nullptr, 0, settings_);
    }
    EXPECT_EQ(jobtest::OpenDescriptors(), fds);
    EXPECT_EQ(jobtest::ChildProcessesOnceReaped(children), children);
}

TEST(UniqueName, ProcessAndThreadIds) {
    std::string name;
    EXPECT_EQ(jobs::MakeUniqueName(&name), 0);
    EXPECT_EQ(name, std::to_string(getpid()) + "_" + std::to_string(gettid()));
    std::string other;
    // Joined at once, so the name is written before it is read. The calling thread is still alive,
    // so the new one cannot share its id and the names must differ.
    std::thread([&] { other = jobs::MakeUniqueName(); }).join();
    EXPECT_NE(other, name);
    EXPECT_EQ(other.substr(0, other.find('_')), std::to_string(getpid()));
}

// The environment as the settings read it: only "0" turns the job server off, and an unpack limit
// that is not a plain decimal number is the default.
TEST(JobSettings, ReadFromTheEnvironmentWhenAsked) {
    // The last row holds the near misses: "00" is not exactly "0" and leaves the server on, while
    // a limit of "0" is a valid number and is kept as 0, not replaced by the default.
    struct Row {
        const char* server;  // null: unset
        const char* limit;
        bool job_server;
        uint64_t max_unpack_bytes;
    } rows[] = {
        {nullptr, nullptr, true, limits::kDefaultMaxUnpackBytes},
        {"0", "1048576", false, 1048576},
        {"1", "12x", true, limits::kDefaultMaxUnpackBytes},
        {"", "-5", true, limits::kDefaultMaxUnpackBytes},
        {"00", "0", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.server ? row.server : "unset") + " / " + (row.limit ? row.limit : "unset"));
        // Every row sets or unsets both variables, so nothing carries over from the row before.
        row.server ? setenv(jobs::kJobServerEnv, row.server, 1) : unsetenv(jobs::kJobServerEnv);
        row.limit ? setenv(jobs::kMaxUnpackBytesEnv, row.limit, 1) : unsetenv(jobs::kMaxUnpackBytesEnv);
        const jobs::JobSettings settings = jobs::JobSettingsFromEnvironment();
        EXPECT_EQ(settings.job_server, row.job_server);
        EXPECT_EQ(settings.max_unpack_bytes, row.max_unpack_bytes);
        EXPECT_EQ(settings.executor, "");  // left to the lookup as each job starts
        EXPECT_EQ(settings.tick_cap, 0);
    }
    unsetenv(jobs::kJobServerEnv);
    unsetenv(jobs::kMaxUnpackBytesEnv);
}

}  // namespace

TEST(JobKinds, FeatureTicksSaturateForTheLargestTimeOut) {
    // Ten ticks per second: 214748364 s give 2147483640, just 7 below INT32_MAX. One second more
    // would be 2147483650, which does not fit in 32 bits, so the result stays at the maximum
    // instead of wrapping to a negative time-out.
    EXPECT_EQ(jobs::FeatureTicks(214748364), 2147483640);
    EXPECT_EQ(jobs::FeatureTicks(214748365), INT32_MAX);
    EXPECT_EQ(jobs::FeatureTicks(INT32_MAX), INT32_MAX);
}
