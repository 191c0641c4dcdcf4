// The windows of a feature check side by side: whatever order the jobs end in, the check uses
// their results exactly as one job after another, with the same log lines and request bytes; a
// stop during any window ends them all.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "api/api_state.h"
#include "api/feature_check.h"
#include "api/feature_check_windows.h"
#include "api/handle.h"
#include "api/window_plan.h"
#include "tests/flows/flows_env.h"
#include "jobs/jobs.h"
#include "tests/support/media_fixture.h"

using flows::Handshaken;
using flows::Servers;
using flows::StandIn;

namespace {

constexpr int32_t kDuration = 600;

// The check's lines without their time stamps and without the measured response time.
std::string CheckLines(const std::string& log) {
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("[CheckByFeature]");
        if (at == std::string::npos || line.find("response time") != std::string::npos) continue;
        const size_t level = line.rfind(" - ", at);
        out += line.substr(level == std::string::npos || level < 5 ? at : level - 5) + "\n";
    }
    return out;
}

struct Outcome {
    int32_t rc = 0;
    int32_t code = 0;
    std::string lines;
    std::string payload;
};

Outcome Check(const std::string& file, int parallel) {
    Servers s(Handshaken().ReadRequest().Respond(320), nullptr);
    s.api()->settings.window_parallelism = parallel;
    s.api()->selector = 1;  // the connect left the audio side selected
    OstrelResult r{};
    const size_t mark = flows::LogSize();
    Outcome o;
    o.rc = OstrelAPICheckByFeature(s.api(), "k", file.c_str(), 1, &r);
    o.code = r.code;
    o.lines = CheckLines(flows::LogSince(mark));
    const auto requests = s.VideoRequests();
    if (!requests.empty()) o.payload = requests[0].payload;
    return o;
}

class FeatureWindows : public ::testing::Test {
protected:
    void SetUp() override {
        flows::InitOnce();
        api::SetApiType(3);
        file_ = flows::WriteFile("windows.bin", 30000);
        const api::WindowPlan plan = api::PlanWindows(kDuration);
        for (int i = 0; i < api::kWindowsPerKind; ++i) {
            v_[i] = "VideoFront@" + std::to_string(plan.video_start[i]) + " ";
            a_[i] = "AudioFront@" + std::to_string(plan.audio_start[i]) + " ";
        }
    }
    void TearDown() override { OstrelAPISetEnv(nullptr, 60); }
    std::string Script(const char* v0, const char* v1, const char* a0, const char* a1) const {
        return "GetDuration value " + std::to_string(kDuration) + "\n" + v_[0] + v0 + "\n" + v_[1] + v1 + "\n" + a_[0] +
               a0 + "\n" + a_[1] + a1 + "\n";
    }
    std::string file_;
    std::string v_[api::kWindowsPerKind], a_[api::kWindowsPerKind];
};

// Each row once one after another and once side by side; the early windows are the slow ones, so
// side by side the later results arrive first.
TEST_F(FeatureWindows, ResultsAreUsedAsOneAfterAnother) {
    struct Row {
        const char *v0, *v1, *a0, *a1;
    } rows[] = {
        {"delay 200 feature 1 100", "feature 1 90", "delay 100 feature 1 60", "feature 1 50"},
        {"delay 200 feature -2 0", "feature 1 90", "feature 1 60", "feature 1 50"},   // second video unused
        {"delay 200 crash", "feature -3 0", "feature 1 60", "feature 1 50"},          // no result, then failure
        {"feature 1 100", "delay 200 feature -2 0", "exit", "feature 1 50"},          // status carries over
        {"feature 1 100", "feature 1 90", "delay 200 feature -1 0", "feature 1 50"},  // second audio unused
        {"exit", "stale 1", "delay 100 crash", "feature 1 50"},                       // no results at all
        {"delay 100 feature 1 100", "hang", "feature 1 60", "feature 1 50"},          // cut by the time-out
    };
    OstrelAPISetEnv(nullptr, 1);  // a hanging window ends after 10 ticks
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.v0 << " | " << row.v1 << " | " << row.a0 << " | " << row.a1);
        const Outcome one = [&] {
            StandIn jobs(Script(row.v0, row.v1, row.a0, row.a1));
            return Check(file_, 1);
        }();
        StandIn jobs(Script(row.v0, row.v1, row.a0, row.a1));
        const Outcome side = Check(file_, 4);
        EXPECT_EQ(side.rc, one.rc);
        EXPECT_EQ(side.code, one.code);
        EXPECT_EQ(side.lines, one.lines);
        EXPECT_FALSE(one.payload.empty());
        EXPECT_TRUE(side.payload == one.payload);
    }
}

TEST_F(FeatureWindows, StopDuringAnyWindowEndsThemAll) {
    for (int hanging = 0; hanging < 4; ++hanging) {
        SCOPED_TRACE(hanging);
        const char* hang = "hang";
        const char* ok = "feature 1 60";
        StandIn jobs(Script(hanging == 0 ? hang : ok, hanging == 1 ? hang : ok, hanging == 2 ? hang : ok,
                            hanging == 3 ? hang : ok));
        Servers s(Handshaken(), nullptr);
        s.api()->settings.window_parallelism = 4;
        s.api()->selector = 1;
        OstrelResult r{};
        int32_t rc = 1;
        std::thread check([&] { rc = OstrelAPICheckByFeature(s.api(), "k", file_.c_str(), 1, &r); });
        for (int i = 0; i < 1000 && jobs.Runs().size() < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(jobs.Runs().size(), 5u);  // the duration and the four windows
        EXPECT_EQ(OstrelAPIStopUploadCheck(s.api()), 0);
        check.join();
        EXPECT_EQ(rc, OSTREL_STOPPED);
        s.api()->stop.store(0);
    }
}

// The real executor on a real clip: the request bytes do not depend on how the windows ran.
TEST_F(FeatureWindows, RealFingerprintsTravelTheSame) {
    if (!flows::RealTaskbay::Available()) GTEST_SKIP() << "Taskbay was not built";
    flows::RealTaskbay taskbay;
    const std::string clip = support::Mp4Clip(22);
    auto run = [&](int parallel) {
        Servers s(Handshaken().ReadRequest().Respond(320), nullptr);
        s.api()->settings.window_parallelism = parallel;
        s.video().SetReadLimitMs(120000);
        s.api()->selector = 1;
        OstrelResult r{};
        EXPECT_EQ(OstrelAPICheckByFeature(s.api(), "k", clip.c_str(), 1, &r), 1);
        const auto requests = s.VideoRequests();
        return requests.empty() ? std::string() : requests[0].payload;
    };
    const std::string one = run(1);
    const std::string side = run(4);
    const auto f = flows::ParseFeature(one, true);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.video.size(), 2u);
    EXPECT_EQ(f.audio.size(), 2u);
    EXPECT_TRUE(side == one);
}

}  // namespace
