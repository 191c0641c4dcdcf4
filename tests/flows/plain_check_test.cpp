// The plain-file check through the upload and download exports: small files, file types and
// enabled servers, key registration, hash and feature requests, the stop request.
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_state.h"
#include "api/handle.h"
#include "tests/flows/flows_env.h"

using flows::Handshaken;
using flows::Servers;
using flows::StandIn;
using support::Script;

namespace {

// Answers for a plain file, with no archive entries. Tests put their GetFiletype line in front.
// One line can serve several runs: the single VideoFront line answers both video windows of a
// check.
const char kFeatureJobs[] =
    "GetArchiveEntryCount value 0\n"
    "GetDuration value 100\n"
    "VideoFront feature 1 100\n"
    "AudioFront feature 1 60\n";

// Keeps the order of arrival, so one comparison finds missing, extra and swapped requests. In
// these tests 4 registers the key, 2 carries the hashes, 3 the features, and 7 closes a download
// check.
std::vector<int32_t> Commands(const std::vector<support::RecordedRequest>& requests) {
    std::vector<int32_t> out;
    for (const auto& r : requests) out.push_back(r.command);
    return out;
}

// Waits until the stand-in has started `n` runs of `mode`.
bool WaitRuns(const StandIn& jobs, const std::string& mode, size_t n) {
    // Gives up after 1000 polls of 10 ms, so about ten seconds or a little more, and returns false
    // instead of blocking the test for good.
    for (int i = 0; i < 1000; ++i) {
        if (jobs.Runs(mode).size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The API type is process-wide and some tests connect with another one, so it is put back to 3
// both before and after each test.
class PlainCheck : public ::testing::Test {
protected:
    void SetUp() override {
        flows::InitOnce();
        api::SetApiType(3);
    }
    void TearDown() override { api::SetApiType(3); }
};

TEST_F(PlainCheck, UploadOfAVideoFileRegistersHashesThenFingerprints) {
    const std::string file = flows::WriteFile("clip.mp4", 40000);
    StandIn jobs(std::string("GetFiletype value 1\n") + kFeatureJobs);
    // The replies drive the check through all three steps: 0 accepts the key, 200 leaves the file
    // undecided after the hashes, and 310 settles it by features. The text of the last reply holds
    // the id 12345 in front of the tab.
    Servers s(Handshaken().ReadRequest().Respond(0).ReadRequest().Respond(200).ReadRequest().Respond(310, "12345\t3"),
              nullptr);
    auto report = flows::MakeReport();
    // Taken after the connection is made, so the log text compared below starts with the check
    // itself.
    const size_t mark = flows::LogSize();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "key7", file.c_str(), "title", "http://u", report.get(), 1), 0);
    ASSERT_EQ(report->count, 1);
    EXPECT_EQ(flows::Entry(report, 0).code, 1);
    EXPECT_EQ(flows::Entry(report, 0).id, 12345);
    EXPECT_EQ(report->filesize, 40000u);
    EXPECT_EQ(std::string(report->united_hash).size(), 32u);
    EXPECT_EQ(s.api()->selector, 1);
    std::vector<std::string> modes;
    for (const auto& run : jobs.Runs()) modes.push_back(run.mode);
    // The archive probe comes before the type job, and the duration is asked for only once the
    // hashes have settled nothing. The video windows all run before the audio windows.
    EXPECT_EQ(modes, (std::vector<std::string>{"GetArchiveEntryCount", "GetFiletype", "GetDuration", "VideoFront",
                                               "VideoFront", "AudioFront", "AudioFront"}));

    const auto requests = s.VideoRequests();
    ASSERT_EQ(Commands(requests), (std::vector<int32_t>{4, 2, 3}));
    EXPECT_EQ(requests[0].payload, flows::TextField("key7") + flows::TextField("title") + flows::TextField("http://u"));
    EXPECT_EQ(requests[1].payload, flows::TextField("key7") + flows::IdentityOf(file));
    EXPECT_EQ(requests[1].server_kind, 1);
    EXPECT_EQ(flows::ParseFeature(requests[2].payload, true).key, "key7");

    const std::string log = flows::LogSince(mark);
    for (const char* line : {"[OstrelAPIUploadCheck] acquire check mutex", "[OstrelAPIUploadCheck] get check mutex",
                             "[UploadCheckInCriticalSEction] archiveCount = 0", "[CheckFull] isSmallFile : 0",
                             "[CheckFull] File Type : 1", "[OstrelAPIUploadCheck] release check mutex"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // Compares positions in the log to prove the order. The loop above has already shown that both
    // right-hand lines exist; a missing left-hand line gives npos, the largest position, and fails
    // too.
    EXPECT_LT(log.find("get check mutex"), log.find("archiveCount"));
    EXPECT_LT(log.find("[CheckByFeature] return code"), log.find("release check mutex"));
}

// Rows of the file-type routing: what the check writes, returns and sends, with and without a key.
TEST_F(PlainCheck, RoutingByFileType) {
    struct Row {
        const char* name;
        size_t size;
        int32_t type;
        int32_t apitype;
        bool key;
        int32_t rc, code, last_error;
        std::vector<int32_t> video, audio;  // commands each server receives
    } rows[] = {
        {"small", 10239, 1, 3, true, 0, 5, 1, {}, {}},
        {"small without key", 10239, 1, 3, false, 0, 5, 1, {}, {}},
        {"at the limit, no media", 10240, 0, 3, true, 0, 5, 0, {}, {}},
        {"no media without key", 10240, 0, 3, false, 0, 5, 3, {}, {}},
        {"negative type", 20000, -5, 3, false, 0, 5, 3, {}, {}},
        {"cannot open", 20000, -2, 3, true, OSTREL_CANNOT_READ, 0, 0, {}, {}},
        {"cannot open without key", 20000, -2, 3, false, OSTREL_CANNOT_READ, 0, 2, {}, {}},
        {"video with video checks off", 20000, 1, 2, true, 0, 3, 0, {}, {}},
        {"audio with audio checks off", 20000, 2, 1, true, 0, 4, 0, {}, {}},
        {"audio only", 20000, 2, 3, true, 0, 4, 0, {}, {4, 2, 3}},
        {"audio only, type 4", 20000, 4, 3, false, 0, 4, 0, {}, {2, 3}},
        {"video without key", 20000, 1, 3, false, 0, 3, 0, {2, 3}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = flows::WriteFile("f.bin", row.size);
        StandIn jobs("GetFiletype value " + std::to_string(row.type) + "\n" + kFeatureJobs);
        Script video = Handshaken(), audio = Handshaken();
        for (int32_t c : row.video) video.ReadRequest().Respond(c == 3 ? 320 : (c == 2 ? 200 : 0));
        for (int32_t c : row.audio) audio.ReadRequest().Respond(c == 3 ? 10320 : (c == 2 ? 10200 : 0));
        Servers s(video, row.apitype == 1 ? nullptr : &audio, row.apitype);
        s.api()->last_error = 77;
        auto report = flows::MakeReport();
        EXPECT_EQ(
            OstrelAPIUploadCheck(s.api(), row.key ? "k" : nullptr, file.c_str(), nullptr, nullptr, report.get(), 1),
            row.rc);
        ASSERT_EQ(report->count, 1);
        EXPECT_EQ(flows::Entry(report, 0).code, row.code);
        EXPECT_EQ(s.api()->last_error, row.last_error);
        // A small file runs no job after the archive probe.
        if (row.size < 10240) {
            EXPECT_EQ(jobs.Runs().size(), 1u);
        }
        if (row.rc == 0) {
            EXPECT_EQ(report->filesize, row.size);
        }
        s.Finish();
        EXPECT_EQ(Commands(s.VideoRequests()), row.video);
        EXPECT_EQ(Commands(s.AudioRequests()), row.audio);
        if (row.video.empty()) {
            EXPECT_EQ(s.VideoBytes(), "");
        }
        if (row.audio.empty()) {
            EXPECT_EQ(s.AudioBytes(), "");
        }
        for (const auto& r : s.AudioRequests()) {
            if (r.command != 4) {
                EXPECT_EQ(r.server_kind, 2);
            }
            if (!row.key) {
                EXPECT_EQ(flows::Le32At(r.payload, 0), 0);  // the empty key
            }
        }
    }
}

TEST_F(PlainCheck, TypesAboveFourKeepTheSelector) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    StandIn jobs(std::string("GetFiletype value 7\n") + kFeatureJobs);
    Servers s(Handshaken().ReadRequest().Respond(200).ReadRequest().Respond(320), nullptr);
    // Type 7 picks no server of its own, so the selector set here decides: with 1, the hash and
    // feature requests both arrive at the video server.
    s.api()->selector = 1;
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), nullptr, file.c_str(), nullptr, nullptr, report.get(), 1), 0);
    EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{2, 3}));
    // Not a video file: no video block length in the request.
    EXPECT_TRUE(flows::ParseFeature(s.VideoRequests()[1].payload, false).ok);
}

TEST_F(PlainCheck, HashesThatSettleTheFileEndTheCheck) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    StandIn jobs(std::string("GetFiletype value 1\n") + kFeatureJobs);
    // 210 settles the file by its hashes, and the text "5\t6" carries the set 6 behind the tab.
    // The script holds no third request, and the missing GetDuration run below shows that feature
    // extraction never began.
    Servers s(Handshaken().ReadRequest().Respond(0).ReadRequest().Respond(210, "5\t6"), nullptr);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", file.c_str(), nullptr, nullptr, report.get(), 1), 0);
    EXPECT_EQ(flows::Entry(report, 0).code, 1);
    EXPECT_EQ(flows::Entry(report, 0).set, 6);
    EXPECT_TRUE(jobs.Runs("GetDuration").empty());
}

TEST_F(PlainCheck, FailuresOfRequestsAreReturned) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    StandIn jobs(std::string("GetFiletype value 1\n") + kFeatureJobs);
    {
        // The server's negative reply becomes the return value unchanged. With a key the first
        // request is the registration, so the check ends before any hashes are sent.
        Servers s(Handshaken().ReadRequest().Respond(-9), nullptr);  // key registration refused
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", file.c_str(), nullptr, nullptr, report.get(), 1), -9);
    }
    {
        Servers s(Handshaken().ReadRequest().Respond(-4, "no"), nullptr);  // hash check error
        // Without a key the hash request comes first, so this one reply is enough to reach the
        // hash failure.
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIUploadCheck(s.api(), nullptr, file.c_str(), nullptr, nullptr, report.get(), 1), -4);
    }
}

TEST_F(PlainCheck, StopDuringTheFileTypeJob) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    for (bool key : {false, true}) {
        SCOPED_TRACE(key);
        StandIn jobs("GetArchiveEntryCount value 0\nGetFiletype hang\n");
        Servers s(Handshaken(), nullptr);
        auto report = flows::MakeReport();
        int32_t rc = 1;
        std::thread check([&] {
            rc = OstrelAPIUploadCheck(s.api(), key ? "k" : nullptr, file.c_str(), nullptr, nullptr, report.get(), 1);
        });
        EXPECT_TRUE(WaitRuns(jobs, "GetFiletype", 1));
        EXPECT_EQ(OstrelAPIStopUploadCheck(s.api()), 0);
        check.join();
        // Without a key the stop is seen after the job; with one the stopped job reads as type 0.
        EXPECT_EQ(rc, key ? 0 : OSTREL_STOPPED);
        EXPECT_EQ(flows::Entry(report, 0).code, key ? 5 : 0);
        s.Finish();
        EXPECT_EQ(s.VideoBytes(), "");
    }
}

// The stop call waits for the running check; the check returns -303 and sends nothing more.
TEST_F(PlainCheck, StopDuringTheSecondAudioWindow) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    StandIn jobs(
        "GetArchiveEntryCount value 0\nGetFiletype value 1\nGetDuration value 100\n"
        "VideoFront feature 1 100\nAudioFront feature 1 60\nAudioFront hang\n");
    Servers s(Handshaken().ReadRequest().Respond(200), nullptr);
    auto report = flows::MakeReport();
    int32_t rc = 1;
    std::thread check(
        [&] { rc = OstrelAPIUploadCheck(s.api(), nullptr, file.c_str(), nullptr, nullptr, report.get(), 1); });
    EXPECT_TRUE(WaitRuns(jobs, "AudioFront", 2));
    const size_t mark = flows::LogSize();
    EXPECT_EQ(OstrelAPIStopUploadCheck(s.api()), 0);
    // The stop returned only after the check had ended: the check's last window was already
    // logged.
    const std::string log = flows::LogSince(mark);
    check.join();
    EXPECT_EQ(rc, OSTREL_STOPPED);
    EXPECT_NE(log.find("[OstrelAPIUploadCheck] stop upload check"), std::string::npos);
    EXPECT_NE(log.find("[CheckByFeature] audio Feature Extract End : count=2"), std::string::npos);
    EXPECT_NE(log.find("[OstrelAPIUploadCheck] release check mutex"), std::string::npos);
    s.Finish();
    EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{2}));
    EXPECT_EQ(s.VideoBytes().size(), 20 + 4 + 56u);  // the hash request only

    // The next check clears the flag again.
    StandIn small("GetArchiveEntryCount value 0\n");
    const std::string tiny = flows::WriteFile("t.bin", 100);
    Servers s2(Handshaken(), nullptr);
    s2.api()->stop = 1;
    EXPECT_EQ(OstrelAPIUploadCheck(s2.api(), nullptr, tiny.c_str(), nullptr, nullptr, report.get(), 1), 0);
    EXPECT_EQ(flows::Entry(report, 0).code, 5);
}

// A stop during the video windows is seen after the video loop: no audio window runs.
TEST_F(PlainCheck, StopDuringAVideoWindowSkipsTheAudioWindows) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    StandIn jobs(
        "GetArchiveEntryCount value 0\nGetFiletype value 1\nGetDuration value 100\n"
        "VideoFront hang\nAudioFront feature 1 60\n");
    Servers s(Handshaken().ReadRequest().Respond(200), nullptr);
    auto report = flows::MakeReport();
    int32_t rc = 1;
    std::thread check(
        [&] { rc = OstrelAPIUploadCheck(s.api(), nullptr, file.c_str(), nullptr, nullptr, report.get(), 1); });
    EXPECT_TRUE(WaitRuns(jobs, "VideoFront", 1));
    EXPECT_EQ(OstrelAPIStopUploadCheck(s.api()), 0);
    check.join();
    EXPECT_EQ(rc, OSTREL_STOPPED);
    EXPECT_TRUE(jobs.Runs("AudioFront").empty());
    s.Finish();
    EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{2}));
}

// A path whose size cannot be read is not small; the report then gets the size -402.
TEST_F(PlainCheck, UnreadableSizeIsNotSmallAndEndsAsSizeMinus402) {
    const std::string folder = flows::MakeTempDir();
    StandIn jobs("GetArchiveEntryCount value 0\nGetFiletype value 0\n");
    Servers s(Handshaken(), nullptr);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), nullptr, folder.c_str(), nullptr, nullptr, report.get(), 1),
              OSTREL_CANNOT_READ);
    EXPECT_EQ(jobs.Runs("GetFiletype").size(), 1u);
    ASSERT_EQ(report->count, 1);
    EXPECT_EQ(flows::Entry(report, 0).code, 5);
    EXPECT_EQ(s.api()->last_error, 3);
    EXPECT_EQ(static_cast<int64_t>(report->filesize), OSTREL_SIZE_UNREADABLE);
}

TEST_F(PlainCheck, DownloadCheckStopsAfterTheHashesAndLogs) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    StandIn jobs(std::string("GetFiletype value 1\n") + kFeatureJobs);
    {
        // An upload check would go on to the features after 200. The download check instead ends
        // with code 7 and sends command 7, which carries only the key.
        Servers s(Handshaken().ReadRequest().Respond(0).ReadRequest().Respond(200).ReadRequest().Respond(0), nullptr);
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIDownloadCheck(s.api(), "dk", file.c_str(), "t", "u", report.get()), 0);
        ASSERT_EQ(report->count, 1);
        EXPECT_EQ(flows::Entry(report, 0).code, 7);
        EXPECT_EQ(report->filesize, 20000u);
        EXPECT_EQ(std::string(report->united_hash).size(), 32u);
        const auto requests = s.VideoRequests();
        ASSERT_EQ(Commands(requests), (std::vector<int32_t>{4, 2, 7}));
        EXPECT_EQ(requests[2].payload, flows::TextField("dk"));
        EXPECT_TRUE(jobs.Runs("GetDuration").empty());
        EXPECT_TRUE(jobs.Runs("GetArchiveEntryCount").empty());
    }
    {
        // The hashes settle the file with 220, but the closing request fails. Its -3 becomes the
        // return value, while the entry keeps the code 3 found before.
        Servers s(Handshaken().ReadRequest().Respond(220).ReadRequest().Respond(-3, "log full"), nullptr);
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIDownloadCheck(s.api(), nullptr, file.c_str(), nullptr, nullptr, report.get()), -3);
        EXPECT_EQ(flows::Entry(report, 0).code, 3);
        EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{2, 7}));
        // Without a key the closing request is still sent, with an empty text field of four zero
        // bytes.
        EXPECT_EQ(s.VideoRequests()[1].payload, flows::TextField(""));
    }
}

// A stop asked for while no check runs is forgotten by the next check, a download check too.
TEST_F(PlainCheck, IdleStopIsForgottenByTheDownloadCheck) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    StandIn jobs("GetFiletype value 1\n");
    // Both rounds use one connection, so the script holds two pairs of replies: 220 for the hashes
    // and 0 for the closing request.
    Servers s(Handshaken()
                  .ReadRequest()
                  .Respond(220)
                  .ReadRequest()
                  .Respond(0)
                  .ReadRequest()
                  .Respond(220)
                  .ReadRequest()
                  .Respond(0),
              nullptr);
    for (int round = 0; round < 2; ++round) {
        // Returns 0 although no check is running. The second round repeats this on a handle that
        // has already been used for a check.
        EXPECT_EQ(OstrelAPIStopUploadCheck(s.api()), 0);
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIDownloadCheck(s.api(), nullptr, file.c_str(), nullptr, nullptr, report.get()), 0) << round;
        EXPECT_EQ(flows::Entry(report, 0).code, 3);
    }
}

// Without an executor nothing about a file is known: no verdict, a code of its own.
TEST_F(PlainCheck, ExecutorThatCannotStartGivesNoVerdict) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    setenv("OSTREL_TASKBAY", (flows::BaseDir() + "/no_such_taskbay").c_str(), 1);
    Servers s(Handshaken(), nullptr);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", file.c_str(), nullptr, nullptr, report.get(), 1),
              OSTREL_EXECUTOR_UNAVAILABLE);
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), nullptr, file.c_str(), nullptr, nullptr, report.get(), 0),
              OSTREL_EXECUTOR_UNAVAILABLE);
    EXPECT_EQ(OstrelAPIDownloadCheck(s.api(), "k", file.c_str(), nullptr, nullptr, report.get()),
              OSTREL_EXECUTOR_UNAVAILABLE);
    unsetenv("OSTREL_TASKBAY");
    s.Finish();
    EXPECT_EQ(s.VideoBytes(), "");
}

TEST_F(PlainCheck, ArgumentsAndConnectionsAreChecked) {
    const std::string file = flows::WriteFile("f.bin", 20000);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(nullptr, "k", file.c_str(), nullptr, nullptr, report.get(), 1), OSTREL_NULL_HANDLE);
    EXPECT_EQ(OstrelAPIDownloadCheck(nullptr, "k", file.c_str(), nullptr, nullptr, report.get()), OSTREL_NULL_HANDLE);
    OstrelAPI* dead = OstrelAPINew();
    OstrelAPIDelete(dead);
    EXPECT_EQ(OstrelAPIUploadCheck(dead, "k", file.c_str(), nullptr, nullptr, report.get(), 1), OSTREL_DEAD_HANDLE);
    {
        Servers s(Handshaken(), nullptr, 1);  // video only, but both servers enabled
        api::SetApiType(3);
        EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", file.c_str(), nullptr, nullptr, report.get(), 1),
                  OSTREL_NOT_CONNECTED);
        EXPECT_EQ(OstrelAPIDownloadCheck(s.api(), "k", file.c_str(), nullptr, nullptr, report.get()),
                  OSTREL_NOT_CONNECTED);
    }
    Servers s(Handshaken(), nullptr);
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", nullptr, nullptr, nullptr, report.get(), 1), OSTREL_MISSING_ARGUMENT);
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", file.c_str(), nullptr, nullptr, nullptr, 1), OSTREL_MISSING_ARGUMENT);
    EXPECT_EQ(OstrelAPIDownloadCheck(s.api(), "k", nullptr, nullptr, nullptr, report.get()), OSTREL_MISSING_ARGUMENT);
    EXPECT_EQ(report->count, 0);
    s.Finish();
    EXPECT_EQ(s.VideoBytes(), "");
}

}  // namespace
