// Whole checks through the real Taskbay of this build: generated media and a generated archive,
// real probing, fingerprints and unpacking, against the scripted servers.
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "api/api_state.h"
#include "api/handle.h"
#include "api/upload_check.h"
#include "archive_fixture.h"
#include "file_text.h"
#include "flows_env.h"
#include "jobs/jobs.h"
#include "media_fixture.h"

using flows::Handshaken;
using flows::RealTaskbay;
using flows::Servers;
using support::Script;

namespace {

constexpr int32_t kVideoMagic = -4660;
constexpr int32_t kClipSeconds = 22;
// Real fingerprinting between two requests takes seconds, many more on a loaded machine or under
// a sanitizer; the servers wait that long for the next request.
constexpr int kRealJobsReadLimitMs = 120000;

void AllowSlowJobs(Servers& s) {
    s.video().SetReadLimitMs(kRealJobsReadLimitMs);
    s.audio().SetReadLimitMs(kRealJobsReadLimitMs);
}

std::vector<int32_t> Commands(const std::vector<support::RecordedRequest>& requests) {
    std::vector<int32_t> out;
    for (const auto& r : requests) out.push_back(r.command);
    return out;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealTaskbay::Available()) GTEST_SKIP() << "Taskbay was not built";
        flows::InitOnce();
        api::SetApiType(3);
    }
    void TearDown() override { api::SetApiType(3); }
};

TEST_F(EndToEnd, VideoFileTravelsWithRealFingerprints) {
    RealTaskbay taskbay;
    const std::string clip = support::Mp4Clip(kClipSeconds);
    Servers s(Handshaken().ReadRequest().Respond(0).ReadRequest().Respond(200).ReadRequest().Respond(310, "11\t2"),
              nullptr, 1);
    AllowSlowJobs(s);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "key", clip.c_str(), "t", "u", report.get(), 1), 0);
    ASSERT_EQ(report->count, 1);
    EXPECT_EQ(flows::Entry(report, 0).code, 1);
    EXPECT_EQ(flows::Entry(report, 0).id, 11);

    const auto requests = s.VideoRequests();
    ASSERT_EQ(Commands(requests), (std::vector<int32_t>{4, 2, 3}));
    const auto f = flows::ParseFeature(requests[2].payload, true);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.duration, kClipSeconds, 1);
    ASSERT_EQ(f.video.size(), 2u);
    size_t v = 0, a = 0;
    for (const auto& e : f.video) {
        ASSERT_GE(e.size(), 52u);
        EXPECT_EQ(flows::Le32At(e, 0), kVideoMagic);
        EXPECT_EQ(flows::Le32At(e, 4), 2);
        EXPECT_EQ(e.size(), 52u + 16u * static_cast<uint32_t>(flows::Le32At(e, 8)));
        v += 4 + e.size();
    }
    ASSERT_GE(f.audio.size(), 1u);
    for (const auto& e : f.audio) {
        EXPECT_EQ((e.size() - 516) % 4, 0u);
        a += 4 + e.size();
    }
    EXPECT_EQ(static_cast<size_t>(requests[2].length), 72 + 3 + v + a);
}

TEST_F(EndToEnd, UnknownZipWithTwoViolatingClips) {
    RealTaskbay taskbay;
    const std::string zip = support::MakeArchive(
        "flows_two_clips.zip", "zip",
        {{"one/a.mp4", support::ReadFile(support::Mp4Clip(kClipSeconds))},
         {"b.mkv", support::ReadFile(support::MkvClip(kClipSeconds))}});
    const Script audio = Handshaken().ReadRequest().Respond(10600);
    Servers s(Handshaken()
                  .ReadRequest().Respond(600)
                  .ReadRequest().Respond(200).ReadRequest().Respond(310, "21\t1")
                  .ReadRequest().Respond(0).ReadRequest().Respond(0)
                  .ReadRequest().Respond(200).ReadRequest().Respond(310, "22\t1")
                  .ReadRequest().Respond(0),
              &audio);
    AllowSlowJobs(s);
    auto report = flows::MakeReport();
    const std::string folder = api::UnpackFolderPath(flows::BaseDir(), jobs::MakeUniqueName());
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "key", zip.c_str(), nullptr, nullptr, report.get(), 1), 0);
    ASSERT_EQ(report->count, 2);
    const std::set<int32_t> ids = {flows::Entry(report, 0).id, flows::Entry(report, 1).id};
    EXPECT_EQ(ids, (std::set<int32_t>{21, 22}));
    EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{6, 2, 3, 4, 5, 2, 3, 5}));
    struct stat st;
    EXPECT_NE(lstat(folder.c_str(), &st), 0);
}

}  // namespace
