// Checks through libostrelapi.so of the files whose requests hold windows a client could not fill:
// video without sound, durations whose second window starts past the end, silent sound tracks.
// The requests are built by the library itself, as a client sends them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_dir.h"
#include "ostrelapi.h"
#include "tools/ostrel-refserver/enroll.h"
#include "tools/ostrel-refserver/log.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/server.h"

namespace {

using namespace refserver;

// The same constant as the other library test of this binary: the library takes it once per process.
const char kKeyHex[] = "0102030405060708";

std::string Fixture(const std::string& name, const std::string& args) {
    return support::MakeFixture(name, "ffmpeg -nostdin -loglevel error -y " + args + " {out}");
}

std::string Picture(const char* source, int seconds) {
    return "-f lavfi -i " + std::string(source) + "=size=160x120:rate=10 -t " + std::to_string(seconds);
}

// A sound with a character of its own: a sweep with gated overtones.
std::string Sound(int f, int seconds) {
    const std::string s = std::to_string(seconds);
    return "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(" + std::to_string(f) + "+90*sin(2*PI*0.23*t))*t)+0.2*sin(2*PI*" +
           std::to_string(3 * f) + "*t)*gt(sin(2*PI*0.7*t)\\,0):s=44100:d=" + s + "\" -t " + s;
}

std::string Silence(int seconds) { return "-f lavfi -i anullsrc=r=44100:cl=stereo -t " + std::to_string(seconds); }

struct Checked {
    int32_t result;
    int32_t code;
    int64_t id;
};

class PlanEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetupLogging(true);
        namespace fs = std::filesystem;
        work_ = fs::path(support::FixtureDir()) / ("plan-edge-" + std::to_string(getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        registry_ = OpenRegistry((work_ / "registry.db").string());
        ServerOptions so;
        so.video_port = 0;
        so.audio_port = 0;
        ParseHandshakeKey(kKeyHex, &so.key);
        server_ = std::make_unique<Server>(so, *registry_);
        server_->Listen();
        serving_ = std::thread([this] { server_->Run(); });

        OstrelAPISetEnv(work_.string().c_str(), 60);
        const std::string site = "ospid=5;video_ip=127.0.0.1;video_port=" + std::to_string(server_->VideoPort()) +
                                 ";audio_ip=127.0.0.1;audio_port=" + std::to_string(server_->AudioPort()) +
                                 ";apitype=3;console_level=OFF;file_level=OFF;handshake_key=" + kKeyHex;
        const int32_t init = OstrelAPIInit(site.c_str());
        ASSERT_TRUE(init == 0 || init == -902) << init;  // -902: initialised by an earlier test
        api_ = OstrelAPINew();
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(OstrelAPIConnectArg2(api_, "127.0.0.1", server_->VideoPort(), "127.0.0.1", server_->AudioPort(), 3),
                  0);
    }
    void TearDown() override {
        if (api_) {
            OstrelAPIDisconnect(api_);
            OstrelAPIDelete(api_);
        }
        server_->Stop();
        serving_.join();
        std::filesystem::remove_all(work_);
    }

    // Windows every `stride` seconds: enough to hold the client's window starts of these files.
    int64_t Register(const std::string& path, int32_t stride, EnrollResult* out = nullptr) {
        JobFingerprintSource source;
        EnrollOptions opt;
        opt.stride_s = stride;
        EnrollResult r;
        std::string error;
        EXPECT_TRUE(Enroll(*registry_, source, path, opt, &r, &error)) << path << ": " << error;
        if (out) *out = r;
        return r.content_id;
    }

    Checked Check(const std::string& path) {
        OstrelReport* report = NewReport();
        Checked c{OstrelAPIUploadCheck(api_, "edge-key", path.c_str(), "title", nullptr, report, 1), 0, 0};
        if (report->count > 0 && *report->entries) {
            const OstrelResult& first = (*report->entries)[0];
            c.code = first.code;
            // The audio role answers its id as text (the content id unless registered otherwise).
            c.id = first.code == 2 ? std::atoll(first.audio_id) : first.id;
        }
        DeleteReport(report);
        return c;
    }

    struct Expected {
        const char* what;
        std::string path;
        int32_t code;
        int64_t id;  // 0: not compared
    };
    // Each file is checked and gets a server verdict, the expected code and content.
    void ExpectChecks(const std::vector<Expected>& cases) {
        for (const Expected& c : cases) {
            Checked v = Check(c.path);
            EXPECT_EQ(v.result, 0) << c.what;
            EXPECT_EQ(v.code, c.code) << c.what;
            if (c.id) {
                EXPECT_EQ(v.id, c.id) << c.what;
            }
        }
    }

    std::filesystem::path work_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<Server> server_;
    std::thread serving_;
    OstrelAPI* api_ = nullptr;
};

TEST_F(PlanEdgeTest, WindowsAClientCouldNotFillLeaveTheOthersToDecide) {
    // No sound track: every audio window fails. 330 s: the second video window starts past the end.
    const std::string mute = Fixture("edge-mute.avi", Picture("testsrc2", 30) + " -an -c:v mpeg4 -q:v 4");
    const std::string mute_copy = Fixture("edge-mute-copy.avi", "-i " + mute + " -vf scale=80:60 -c:v mpeg4 -q:v 6");
    const std::string long_mute = Fixture("edge-long-mute.avi", Picture("mandelbrot", 330) + " -an -c:v mpeg4 -q:v 5");
    const std::string long_copy =
        Fixture("edge-long-mute-copy.mp4", "-i " + long_mute + " -vf scale=80:60 -c:v libx264 -pix_fmt yuv420p");
    // A song of 236 s: the second audio window starts past the end.
    const std::string song = Fixture("edge-song.m4a", Sound(330, 236) + " -c:a aac -b:a 96k");
    const std::string song_copy = Fixture("edge-song-copy.mp3", "-i " + song + " -c:a libmp3lame -b:a 96k -ar 22050");

    EnrollResult mute_enrolled;
    const int64_t mute_id = Register(mute, 1, &mute_enrolled);
    EXPECT_GT(mute_enrolled.video_windows, 0);
    EXPECT_EQ(mute_enrolled.audio_windows, 0);
    // Probed first: no sound job runs for a file without sound.
    EXPECT_EQ(mute_enrolled.audio_failed, 0);
    EXPECT_FALSE(mute_enrolled.has_audio);
    const int64_t long_id = Register(long_mute, 60);
    const int64_t song_id = Register(song, 60);

    ExpectChecks({
        {"sound-less video, half size", mute_copy, 1, mute_id},
        {"330 s sound-less video, half size", long_copy, 1, long_id},
        {"236 s song as MP3", song_copy, 2, song_id},
    });
}

TEST_F(PlanEdgeTest, SilentTracksNeitherMatchNorOutweighThePicture) {
    const std::string silence = Fixture("edge-silence.m4a", Silence(60) + " -c:a aac");
    const std::string clip = Fixture("edge-silent-track.mp4", Picture("testsrc2", 30) + " " + Silence(30) +
                                                                  " -c:v libx264 -pix_fmt yuv420p -c:a aac");
    const std::string copy =
        Fixture("edge-silent-track-copy.mp4", "-i " + clip + " -vf scale=80:60 -c:v libx264 -pix_fmt yuv420p -c:a aac");
    const std::string stranger = Fixture("edge-silent-stranger.mp4", Picture("mandelbrot", 30) + " " + Silence(30) +
                                                                         " -c:v libx264 -pix_fmt yuv420p -c:a aac");
    const std::string other_silence = Fixture("edge-silence-other.ogg", Silence(40) + " -c:a libvorbis");

    EnrollResult silent;
    const int64_t silence_id = Register(silence, 5, &silent);
    EXPECT_EQ(silent.audio_windows, 0);  // left out, and its exact bytes still found
    EXPECT_GT(silent.audio_silent, 0);
    const int64_t clip_id = Register(clip, 1);

    ExpectChecks({
        {"registered silence, same bytes", silence, 2, silence_id},
        {"video with a silent track, half size", copy, 1, clip_id},
        {"unregistered video with a silent track", stranger, 3, 0},
        // Nothing to decide on: the server answers "no usable fingerprint", the library "not checked".
        {"unregistered silence", other_silence, 5, 0},
    });
}

}  // namespace
