// One whole system run: real clips registered with an in-process reference server through Taskbay
// jobs, then checked through libostrelapi.so exactly as a client would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/fixture_dir.h"
#include "ostrelapi.h"
#include "tools/ostrel-refserver/enroll.h"
#include "tools/ostrel-refserver/log.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/server.h"

namespace {

using namespace refserver;

// Both ends take their key from this one text: ParseHandshakeKey fills the server's options from
// it and the site string hands it to the library, so a change here reaches both.
const char kKeyHex[] = "0102030405060708";

// Builds one clip from a synthetic picture source and a sound expression. The picture sources
// passed in have no end of their own, so -t 22 is what stops them; {out} is left in place for
// MakeFixture.
std::string Clip(const std::string& name, const std::string& video, const std::string& tone) {
    return support::MakeFixture(name, "ffmpeg -y -f lavfi -i " + video + " -f lavfi -i \"aevalsrc=" + tone +
                                          ":s=44100:d=22\" -t 22 -c:v libx264 -pix_fmt yuv420p -c:a aac {out}");
}

// What a test needs from one check, held by value so that it outlives the report: the call's own
// return value, the number of entries, and the first entry.
struct Verdict {
    int32_t result;
    int32_t count;
    OstrelResult first;
};

Verdict Upload(OstrelAPI* api, const std::string& path, int32_t archives) {
    OstrelReport* report = NewReport();
    // The order of the initializers matters: a braced list is evaluated left to right, so the
    // check has filled the report before its count is read.
    Verdict v{OstrelAPIUploadCheck(api, "e2e-key", path.c_str(), "title", nullptr, report, archives), report->count,
              OstrelResult{}};
    // entries points to a pointer, so both the count and that pointer are tested before the first
    // entry is read. With no entry, first stays value-initialized.
    if (report->count > 0 && *report->entries) v.first = (*report->entries)[0];
    DeleteReport(report);
    return v;
}

TEST(EndToEnd, RegisteredClipsAndTheirCopiesMatchThroughTheLibrary) {
    SetupLogging(true);
    // The two sources differ in picture and in sound, so the second clip should match the first by
    // neither.
    const std::string clip =
        Clip("e2e-clip.mp4", "testsrc2=size=320x240:rate=25", "sin(2*PI*(400+300*sin(2*PI*0.2*t))*t)*0.5");
    const std::string other =
        Clip("e2e-other.mp4", "mandelbrot=size=320x240:rate=25", "sin(2*PI*(900+200*sin(2*PI*0.7*t))*t)*0.5");
    // The copy changes container, both codecs, frame size (halved each way) and sample rate, so a
    // match cannot rest on equal bytes.
    const std::string copy = support::MakeFixture(
        "e2e-copy.avi",
        "ffmpeg -y -i '" + clip + "' -vf scale=160:120 -c:v mpeg4 -q:v 6 -c:a libmp3lame -b:a 96k -ar 22050 {out}");
    // Sound-less copies that only their video can find: mirrored, desaturated; and the unrelated
    // clip mirrored, which must not come to match anything by the variants.
    auto video_only = [](const std::string& name, const std::string& from, const char* filter) {
        return support::MakeFixture(name, "ffmpeg -y -i '" + from + "' -an -vf " + filter +
                                              " -c:v libx264 -pix_fmt yuv420p {out}");
    };
    const std::string mirrored = video_only("e2e-mirrored.mp4", clip, "hflip");
    const std::string gray = video_only("e2e-gray.mp4", clip, "hue=s=0");
    const std::string other_mirrored = video_only("e2e-other-mirrored.mp4", other, "hflip");
    const std::string zip = support::MakeFixture("e2e-clip.zip", "zip -q -j {out} '" + clip + "'");
    const std::string small = support::MakeFixture("e2e-small.avi", "dd if=/dev/zero of={out} bs=5000 count=1");

    namespace fs = std::filesystem;
    // The process id keeps runs that go on at the same time apart, and the directory is emptied
    // first in case an earlier process had the same id.
    const fs::path work = fs::path(support::FixtureDir()) / ("e2e-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const std::unique_ptr<Registry> opened = OpenRegistry((work / "registry.db").string());
    Registry& registry = *opened;
    JobFingerprintSource source;
    EnrollOptions opt;
    opt.set = 2;
    EnrollResult enrolled;
    std::string error;
    ASSERT_TRUE(Enroll(registry, source, clip, opt, &enrolled, &error)) << error;
    ASSERT_GT(enrolled.video_windows, 0);
    ASSERT_GT(enrolled.audio_windows, 0);
    // Each plain window brings two more, one mirrored and one gray: 3 plain windows would give 6
    // variant windows.
    EXPECT_EQ(enrolled.variant_windows, 2 * enrolled.video_windows);

    ServerOptions so;
    // Port 0 lets the system pick a free port, so the real numbers exist only after Listen and are
    // read back for the site string.
    so.video_port = 0;
    so.audio_port = 0;
    ParseHandshakeKey(kKeyHex, &so.key);
    Server server(so, registry);
    // Listening happens on this thread, before Run starts on the other, so the ports are bound and
    // known by the time the client is told of them.
    server.Listen();
    std::thread serving([&] { server.Run(); });

    OstrelAPISetEnv(work.string().c_str(), 60);
    std::string site = "ospid=5;video_ip=127.0.0.1;video_port=" + std::to_string(server.VideoPort()) +
                       ";audio_ip=127.0.0.1;audio_port=" + std::to_string(server.AudioPort()) +
                       ";apitype=3;console_level=OFF;file_level=OFF;handshake_key=" + kKeyHex;
    ASSERT_EQ(OstrelAPIInit(site.c_str()), 0);
    OstrelAPI* api = OstrelAPINew();
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(OstrelAPIConnect(api), 0);

    struct Case {
        const char* what;
        std::string path;
        int32_t archives;
        int32_t code;
    };
    // The same zip is sent twice with only the archives flag changed, so the step from code 1 to
    // code 8 is due to that flag alone.
    const Case cases[] = {
        {"registered clip", clip, 1, 1}, {"re-encoded copy", copy, 1, 1},      {"unregistered clip", other, 1, 3},
        {"small file", small, 1, 5},     {"archive with the clip", zip, 1, 1}, {"archive, archives off", zip, 0, 8},
        {"mirrored copy, no sound", mirrored, 1, 1}, {"gray copy, no sound", gray, 1, 1},
        {"unregistered clip mirrored", other_mirrored, 1, 3},
    };
    for (const Case& c : cases) {
        Verdict v = Upload(api, c.path, c.archives);
        // The return value is 0 even for clips that match nothing: it tells that the call went
        // through, while the verdict is in the entry's code.
        EXPECT_EQ(v.result, 0) << c.what;
        ASSERT_GE(v.count, 1) << c.what;
        EXPECT_EQ(v.first.code, c.code) << c.what;
        if (c.code == 1) {
            // The mirrored and gray copies must report this same id too, so variant windows have
            // to be filed under the content of the plain clip.
            EXPECT_EQ(v.first.id, enrolled.content_id) << c.what;
            EXPECT_EQ(v.first.set, 2) << c.what;
        }
    }
    EXPECT_EQ(OstrelAPIDisconnect(api), 0);
    OstrelAPIDelete(api);
    // Stop has to come before join, since the thread ends only when Run returns.
    server.Stop();
    serving.join();
    fs::remove_all(work);
}

}  // namespace

namespace {

// Flattens a registry into one string, so that two can be compared with a single check. Video
// windows carry their file id, as in "1@0:" for file 1 at start 0, so both registries must enroll
// the same files in the same order.
std::string PackedWindows(Registry& r) {
    std::string all;
    for (const VideoWindow& w : r.VideoWindows())
        all += std::to_string(w.file_id) + "@" + std::to_string(w.start) + ":" + PackVideo(w.print) + ";";
    for (const AudioWindow& w : r.AudioWindows()) all += std::to_string(w.start) + ":" + PackAudio(w.print) + ";";
    return all;
}

// The variants as separate decodes made them: one job of one rendering each.
class DecodePerRendering : public JobFingerprintSource {
public:
    std::optional<std::vector<Windows>> VideoWindows(const std::string& path, const std::vector<int32_t>& starts,
                                                     const std::vector<media::Render>& renders) override {
        std::vector<Windows> sets;
        for (media::Render r : renders) {
            // The qualified name reaches the base class; a plain call would come back to this
            // override without end. One rendering is asked for, so the answer's first set is the
            // one wanted.
            auto one = JobFingerprintSource::VideoWindows(path, starts, {r});
            // One failed rendering fails the whole request, so the caller never gets fewer sets
            // than renderings.
            if (!one) return std::nullopt;
            sets.push_back(std::move(one->front()));
        }
        return sets;
    }
};

}  // namespace

// Registration decodes each stream once, and its windows are those of the per-window jobs; a
// file is probed first, so a song runs no video job and a silent clip no sound job.
TEST(EndToEnd, RegistrationFromOneDecodeIsThePerWindowRegistration) {
    SetupLogging(true);
    // With -g 100 at 25 frames a second, key frames may lie 4 s apart, so windows can start
    // between them, and -bf 2 allows frames stored out of display order. Both make cutting windows
    // from one pass harder to get right.
    const std::string clip = support::MakeFixture(
        "e2e-onepass.mkv",
        "ffmpeg -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i \"sine=f=500:d=30\" -t 30 "
        "-c:v libx264 -bf 2 -g 100 -pix_fmt yuv420p -c:a libvorbis {out}");
    const std::string song =
        support::MakeFixture("e2e-song.mp3",
                             "ffmpeg -y -f lavfi -i \"aevalsrc=sin(2*PI*(300+200*sin(2*PI*0.3*t))*t):s=44100:d=30\" "
                             "-c:a libmp3lame {out}");
    const std::string mute = support::MakeFixture(
        "e2e-mute.mp4", "ffmpeg -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=30 -c:v libx264 {out}");
    namespace fs = std::filesystem;
    const fs::path work = fs::path(support::FixtureDir()) / ("e2e-onepass-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const std::unique_ptr<Registry> one_db = OpenRegistry((work / "one.db").string()),
                                    per_db = OpenRegistry((work / "per.db").string());
    Registry &one = *one_db, &per = *per_db;
    JobFingerprintSource source;
    EnrollOptions opt, per_window;
    opt.variants = false;         // the windows of the file as it is, compared below
    per_window.one_pass = false;  // the reference: every window its own job
    EnrollResult a, b;
    std::string error;
    for (const std::string& f : {clip, song}) {
        ASSERT_TRUE(Enroll(one, source, f, opt, &a, &error)) << error;
        ASSERT_TRUE(Enroll(per, source, f, per_window, &b, &error)) << error;
        // Every window taken from the pass must be accounted for as kept, failed or too short;
        // sound has silent ones as well.
        EXPECT_EQ(a.video_from_pass, a.video_windows + a.video_failed + a.video_short) << f;
        EXPECT_EQ(a.audio_from_pass, a.audio_windows + a.audio_failed + a.audio_short + a.audio_silent) << f;
        EXPECT_EQ(b.video_from_pass + b.audio_from_pass, 0) << f;
        ASSERT_GT(a.audio_windows, 0) << f;
        EXPECT_EQ(a.video_windows, b.video_windows) << f;
    }
    // Without this, the comparison below could pass with no video windows on either side.
    EXPECT_GT(one.VideoWindows().size(), 0u);
    EXPECT_EQ(PackedWindows(one), PackedWindows(per));

    EXPECT_EQ(a.video_windows + a.video_failed + a.video_short, 0);  // the song, enrolled last
    // Enrolled only after the comparison, because it goes into one registry and not the other.
    ASSERT_TRUE(Enroll(one, source, mute, opt, &a, &error)) << error;
    EXPECT_GT(a.video_windows, 0);
    EXPECT_EQ(a.audio_windows + a.audio_failed + a.audio_short + a.audio_silent, 0);
    fs::remove_all(work);
}

// The mirrored and gray windows cut from the plain windows' decode, through the job, are those of
// a decode per rendering, and they are enrolled as the same files.
TEST(EndToEnd, VariantWindowsFromOneDecodeAreThoseOfADecodePerRendering) {
    SetupLogging(true);
    const std::string clip = support::MakeFixture(
        "e2e-onepass.mkv",
        "ffmpeg -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i \"sine=f=500:d=30\" -t 30 "
        "-c:v libx264 -bf 2 -g 100 -pix_fmt yuv420p -c:a libvorbis {out}");
    namespace fs = std::filesystem;
    const fs::path work = fs::path(support::FixtureDir()) / ("e2e-variants-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const std::unique_ptr<Registry> one_opened = OpenRegistry((work / "one.db").string());
    const std::unique_ptr<Registry> per_opened = OpenRegistry((work / "per.db").string());
    Registry& one = *one_opened;
    Registry& per = *per_opened;
    JobFingerprintSource source;
    DecodePerRendering per_rendering;
    EnrollOptions opt;
    EnrollResult a, b;
    std::string error;
    ASSERT_TRUE(Enroll(one, source, clip, opt, &a, &error)) << error;
    // Only the source differs between the two enrollments; Enroll reaches the per-rendering decode
    // through the virtual VideoWindows.
    ASSERT_TRUE(Enroll(per, per_rendering, clip, opt, &b, &error)) << error;
    // Needed because the check that follows would also hold for a clip with no windows, as 2 * 0
    // is 0.
    ASSERT_GT(a.video_windows, 0);
    EXPECT_EQ(a.variant_windows, 2 * a.video_windows);
    EXPECT_EQ(a.variant_windows, b.variant_windows);
    EXPECT_EQ(PackedWindows(one), PackedWindows(per));
    fs::remove_all(work);
}
