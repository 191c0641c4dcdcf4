#include "media/video_sampler.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "media/borders.h"
#include "media/cell_record.h"
#include "media/decoder_threads.h"
#include "media/media_file.h"
#include "platform/limits.h"

namespace media {

namespace {

// Packets this small carry no picture worth timing.
constexpr int kMinPacketBytes = 17;
// Packets more than this before the start are not decoded.
constexpr double kDecodeLeadSeconds = 10;
// Sampled pictures are scaled to about this width.
constexpr double kScaledWidth = 200.0;
// Two pictures per record of the first phase, plus one spare for a packet that yields two.
constexpr size_t kMaxFirstPhasePictures = kFirstPhaseRecords + 2;
constexpr size_t kInitialRecords = 10000;
// Rows of the RGB pictures are aligned for the scaler.
constexpr int kRowAlign = 64;
// Nearest-neighbour and nothing else: rounding or bit-exact flags change the colour conversion of
// pictures kept at full size, and with it fingerprint bits a peer computes with the plain flag.
constexpr int kScaleFlags = SWS_POINT;

struct AvFree {
    void operator()(uint8_t* p) const { av_free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AvFree>;

struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// A double of seconds as whole seconds, bounded so that no conversion overflows.
int64_t TruncSeconds(double s) {
    constexpr double kBound = 9.0e18;
    if (!(s > -kBound)) return static_cast<int64_t>(-kBound);
    if (s > kBound) return static_cast<int64_t>(kBound);
    return static_cast<int64_t>(s);
}

// The opened video stream of a file and its decoder.
struct VideoInput {
    MediaFile file;
    Decoder decoder;
    int stream = -1;
    int width = 0;
    int height = 0;
    float tb = 0;  // seconds per tick
    double stream_start = 0;

    // `forced`: the thread count was set, not chosen, so it holds for small pictures too.
    bool Open(const char* path, int threads, bool forced) {
        decoder.Close();
        file.Close();
        if (file.OpenAndProbe(path) != 0) return false;
        const AVCodec* codec = FindVideoDecoder(file, path, &stream);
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
        const int64_t first = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        stream_start = static_cast<double>(first) * tb;
        return true;
    }
};

bool SeekStream(AVFormatContext* fmt, int stream, int64_t target_s) {
    const AVRational t = fmt->streams[stream]->time_base;
    if (t.den == 0) return false;
    const int64_t ticks = av_rescale(target_s, t.den, t.num);
    return av_seek_frame(fmt, stream, ticks, AVSEEK_FLAG_BACKWARD) >= 0;
}

// Positions the file at the start: on the video stream, else on the last audio stream.
bool SeekToStart(VideoInput& in, int32_t start) {
    AVFormatContext* fmt = in.file.get();
    const int64_t target = TruncSeconds(in.stream_start + start);
    if (SeekStream(fmt, in.stream, target)) return true;
    FlushReadState(fmt);
    const int audio = LastAudioStream(fmt);
    if (audio < 0 || fmt->streams[audio]->time_base.den == 0) return false;
    const AVStream* st = fmt->streams[audio];
    Decoder decoder;
    if (const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id)) decoder.Open(st, codec);
    const bool ok = SeekStream(fmt, audio, target);
    if (decoder.is_open()) avcodec_flush_buffers(decoder.get());
    if (!ok) FlushReadState(fmt);
    return ok;
}

// Per-pair border measurements of the first phase, one series per field.
struct BorderLog {
    std::vector<int32_t> top, bottom, left, right, topLevel, bottomLevel, leftLevel, rightLevel;

    void Add(const BorderStats& b) {
        top.push_back(b.top);
        bottom.push_back(b.bottom);
        left.push_back(b.left);
        right.push_back(b.right);
        topLevel.push_back(b.topLevel);
        bottomLevel.push_back(b.bottomLevel);
        leftLevel.push_back(b.leftLevel);
        rightLevel.push_back(b.rightLevel);
    }

    BorderStats Consolidate(int w, int h) const {
        BorderSeries s{top.data(),         bottom.data(),    left.data(),      right.data(),
                       topLevel.data(),    bottomLevel.data(), leftLevel.data(), rightLevel.data(),
                       static_cast<int>(top.size())};
        return ConsolidateBorders(s, w, h);
    }
};

// What a frame takes from the packet one thread would have just sent when it came out.
struct SentPacket {
    double diff = 0;
    double interval = -1;
    int64_t dts = AV_NOPTS_VALUE;
};

// Concealment under threads sees other neighbours than under one: a threaded run that meets
// damage the decoder reports starts again with one thread.
bool Damaged(const AVFrame* f) { return f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0; }

constexpr int kSampled = 1;
// The threaded run cannot prove it saw what one thread sees; the caller runs again with one.
constexpr int kRetryAlone = 2;

int SampleWith(VideoFrontContext* ctx, const char* path, int32_t start, int64_t end, int threads, bool forced) {
    VideoInput in;
    if (!in.Open(path, threads, forced)) return 0;
    if (start != 0 && !SeekToStart(in, start)) {
        // Decode from the beginning instead.
        if (!in.Open(path, threads, forced)) return 0;
    }
    // Frame threads hand a frame back `delay` packets after one thread would; the sent packets'
    // times wait in `pending` until their frames are due.
    const int delay = in.decoder.FrameDelay();
    const bool threaded = in.decoder.get()->thread_count > 1;
    std::deque<SentPacket> pending;
    bool clock_read = false;  // a packet without a time took the clock, which frames' repeats move
    bool repeats = false;
    bool doubtful = false;

    const int width = in.width;
    const int height = in.height;
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > limits::kMaxVideoPixels) return 0;
    const int div = std::max(1, static_cast<int>(width / kScaledWidth + 0.5));
    const int sw = width / div;
    const int sh = height / div;
    if (sw <= 0 || sh <= 0 || static_cast<int64_t>(sw) * sh > limits::kMaxScaledVideoPixels) return 0;
    AVPixelFormat pix_fmt = in.decoder.get()->pix_fmt;
    if (pix_fmt == AV_PIX_FMT_NONE) pix_fmt = static_cast<AVPixelFormat>(in.file.stream(in.stream)->codecpar->format);
    if (pix_fmt == AV_PIX_FMT_NONE) return 0;
    std::unique_ptr<SwsContext, SwsFree> sws(
        sws_getContext(width, height, pix_fmt, sw, sh, AV_PIX_FMT_RGB24, kScaleFlags, nullptr, nullptr, nullptr));
    if (!sws) return 0;

    const int stride = (sw * 3 + kRowAlign - 1) / kRowAlign * kRowAlign;
    const size_t picture_bytes = static_cast<size_t>(stride) * sh;
    Buffer pictures[2] = {Buffer(static_cast<uint8_t*>(av_mallocz(picture_bytes + kRowAlign))),
                          Buffer(static_cast<uint8_t*>(av_mallocz(picture_bytes + kRowAlign)))};
    if (!pictures[0] || !pictures[1]) return 0;
    uint8_t* current = pictures[0].get();
    uint8_t* previous = pictures[1].get();

    PacketPtr packet = NewPacket();
    FramePtr frame = NewFrame();
    if (!packet || !frame) return 0;

    double interval = -1;
    double last_time = -1;
    double clock = 0;
    int repeat = 0;
    int k = 0;
    int64_t record_count = -1;
    const int64_t end_limit = (end >= 1 && end < static_cast<int64_t>(start) + kFirstPhaseSeconds)
                                  ? end
                                  : static_cast<int64_t>(start) + kFirstPhaseSeconds;

    bool first_phase = true;
    bool full = false;  // the sample limit is reached: end as at the end of the file
    std::vector<std::vector<uint8_t>> copies;
    BorderLog borders_log;
    BorderStats borders;
    ctx->records.clear();
    ctx->records.reserve(kInitialRecords);

    auto store = [&]() {
        if (first_phase) {
            if (copies.size() >= kMaxFirstPhasePictures) return false;
            if (record_count >= 0) borders_log.Add(MeasureBorders({current, stride}, {previous, stride}, sw, sh));
            copies.emplace_back(current, current + picture_bytes);
        } else if (record_count >= limits::kMaxVideoSamples) {
            full = true;
            return false;
        } else if (record_count >= 0) {
            ctx->records.push_back(BuildCellRecord({current, stride}, {previous, stride}, borders));
        }
        ++record_count;
        return true;
    };

    auto take = [&](const AVFrame* f, double diff, double gap) {
        repeat = f->repeat_pict;
        if (repeat != 0) repeats = true;
        const double target = start + 0.25 * k;
        const bool near = target <= diff ||
                          (gap != -1 && std::fabs(diff - target) < std::fabs(diff + gap - target));
        if (!near) return;
        // The scaler is made for one size and format; a frame that changed them is left out.
        if (f->width != width || f->height != height || f->format != pix_fmt) return;
        uint8_t* dst[4] = {current, nullptr, nullptr, nullptr};
        int dst_stride[4] = {stride, 0, 0, 0};
        sws_scale(sws.get(), f->data, f->linesize, 0, height, dst, dst_stride);
        if (start <= diff) {
            if (!store()) return;
            ++k;
        }
        std::swap(current, previous);
    };

    auto handle = [&](const AVPacket* p) {
        if (p->stream_index != in.stream || p->size < kMinPacketBytes) return;
        int64_t ts = 0;
        if (p->dts != AV_NOPTS_VALUE && p->dts >= 0)
            ts = p->dts;
        else if (p->pts != AV_NOPTS_VALUE && p->pts >= 0)
            ts = p->pts;
        double time = static_cast<double>(ts) * in.tb;
        if (time != 0) {
            clock = time;
        } else {
            if (clock != 0) clock_read = true;
            time = clock;
        }
        clock += in.tb * (1 + 0.5 * repeat);
        if (last_time != -1 && last_time < time) interval = time - last_time;
        last_time = time;
        if (time < in.stream_start) in.stream_start = time;
        const double diff = time - in.stream_start;
        if (diff < start - kDecodeLeadSeconds) return;
        AVCodecContext* dec = in.decoder.get();
        if (delay == 0) {
            if (avcodec_send_packet(dec, p) < 0) {
                if (threaded) doubtful = true;
                return;
            }
            while (avcodec_receive_frame(dec, frame.get()) == 0) {
                if (threaded && Damaged(frame.get())) doubtful = true;
                take(frame.get(), diff, interval);
                av_frame_unref(frame.get());
            }
            return;
        }
        pending.push_back({diff, interval, p->dts});
        const bool due = pending.size() > static_cast<size_t>(delay);
        SentPacket sent;
        if (due) {
            sent = pending.front();
            pending.pop_front();
        }
        if (avcodec_send_packet(dec, p) < 0) {
            doubtful = true;
            return;
        }
        while (avcodec_receive_frame(dec, frame.get()) == 0) {
            // A frame before the threads filled does not keep the known delay.
            if (!due || Damaged(frame.get())) doubtful = true;
            take(frame.get(), sent.diff, sent.interval);
            av_frame_unref(frame.get());
        }
    };

    // At the end of the file one thread has already handed back the frames of the last packets;
    // threads still hold them. A drained frame carries its packet's dts, which tells which of the
    // waiting packets it belongs to; what the decoder kept back for reordering one thread never
    // shows, so it is left out.
    auto drain = [&]() {
        if (delay == 0 || pending.empty()) return;
        for (size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].dts == AV_NOPTS_VALUE) {
                doubtful = true;
                return;
            }
            for (size_t j = 0; j < i; ++j)
                if (pending[j].dts == pending[i].dts) {
                    doubtful = true;
                    return;
                }
        }
        AVCodecContext* dec = in.decoder.get();
        if (avcodec_send_packet(dec, nullptr) < 0) return;
        while (!pending.empty() && avcodec_receive_frame(dec, frame.get()) == 0) {
            const int64_t dts = frame->pkt_dts;
            while (!pending.empty() && pending.front().dts != dts) pending.pop_front();
            if (pending.empty()) break;
            const SentPacket sent = pending.front();
            pending.pop_front();
            if (Damaged(frame.get())) doubtful = true;
            take(frame.get(), sent.diff, sent.interval);
            av_frame_unref(frame.get());
        }
        av_frame_unref(frame.get());
    };

    auto finish_first_phase = [&]() {
        borders = borders_log.Consolidate(sw, sh);
        for (size_t i = 0; i + 1 < copies.size(); ++i)
            ctx->records.push_back(
                BuildCellRecord({copies[i + 1].data(), stride}, {copies[i].data(), stride}, borders));
        std::vector<std::vector<uint8_t>>().swap(copies);
        first_phase = false;
    };

    AVFormatContext* fmt = in.file.get();
    for (;;) {
        const bool read = av_read_frame(fmt, packet.get()) >= 0;
        if (read) {
            handle(packet.get());
            av_packet_unref(packet.get());
        }
        if (!read) drain();
        if (doubtful) return kRetryAlone;
        if (first_phase) {
            if (read && 4 * (end_limit - start) > record_count) continue;
            finish_first_phase();
            if (!read) break;
        } else {
            if (!read || full) break;
            if (end >= 1 && 4 * (end - start) <= record_count) break;
        }
    }

    if (delay > 0 && clock_read && repeats) return kRetryAlone;
    ctx->sample_count = static_cast<int32_t>(std::max<int64_t>(0, record_count));
    return kSampled;
}

}  // namespace

int SampleVideo(VideoFrontContext* ctx, const char* path, int32_t start, int64_t end) {
    if (!MediaPathFits(path)) return 0;
    bool forced = false;
    const int threads = RequestedDecoderThreads(&forced);
    if (threads > 1) {
        const int rc = SampleWith(ctx, path, start, end, threads, forced);
        if (rc != kRetryAlone) return rc;
    }
    return SampleWith(ctx, path, start, end, 1, true);
}

}  // namespace media
