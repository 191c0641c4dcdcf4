// The prints do not depend on FFmpeg's vector code: with it switched off (the C paths, which
// processor families without a given vector form run) they keep their bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/samplefmt.h>
}

#include "media/audio_windows.h"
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

// Every decoded sample's bytes, through the sound decoder the prints use.
std::string DecodedSound(const std::string& path) {
    std::string samples;
    media::MediaFile file;
    if (file.OpenAndProbe(path.c_str()) != 0) return samples;
    const int stream = media::FirstAudioStream(file.get());
    if (stream < 0) return samples;
    const AVCodec* codec = avcodec_find_decoder(file.stream(stream)->codecpar->codec_id);
    media::Decoder decoder;
    if (codec == nullptr || decoder.OpenSound(file.stream(stream), codec) < 0) return samples;
    media::PacketPtr packet = media::NewPacket();
    media::FramePtr frame = media::NewFrame();
    while (av_read_frame(file.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && decoder.Send(packet.get()) >= 0) {
            while (decoder.Receive(frame.get()) == 0) {
                const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
                const bool planar = av_sample_fmt_is_planar(format) != 0;
                const int channels = frame->ch_layout.nb_channels;
                const size_t bytes = static_cast<size_t>(frame->nb_samples) * av_get_bytes_per_sample(format) *
                                     static_cast<size_t>(planar ? 1 : channels);
                for (int c = 0; c < (planar ? channels : 1); ++c)
                    samples.append(reinterpret_cast<const char*>(frame->extended_data[c]), bytes);
                av_frame_unref(frame.get());
            }
        }
        av_packet_unref(packet.get());
    }
    return samples;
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

TEST(ProcessorPaths, SoundDecodersRunTheirCPathsOnEveryProcessor) {
    // Decoders whose float output follows the DSP functions picked for the processor: when they
    // open (Vorbis, MP3, AAC, Opus's CELT) and while they decode (AC-3's and E-AC-3's downmix of
    // 5.1, Opus's resampler of SILK frames). Both the client's extraction, whose decoding runs on
    // a thread of its own, and the registration's shared decode.
    const std::string noise = "-f lavfi -i anoisesrc=d=10:c=pink:a=0.3 ";
    const std::string surround = "-af 'pan=5.1|FL=c0|FR=0.5*c0|FC=0.3*c0|LFE=0.2*c0|BL=0.7*c0|BR=0.4*c0' ";
    const std::string clips[] = {
        // Vorbis's vector code gives other samples where a channel falls silent.
        support::MakeMedia("dsp_vorbis_gated.ogg",
                           "-f lavfi -i 'aevalsrc=(0.3*sin(2*PI*t*220)+0.2*(2*random(0)-1))*lt(mod(t\\,1)\\,0.5)|"
                           "0.3*sin(2*PI*t*330)*lt(mod(t\\,0.7)\\,0.3):s=44100:d=10' -c:a libvorbis"),
        support::MakeMedia("dsp_mp3.mp3", noise + "-c:a libmp3lame -b:a 96k"),
        support::MakeMedia("dsp_aac.m4a", noise + "-c:a aac"),
        support::MakeMedia("dsp_opus_celt.opus", noise + "-c:a libopus -application audio"),
        support::MakeMedia("dsp_opus_silk.opus", noise + "-ar 16000 -ac 1 -c:a libopus -application voip -b:a 10k"),
        support::MakeMedia("dsp_ac3_5ch1.ac3", noise + surround + "-c:a ac3"),
        support::MakeMedia("dsp_eac3_5ch1.mka", noise + surround + "-c:a eac3"),
    };
    const std::vector<int32_t> starts = {0, 3};
    for (const std::string& clip : clips) {
        // The samples themselves: the prints round them to 16 bits and seldom show a change.
        const std::string native_samples = DecodedSound(clip);
        std::string plain_samples;
        {
            CPathsOnly c_paths;
            plain_samples = DecodedSound(clip);
        }
        ASSERT_GT(native_samples.size(), 100000u) << clip;
        EXPECT_TRUE(native_samples == plain_samples) << clip;

        const media::Front native = media::ExtractAudioFront(clip.c_str(), 0, 8);
        const media::AudioWindows native_windows = media::ExtractAudioWindows(clip.c_str(), starts, 6);
        media::Front plain;
        media::AudioWindows plain_windows;
        {
            CPathsOnly c_paths;
            plain = media::ExtractAudioFront(clip.c_str(), 0, 8);
            plain_windows = media::ExtractAudioWindows(clip.c_str(), starts, 6);
        }
        ASSERT_EQ(native.status, 1) << clip;
        EXPECT_TRUE(native.bytes == plain.bytes) << clip;
        ASSERT_EQ(native_windows.status, 1) << clip;
        ASSERT_EQ(native_windows.fronts.size(), starts.size()) << clip;
        ASSERT_EQ(plain_windows.fronts.size(), starts.size()) << clip;
        for (size_t i = 0; i < starts.size(); ++i) {
            ASSERT_EQ(native_windows.fronts[i].status, 1) << clip << " @" << starts[i];
            EXPECT_TRUE(native_windows.fronts[i].bytes == plain_windows.fronts[i].bytes) << clip << " @" << starts[i];
        }
    }
}
