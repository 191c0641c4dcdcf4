/*
 * Opens a video file with a decoder for the chosen stream and moves the read position to a start
 * time. Open sets the stream index and clock values that SeekToStart uses, so it must have
 * succeeded first. It can be called again on the same object, which the sampler does to read from
 * the beginning when seeking fails.
 */
#include "media/video_input.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include "media/decoder_threads.h"
#include "platform/limits.h"

namespace media {

namespace {

// A double of seconds as whole seconds, bounded so that no conversion overflows.
int64_t TruncSeconds(double s) {
    constexpr double kBound = 9.0e18;
    // Written as a negated comparison so that NaN lands here too instead of reaching the cast.
    if (!(s > -kBound)) return static_cast<int64_t>(-kBound);
    if (s > kBound) return static_cast<int64_t>(kBound);
    return static_cast<int64_t>(s);
}

bool SeekStream(AVFormatContext* fmt, int stream, int64_t target_s) {
    const AVRational t = fmt->streams[stream]->time_base;
    if (t.den == 0) return false;
    // Seconds times den / num: 12 s in a 1/90000 time base is tick 1080000.
    const int64_t ticks = av_rescale(target_s, t.den, t.num);
    return av_seek_frame(fmt, stream, ticks, AVSEEK_FLAG_BACKWARD) >= 0;
}

}  // namespace

bool VideoInput::Open(const char* path, int threads, bool forced) {
    decoder.Close();
    file.Close();
    if (file.OpenAndProbe(path) != 0) return false;
    const AVCodec* codec = FindVideoDecoder(file, path, &stream, choice);
    if (codec == nullptr) return false;
    const AVStream* st = file.stream(stream);
    // The size the stream reports, whatever the decoder makes of it when it opens.
    width = st->codecpar->width;
    height = st->codecpar->height;
    if (!forced && static_cast<int64_t>(width) * height < limits::kMinThreadedVideoPixels) threads = 1;
    const DecoderThreading threading = VideoDecoderThreading(codec->id, threads);
    if (decoder.OpenThreaded(st, codec, threading.count, threading.frames) < 0) return false;
    const AVRational t = st->time_base;
    tb = t.den != 0 ? static_cast<float>(t.num) / static_cast<float>(t.den) : 0.0f;
    // A stream without a start time counts as starting at 0.
    const int64_t first = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    stream_start = static_cast<double>(first) * tb;
    return true;
}

bool VideoInput::SeekToStart(int32_t start) {
    AVFormatContext* fmt = file.get();
    // The fraction is dropped: a stream starting at 1.4 s with start 10 seeks to 11 s, not 11.4,
    // so for positive times the target is never late.
    const int64_t target = TruncSeconds(stream_start + start);
    if (SeekStream(fmt, stream, target)) return true;
    FlushReadState(fmt);
    const int audio = LastAudioStream(fmt);
    if (audio < 0 || fmt->streams[audio]->time_base.den == 0) return false;
    const AVStream* st = fmt->streams[audio];
    Decoder audio_decoder;
    if (const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id)) audio_decoder.Open(st, codec);
    const bool ok = SeekStream(fmt, audio, target);
    if (audio_decoder.is_open()) avcodec_flush_buffers(audio_decoder.get());
    if (!ok) FlushReadState(fmt);
    return ok;
}

}  // namespace media
