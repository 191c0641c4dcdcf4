// The feature check through OstrelAPICheckByFeature: windows, jobs and their failures, the
// request bytes, the verdict rules and the log lines, with the stand-in executor.
#include <gtest/gtest.h>

#include "api/answer.h"
#include "api/api_state.h"
#include "api/feature_check.h"
#include "api/handle.h"
#include "tests/flows/flows_env.h"
#include "jobs/jobs.h"

using flows::Handshaken;
using flows::Servers;
using flows::StandIn;
using support::Script;

namespace {

const char kFronts[] =
    "VideoFront feature 1 100\n"
    "AudioFront feature 1 60\n";

class FeatureCheck : public ::testing::Test {
protected:
    void SetUp() override {
        flows::InitOnce();
        api::SetApiType(3);
        file_ = flows::WriteFile("media.bin", 30000);
    }
    void TearDown() override {
        api::SetApiType(3);
        OstrelAPISetEnv(nullptr, 60);
    }
    std::string file_;
};

TEST_F(FeatureCheck, SendsIdentityDurationAndBothBlocks) {
    StandIn jobs(std::string("GetDuration value 600\n") + kFronts);
    Servers s(Handshaken().ReadRequest().Respond(310, "12345\t3"), nullptr);
    s.api()->selector = 1;  // the connect left the audio side selected
    OstrelResult r{};
    const size_t mark = flows::LogSize();
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "key1", file_.c_str(), 1, &r), 1);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.id, 12345);
    EXPECT_EQ(r.set, 3);

    const auto requests = s.VideoRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].protocol, 1);
    EXPECT_EQ(requests[0].ospid, flows::kOspid);
    EXPECT_EQ(requests[0].command, 3);
    EXPECT_EQ(requests[0].server_kind, 1);
    const auto f = flows::ParseFeature(requests[0].payload, true);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.key, "key1");
    EXPECT_EQ(f.hash1 + f.hash2, flows::IdentityOf(file_).substr(0, 48));
    EXPECT_EQ(f.filesize, 30000u);
    EXPECT_EQ(f.duration, 600);
    ASSERT_EQ(f.video.size(), 2u);
    ASSERT_EQ(f.audio.size(), 2u);
    EXPECT_EQ(f.video[1].size(), 100u);
    EXPECT_EQ(static_cast<uint8_t>(f.video[1][99]), 99);  // fingerprints go unchanged
    EXPECT_EQ(f.audio[0].size(), 60u);
    const uint32_t v = 2 * (4 + 100), a = 2 * (4 + 60);
    EXPECT_EQ(static_cast<uint32_t>(requests[0].length), 72 + 4 + v + a);

    const std::string log = flows::LogSince(mark);
    EXPECT_NE(log.find("[CheckByFeature] start - key=key1, filepath=" + file_), std::string::npos);
    EXPECT_NE(log.find("[CheckByFeature] duration = 600"), std::string::npos);
    EXPECT_NE(log.find("[CheckByFeature] video Feature Extract Start : count=2, start=450, end=470"),
              std::string::npos);
    EXPECT_NE(log.find("[CheckByFeature] video Feature Extract End : count=2, ret=1, return size=100"),
              std::string::npos);
    EXPECT_NE(log.find("[CheckByFeature] audio Feature Extract Start : count=1, start=180, end=225 \n"),
              std::string::npos);
    EXPECT_NE(log.find("[CheckByFeature] received video feature size=208"), std::string::npos);
    EXPECT_NE(log.find("[CheckByFeature] received audio feature size=128"), std::string::npos);
    EXPECT_NE(log.find("[CheckByFeature] return code = 310"), std::string::npos);
    EXPECT_NE(log.find("INFO  - [CheckByFeature] response time = "), std::string::npos);
}

// Every row of the verdict rules, on the connection the selector names.
TEST_F(FeatureCheck, VerdictRules) {
    constexpr int32_t kMatch = api::kFeatureMatch, kPass = api::kFeaturePass, kPassOther = api::kFeaturePassOther;
    constexpr int32_t kAudio = api::kAudioCodeBase;
    struct Row {
        int32_t selector, rc;
        const char* message;
        int32_t result, code;
        bool timed;  // the response-time line is written
    } rows[] = {
        {1, kMatch, "7\t2", 1, OSTREL_VERDICT_VIDEO_MATCH, true},
        {1, kPass, "", 1, OSTREL_VERDICT_VIDEO_PASS, true},
        {1, kPassOther, "", 1, OSTREL_VERDICT_VIDEO_PASS, true},
        {2, kAudio + kMatch, "A1\t2", 1, OSTREL_VERDICT_AUDIO_MATCH, true},
        {2, kAudio + kPass, "", 1, OSTREL_VERDICT_AUDIO_PASS, true},
        {2, kAudio + kPassOther, "", 1, OSTREL_VERDICT_AUDIO_PASS, true},
        {2, kPass, "A9\t4", 1, 0, true},  // the parser cleared the record; a video code means nothing here
        {1, kAudio + kMatch, "", 1, 99, true},
        {1, 999, "", 1, 99, true},
        {1, api::kFeatureNotJudged, "not now", 1, OSTREL_VERDICT_VIDEO_PASS, false},
        {2, api::kFeatureNotJudged, "not now", 1, OSTREL_VERDICT_AUDIO_PASS, false},
        {1, -7, "broken", -7, 99, false},
        {1, -7, "", 1, 99, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.selector << " " << row.rc << " '" << row.message << "'");
        StandIn jobs(std::string("GetDuration value 100\n") + kFronts);
        const Script answer = Handshaken().ReadRequest().Respond(row.rc, row.message);
        Servers s(row.selector == 1 ? answer : Handshaken(), row.selector == 2 ? &answer : nullptr);
        s.api()->selector = row.selector;
        OstrelResult r{};
        r.code = 99;
        const size_t mark = flows::LogSize();
        EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "", file_.c_str(), 1, &r), row.result);
        EXPECT_EQ(r.code, row.code);
        const std::string log = flows::LogSince(mark);
        EXPECT_EQ(log.find("response time") != std::string::npos, row.timed);
        if (row.rc < 0 && row.message[0] != '\0') {
            EXPECT_NE(log.find(std::string("ERROR - [CheckByFeature] error msg = ") + row.message), std::string::npos);
        }
        const auto requests = row.selector == 1 ? s.VideoRequests() : s.AudioRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].server_kind, row.selector);
        if (row.code == 2) {
            EXPECT_STREQ(r.audio_id, "A1");
        }
    }
}

TEST_F(FeatureCheck, WindowPlanBoundaries) {
    struct Row {
        int32_t d;
        bool sent;
        int32_t v0, v1, a0, a1;
    } rows[] = {
        {19, false, 0, 0, 0, 0},      {20, true, 0, 5, 0, 5},          {82800, true, 300, 21000, 180, 20880},
        {82801, false, 0, 0, 0, 0},   {224, true, 0, 56, 0, 56},       {225, true, 0, 56, 180, 236},
        {319, true, 0, 79, 180, 259}, {320, true, 300, 380, 180, 260}, {-5, false, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.d);
        StandIn jobs("GetDuration value " + std::to_string(row.d) + "\n" + kFronts);
        Servers s(row.sent ? Handshaken().ReadRequest().Respond(320) : Handshaken(), nullptr);
        s.api()->selector = 1;  // the connect left the audio side selected
        OstrelResult r{};
        const size_t mark = flows::LogSize();
        EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, &r), 1);
        EXPECT_EQ(r.code, 3);
        const auto video = jobs.Runs("VideoFront");
        const auto audio = jobs.Runs("AudioFront");
        if (!row.sent) {
            EXPECT_EQ(jobs.Runs().size(), 1u);  // GetDuration only
            EXPECT_NE(flows::LogSince(mark).find("ERROR - [CheckByFeature] duration error"), std::string::npos);
            s.Finish();
            EXPECT_EQ(s.VideoBytes(), "");
            continue;
        }
        ASSERT_EQ(video.size(), 2u);
        ASSERT_EQ(audio.size(), 2u);
        EXPECT_EQ(video[0].path, file_);
        EXPECT_EQ(video[0].start, row.v0);
        EXPECT_EQ(video[1].start, row.v1);
        EXPECT_EQ(video[0].length, 20);
        EXPECT_EQ(audio[0].start, row.a0);
        EXPECT_EQ(audio[1].start, row.a1);
        EXPECT_EQ(audio[1].length, 45);
        ASSERT_EQ(s.VideoRequests().size(), 1u);
        EXPECT_EQ(flows::ParseFeature(s.VideoRequests()[0].payload, true).duration, row.d);
    }
}

// A duration job without a result says nothing about the file's length: no "passes", no request.
// A duration of 0 (the file really has none) and one under 20 s still pass unasked.
TEST_F(FeatureCheck, DurationJobWithoutResultFailsTheCheck) {
    struct Row {
        const char* script;
        int32_t rc, code;
    } rows[] = {
        {"GetDuration crash\n", OSTREL_JOB_NO_RESULT, 0},
        {"GetDuration hang\n", OSTREL_JOB_NO_RESULT, 0},
        {"GetDuration value 0\n", 1, 3},
        {"GetDuration value 19\n", 1, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        StandIn jobs(row.script);
        Servers s(Handshaken(), nullptr);
        s.api()->settings.jobs.tick_cap = 3;
        s.api()->selector = 1;  // the connect left the audio side selected
        OstrelResult r{};
        EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, &r), row.rc);
        EXPECT_EQ(r.code, row.code);
        EXPECT_TRUE(jobs.Runs("VideoFront").empty());
        s.Finish();
        EXPECT_EQ(s.VideoBytes(), "");
    }
}

TEST_F(FeatureCheck, AudioOnlyFileWithEmptyKeyHasNoVideoLengthField) {
    StandIn jobs(std::string("GetDuration value 100\n") + kFronts);
    const Script answer = Handshaken().ReadRequest().Respond(10320);
    Servers s(Handshaken(), &answer);
    s.api()->selector = 2;
    OstrelResult r{};
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "", file_.c_str(), 2, &r), 1);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(jobs.Runs("VideoFront").size(), 2u);  // the video windows still run
    const auto requests = s.AudioRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].server_kind, 2);
    const uint32_t a = 2 * (4 + 60);
    EXPECT_EQ(static_cast<uint32_t>(requests[0].length), 68 + a);
    EXPECT_EQ(flows::Le32At(requests[0].payload, 0), 0);  // empty key: count 0, no bytes
    const auto f = flows::ParseFeature(requests[0].payload, false);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.audio.size(), 2u);
}

TEST_F(FeatureCheck, TwoLongVideoWindowsBothTravel) {
    // 52 + 16 x 81 bytes each: more than the old fixed 1652-byte block holds for two.
    StandIn jobs("GetDuration value 100\nVideoFront feature 1 1348\nAudioFront feature 1 1268\n");
    Servers s(Handshaken().ReadRequest().Respond(320), nullptr);
    s.api()->selector = 1;  // the connect left the audio side selected
    OstrelResult r{};
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, &r), 1);
    ASSERT_EQ(s.VideoRequests().size(), 1u);
    const auto f = flows::ParseFeature(s.VideoRequests()[0].payload, true);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.video.size(), 2u);
    EXPECT_EQ(f.video[0].size(), 1348u);
    EXPECT_EQ(f.video[1].size(), 1348u);
}

TEST_F(FeatureCheck, FirstVideoWindowFailingSkipsTheSecondButNotAudio) {
    StandIn jobs("GetDuration value 100\nVideoFront feature -2 0\nAudioFront feature 1 60\n");
    Servers s(Handshaken().ReadRequest().Respond(320), nullptr);
    s.api()->selector = 1;  // the connect left the audio side selected
    OstrelResult r{};
    const size_t mark = flows::LogSize();
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, &r), 1);
    EXPECT_EQ(jobs.Runs("VideoFront").size(), 1u);
    EXPECT_EQ(jobs.Runs("AudioFront").size(), 2u);
    const std::string log = flows::LogSince(mark);
    EXPECT_NE(log.find("ERROR - [CheckByFeature] video feature extract failed : count=1, start=0, end=20, ret=-2, "
                       "return size=0"),
              std::string::npos);
    ASSERT_EQ(s.VideoRequests().size(), 1u);
    const auto f = flows::ParseFeature(s.VideoRequests()[0].payload, true);
    ASSERT_TRUE(f.ok);
    // The failed job's empty fingerprint is still an entry (length 0).
    ASSERT_EQ(f.video.size(), 1u);
    EXPECT_EQ(f.video[0].size(), 0u);
    EXPECT_EQ(f.audio.size(), 2u);
}

// Jobs that end without a result (silently, by a crash, or with a stale answer) give no entry; the
// status carries over, also from the video loop into the audio loop. A job that hangs until its
// time-out ends the same way in the runner; these end at once, so the test does not hang on the
// machine's load.
TEST_F(FeatureCheck, WindowsWithoutResultKeepThePreviousStatus) {
    StandIn jobs(
        "GetDuration value 100\n"
        "VideoFront feature 1 100\n"
        "VideoFront exit\n"
        "AudioFront crash\n"
        "AudioFront stale 1\n");
    Servers s(Handshaken().ReadRequest().Respond(320), nullptr);
    s.api()->selector = 1;  // the connect left the audio side selected
    OstrelResult r{};
    const size_t mark = flows::LogSize();
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, &r), 1);
    const std::string log = flows::LogSince(mark);
    EXPECT_NE(log.find("video Feature Extract End : count=2, ret=1, return size=100"), std::string::npos);
    EXPECT_NE(log.find("audio Feature Extract End : count=1, ret=1, return size=0"), std::string::npos);
    EXPECT_NE(log.find("audio Feature Extract End : count=2, ret=1, return size=0"), std::string::npos);
    ASSERT_EQ(s.VideoRequests().size(), 1u);
    const auto f = flows::ParseFeature(s.VideoRequests()[0].payload, true);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.video.size(), 1u);
    EXPECT_EQ(f.audio.size(), 0u);
}

// Ten ticks per second of the largest time-out a caller can set is no negative wait: a job that
// answers after a few ticks is still heard.
TEST_F(FeatureCheck, LargestFeatureTimeOutStillWaitsForTheJobs) {
    OstrelAPISetEnv(nullptr, INT32_MAX);
    StandIn jobs(
        "GetDuration value 100\nVideoFront delay 300 feature 1 100\nVideoFront feature 1 100\n"
        "AudioFront feature 1 60\n");
    Servers s(Handshaken().ReadRequest().Respond(320), nullptr);
    s.api()->selector = 1;  // the connect left the audio side selected
    OstrelResult r{};
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, &r), 1);
    ASSERT_EQ(s.VideoRequests().size(), 1u);
    const auto f = flows::ParseFeature(s.VideoRequests()[0].payload, true);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.video.size(), 2u);
    EXPECT_EQ(f.audio.size(), 2u);
}

TEST_F(FeatureCheck, ServerThatClosesGivesReceiveFailure) {
    StandIn jobs(std::string("GetDuration value 100\n") + kFronts);
    Servers s(Handshaken().ReadRequest().Close(), nullptr);
    s.api()->selector = 1;  // the connect left the audio side selected
    OstrelResult r{};
    r.code = 99;
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, &r), OSTREL_RECEIVE_FAILED);
    EXPECT_EQ(r.code, 99);
    EXPECT_EQ(s.api()->m_sock.m_sock, -1);
}

TEST_F(FeatureCheck, HashFailureEndsBeforeAnyJob) {
    StandIn jobs(std::string("GetDuration value 100\n") + kFronts);
    Servers s(Handshaken(), nullptr);
    s.api()->selector = 1;  // the connect left the audio side selected
    OstrelResult r{};
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", (file_ + ".missing").c_str(), 1, &r), OSTREL_CANNOT_READ);
    const std::string empty = flows::WriteFile("empty.bin", 0);
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", empty.c_str(), 1, &r), OSTREL_EMPTY_FILE);
    EXPECT_TRUE(jobs.Runs().empty());
}

TEST_F(FeatureCheck, HandleAndArgumentsAreChecked) {
    OstrelResult r{};
    EXPECT_EQ(OstrelAPICheckByFeature(nullptr, "k", file_.c_str(), 1, &r), OSTREL_NULL_HANDLE);
    OstrelAPI* dead = OstrelAPINew();
    ASSERT_NE(dead, nullptr);
    OstrelAPIDelete(dead);
    EXPECT_EQ(OstrelAPICheckByFeature(dead, "k", file_.c_str(), 1, &r), OSTREL_DEAD_HANDLE);
    EXPECT_EQ(OstrelAPIStopUploadCheck(nullptr), OSTREL_NULL_HANDLE);
    EXPECT_EQ(OstrelAPIStopUploadCheck(dead), OSTREL_DEAD_HANDLE);
    Servers s(Handshaken(), nullptr);
    s.api()->selector = 1;  // the connect left the audio side selected
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", nullptr, 1, &r), OSTREL_MISSING_ARGUMENT);
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, nullptr), OSTREL_MISSING_ARGUMENT);
}

}  // namespace

namespace {

// The duration job's whole result: duration, the container's claim, video and audio choices.
std::string DurationLine(int32_t seconds, int32_t claimed, int32_t video, int32_t audio) {
    return "GetDuration hex " + jobs::EncodeDurationResult({seconds, claimed, video, audio}) + "\n";
}

}  // namespace

// Further streams a player may present: one more request per choice, each with that stream's
// windows (the kind without another stream repeats its first blocks); the first match decides.
TEST_F(FeatureCheck, EveryStreamChoiceIsAskedUntilOneMatches) {
    struct Row {
        int32_t video, audio;  // choices the duration job reports
        std::vector<int32_t> answers;
        size_t requests;
        int32_t code;
    } rows[] = {
        {1, 1, {320}, 1, 3},           {2, 1, {320, 310}, 2, 1},
        {3, 2, {320, 320, 320}, 3, 3}, {3, 2, {310}, 1, 1},  // a match on the stream always used ends the check
        {9, 1, {320, 320, 320}, 3, 3},                       // the choices are bounded
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.video << "x" << row.audio);
        StandIn jobs(DurationLine(100, 100, row.video, row.audio) + kFronts);
        Script script = Handshaken();
        for (int32_t code : row.answers) script.ReadRequest().Respond(code, code == 310 ? "77\t1" : "");
        Servers s(script, nullptr);
        s.api()->selector = 1;
        OstrelResult r{};
        EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "", file_.c_str(), 1, &r), 1);
        EXPECT_EQ(r.code, row.code);
        const auto requests = s.VideoRequests();
        ASSERT_EQ(requests.size(), row.requests);
        for (size_t i = 0; i < requests.size(); ++i) {
            const auto f = flows::ParseFeature(requests[i].payload, true);
            EXPECT_EQ(f.duration, 100);
            EXPECT_EQ(f.video.size(), 2u);
            EXPECT_EQ(f.audio.size(), 2u);
        }
        size_t chosen = 0;
        for (const auto& run : jobs.Runs()) chosen += run.choice != 0;
        const size_t extra_video = std::min<size_t>(row.requests, std::min<int32_t>(row.video, 3)) - 1;
        const size_t extra_audio = std::min<size_t>(row.requests, std::min<int32_t>(row.audio, 3)) - 1;
        EXPECT_EQ(chosen, 2 * (extra_video + extra_audio));
    }
}

// A container whose duration the packets contradict: the packets' duration plans the windows and
// goes on the wire, with one INFO line.
TEST_F(FeatureCheck, PacketsOverruleTheClaimedDuration) {
    StandIn jobs(DurationLine(100, 1000, 1, 1) + kFronts);
    Servers s(Handshaken().ReadRequest().Respond(320), nullptr);
    s.api()->selector = 1;
    OstrelResult r{};
    const size_t mark = flows::LogSize();
    EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "", file_.c_str(), 1, &r), 1);
    ASSERT_EQ(s.VideoRequests().size(), 1u);
    EXPECT_EQ(flows::ParseFeature(s.VideoRequests()[0].payload, true).duration, 100);
    const std::string log = flows::LogSince(mark);
    EXPECT_NE(log.find("INFO  - [CheckByFeature] the container claims 1000 s, its packets end at 100 s"),
              std::string::npos);
    EXPECT_NE(log.find("video Feature Extract Start : count=2, start=25, end=45"), std::string::npos);
}
