// The server's "match" command probes a file with the windows a client's feature check would send.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/window_plan.h"
#include "tests/tools/synthetic.h"
#include "tools/ostrel-refserver/fingerprint.h"
#include "tools/ostrel-refserver/probe.h"

namespace {

using refserver::FingerprintSource;

// Answers from tables and records which windows it was asked for.
class TableSource : public FingerprintSource {
public:
    // Both tables are keyed by window start in seconds; a start that is absent from its table
    // stands for a window that could not be made.
    int32_t duration = 0;
    std::map<int32_t, std::string> video, audio;
    // Every start is noted in call order, repeats included and before the lookup, so windows that
    // yield nothing are recorded too.
    std::vector<int32_t> asked_video, asked_audio;

    int32_t Duration(const std::string&) override { return duration; }
    std::optional<std::vector<uint8_t>> VideoWindow(const std::string&, int32_t start) override {
        asked_video.push_back(start);
        return Answer(video, start);
    }
    std::optional<std::vector<uint8_t>> AudioWindow(const std::string&, int32_t start) override {
        asked_audio.push_back(start);
        return Answer(audio, start);
    }

private:
    // The stored text is handed on byte for byte without being checked, so a table can also hold
    // bytes that are no print.
    static std::optional<std::vector<uint8_t>> Answer(const std::map<int32_t, std::string>& table, int32_t start) {
        auto it = table.find(start);
        if (it == table.end()) return std::nullopt;
        return std::vector<uint8_t>(it->second.begin(), it->second.end());
    }
};

TEST(Probe, AsksForTheWindowsOfTheLibrarysPlan) {
    // Around both late-start thresholds, and a duration not divisible by four.
    for (int32_t duration : {20, 101, 224, 225, 319, 320, 7200}) {
        SCOPED_TRACE(duration);
        TableSource source;
        source.duration = duration;
        refserver::ProbeFile(source, "clip");
        const api::WindowPlan plan = api::PlanWindows(duration);
        // Comparing whole vectors checks the count and the order as well as the values: exactly
        // two starts per kind, first window first.
        EXPECT_EQ(source.asked_video, std::vector<int32_t>(plan.video_start, plan.video_start + 2));
        EXPECT_EQ(source.asked_audio, std::vector<int32_t>(plan.audio_start, plan.audio_start + 2));
    }
    // The second start may equal the duration: at 400 s the plan still names 400, where no
    // material is left, and the probe must ask for it as a client would.
    EXPECT_EQ(refserver::ClientVideoStarts(400), (std::vector<int32_t>{300, 400}));
    EXPECT_EQ(refserver::ClientAudioStarts(200), (std::vector<int32_t>{0, 50}));
}

TEST(Probe, KeepsTheWindowsThatParseAndAsksNothingWithoutADuration) {
    TableSource source;
    source.duration = 100;
    const refserver::VideoPrint video = toolstest::RandomVideo(81, 3);
    source.video[0] = refserver::BuildVideoFront(video);
    // At 100 s the two starts are 0 and 25. The video window at 25 arrives but does not parse, and
    // the audio window at 0 is not in its table; both are dropped, which leaves one print of each
    // kind.
    source.video[25] = "not a fingerprint";
    source.audio[25] = refserver::BuildAudioFront(toolstest::RandomAudio(188, 4));
    const refserver::Probe p = refserver::ProbeFile(source, "clip");
    EXPECT_EQ(p.duration, 100);
    ASSERT_EQ(p.video.size(), 1u);
    EXPECT_EQ(p.video[0].samples.size(), video.samples.size());
    EXPECT_EQ(p.audio.size(), 1u);

    for (int32_t duration : {0, -2}) {
        TableSource none;
        none.duration = duration;
        const refserver::Probe q = refserver::ProbeFile(none, "clip");
        // The duration is passed through unchanged, so the caller can still tell 0 from a negative
        // value.
        EXPECT_EQ(q.duration, duration);
        EXPECT_TRUE(q.video.empty() && q.audio.empty());
        EXPECT_TRUE(none.asked_video.empty() && none.asked_audio.empty());
    }
}

}  // namespace
