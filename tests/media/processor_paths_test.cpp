// The prints do not depend on FFmpeg's vector code: with it switched off (the C paths, which
// processor families without a given vector form run) they keep their bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "media/media.h"
#include "media/media_file.h"
#include "tests/support/media_fixture.h"

namespace {

// Restores FFmpeg's own processor detection however the test ends.
struct CPathsOnly {
    CPathsOnly() { av_force_cpu_flags(0); }
    ~CPathsOnly() { av_force_cpu_flags(-1); }
};

// Every decoded picture's visible bytes, one string a picture, through the decoder the prints use.
std::vector<std::string> DecodedPictures(const std::string& path) {
    std::vector<std::string> pictures;
    media::MediaFile file;
    if (file.OpenAndProbe(path.c_str()) != 0) return pictures;
    int stream = media::ChooseVideoStream(file.get());
    const AVCodec* codec = media::FindVideoDecoder(file, path.c_str(), &stream);
    media::Decoder decoder;
    if (codec == nullptr || decoder.Open(file.stream(stream), codec) < 0) return pictures;
    media::PacketPtr packet = media::NewPacket();
    media::FramePtr frame = media::NewFrame();
    auto take = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            std::string bytes;
            for (int plane = 0; plane < 3 && frame->data[plane] != nullptr; ++plane) {
                const int shift = plane == 0 ? 0 : 1;  // 4:2:0 sources only
                for (int y = 0; y < frame->height >> shift; ++y)
                    bytes.append(reinterpret_cast<const char*>(frame->data[plane] + y * frame->linesize[plane]),
                                 frame->width >> shift);
            }
            pictures.push_back(bytes);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(file.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) take();
        av_packet_unref(packet.get());
    }
    return pictures;
}

std::string Source(const char* size) {
    return std::string("-f lavfi -i testsrc2=size=") + size + ":rate=25,hue=h=t*40,noise=alls=10:allf=t -t 12 ";
}

}  // namespace

TEST(ProcessorPaths, VideoPrintsEqualThoseOfTheCPaths) {
    // Full-size pictures in the formats with a vector colour conversion, and the MPEG family's
    // IDCT and half-pel averages in B-frames, kept at full size and scaled down.
    const std::string clips[] = {
        support::MakeMedia("paths12_mpeg4_bframes.avi", Source("160x120") + "-c:v mpeg4 -bf 2 -q:v 4"),
        support::MakeMedia("paths12_mpeg4_bframes_scaled.avi", Source("640x360") + "-c:v mpeg4 -bf 2 -q:v 4"),
        support::MakeMedia("paths12_mpeg2.mpg", Source("176x144") + "-c:v mpeg2video -q:v 4"),
        support::MakeMedia("paths12_msmpeg4.avi", Source("160x120") + "-c:v msmpeg4 -q:v 4"),
        support::MakeMedia("paths12_mjpeg_yuvj422p.avi", Source("146x110") + "-c:v mjpeg -pix_fmt yuvj422p -q:v 5"),
        support::MakeMedia("paths12_h264_yuv422p.mkv", Source("96x64") + "-c:v libx264 -pix_fmt yuv422p"),
    };
    for (const std::string& clip : clips) {
        const media::Front native = media::ExtractVideoFront(clip.c_str(), 0, 10);
        media::Front plain;
        {
            CPathsOnly c_paths;
            plain = media::ExtractVideoFront(clip.c_str(), 0, 10);
        }
        ASSERT_EQ(native.status, 1) << clip;
        EXPECT_EQ(native.bytes, plain.bytes) << clip;
    }
}

TEST(ProcessorPaths, DecodedPicturesEqualThoseOfTheCPaths) {
    // The MPEG family's IDCT, and the unrounded half-pel averages of MPEG-4 Part 2 and H.263 that
    // x86-64 approximates unless told to be exact.
    const std::string clips[] = {
        support::MakeMedia("paths12_mpeg4_bframes.avi", Source("160x120") + "-c:v mpeg4 -bf 2 -q:v 4"),
        support::MakeMedia("paths12_msmpeg4.avi", Source("160x120") + "-c:v msmpeg4 -q:v 4"),
        support::MakeMedia("paths12_flv1.flv", Source("160x120") + "-c:v flv1 -q:v 4"),
        support::MakeMedia("paths12_mpeg2.mpg", Source("176x144") + "-c:v mpeg2video -q:v 4"),
    };
    for (const std::string& clip : clips) {
        const std::vector<std::string> native = DecodedPictures(clip);
        std::vector<std::string> plain;
        {
            CPathsOnly c_paths;
            plain = DecodedPictures(clip);
        }
        ASSERT_GT(native.size(), 100u) << clip;
        EXPECT_TRUE(native == plain) << clip;
    }
}

TEST(ProcessorPaths, SoundPrintsEqualThoseOfTheCPaths) {
    // Decoders without vector code of their own, so that the resampler's part shows: float in and
    // out of range, 32-bit integers downmixed from 5.1, 16-bit samples.
    const std::string tone =
        "-f lavfi -i 'aevalsrc=0.6*sin(2*PI*t*440)+0.3*sin(2*PI*t*97)|0.5*sin(2*PI*t*660):s=44100' -t 8 ";
    const std::string clips[] = {
        support::MakeMedia("paths_f32.wav", tone + "-c:a pcm_f32le"),
        support::MakeMedia("paths_f32_loud.wav", tone + "-af volume=5 -c:a pcm_f32le"),
        support::MakeMedia("paths_s32_5ch1.flac",
                           tone + "-af 'pan=5.1|FL=c0|FR=c1|FC=c0|LFE=c1|BL=c0|BR=c1' -c:a flac -sample_fmt s32"),
        support::MakeMedia("paths_s16.wav", tone + "-c:a pcm_s16le"),
    };
    for (const std::string& clip : clips) {
        const media::Front native = media::ExtractAudioFront(clip.c_str(), 0, 6);
        media::Front plain;
        {
            CPathsOnly c_paths;
            plain = media::ExtractAudioFront(clip.c_str(), 0, 6);
        }
        ASSERT_EQ(native.status, 1) << clip;
        EXPECT_EQ(native.bytes, plain.bytes) << clip;
    }
}
