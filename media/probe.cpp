#include "media/probe.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/limits.h"

#include "media/media.h"
#include "media/media_file.h"

namespace media {

int FastestVideoStream(const AVFormatContext* file) {
    int index = -1;
    float best = 0.0f;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        if (!IsVideoStream(file->streams[i])) continue;
        const float f = StreamFrameRate(file->streams[i]);
        if (best < f) {  // 0 and NaN never win
            index = static_cast<int>(i);
            best = f;
        }
    }
    return index;
}

namespace {

int64_t ToSeconds(int64_t ts, AVRational time_base) {
    if (ts == AV_NOPTS_VALUE || ts <= 0 || time_base.num <= 0 || time_base.den <= 0) return 0;
    return av_rescale_rnd(ts, time_base.num, time_base.den, AV_ROUND_DOWN);
}

// The longest of the streams' own durations, for containers that state none of their own.
int64_t StreamsDurationSeconds(const AVFormatContext* ctx) {
    int64_t best = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        best = std::max(best, ToSeconds(st->duration, st->time_base));
    }
    return best;
}

// Reads at most limits::kDurationScanPackets packets from where the demuxer stands; the end of
// the latest one, from its stream's start, in seconds. Read from the start, packets without
// timestamps (raw elementary streams) count by their durations.
int64_t LatestPacketEnd(AVFormatContext* ctx, bool from_start) {
    PacketPtr packet = NewPacket();
    if (!packet) return 0;
    std::vector<int64_t> summed(ctx->nb_streams, 0);
    int64_t best = 0;
    for (int64_t n = 0; n < limits::kDurationScanPackets; ++n) {
        if (av_read_frame(ctx, packet.get()) < 0) break;
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (index < ctx->nb_streams) {
            const AVStream* st = ctx->streams[index];
            int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ts != AV_NOPTS_VALUE) {
                if (packet->duration > 0) ts += packet->duration;
                if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
                best = std::max(best, ToSeconds(ts, st->time_base));
            } else if (from_start && packet->duration > 0 && summed[index] < INT64_MAX - packet->duration) {
                summed[index] += packet->duration;
                best = std::max(best, ToSeconds(summed[index], st->time_base));
            }
        }
        av_packet_unref(packet.get());
    }
    return best;
}

// The timestamps of the last packets: a seek to near the end, then a bounded read; for streams
// whose timestamps only count from the start (raw elementary streams), a bounded read from there.
int64_t LastPacketsSeconds(MediaFile& file) {
    AVFormatContext* ctx = file.get();
    const int64_t size = file.FileSize();
    if (size > 0) {
        const int64_t tail = std::max<int64_t>(0, size - limits::kDurationTailBytes);
        if (av_seek_frame(ctx, -1, tail, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY) >= 0) {
            const int64_t seconds = LatestPacketEnd(ctx, false);
            if (seconds > 0) return seconds;
        }
        // A demuxer that cannot seek by bytes (Matroska without cues) still stands near the
        // start, where the probe left it.
        av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY);
    }
    return LatestPacketEnd(ctx, true);
}

}  // namespace

int32_t GetMediaDuration(const char* path) {
    SilenceFfmpegLog();
    if (path == nullptr) return 0;
    MediaFile file;
    if (file.OpenAndProbe(path) != 0) return 0;
    int64_t seconds = file.DurationSeconds();
    if (seconds <= 0) seconds = StreamsDurationSeconds(file.get());
    if (seconds <= 0) seconds = LastPacketsSeconds(file);
    return static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX));
}

int32_t GetMediaFiletype(const char* path) {
    SilenceFfmpegLog();
    if (path == nullptr) return AVERROR(EINVAL);
    MediaFile file;
    const int rc = file.OpenAndProbe(path);
    if (rc < 0) return rc;
    if (rc > 0) return 0;
    const AVFormatContext* ctx = file.get();
    const int audio = FirstAudioStream(ctx);
    const int video = FastestVideoStream(ctx);
    if (video >= 0) return 1;
    return audio >= 0 ? 2 : 0;
}

int ProbeVideo(VideoFrontContext* context, const char* path) {
    context->file_size = 0;
    context->duration = 0;
    if (!MediaPathFits(path)) return 0;
    MediaFile file;
    if (file.OpenAndProbe(path) != 0) return 0;
    int index = -1;
    if (FindVideoDecoder(file, path, &index) == nullptr) return 0;
    const AVStream* st = file.stream(index);
    context->width = st->codecpar->width;
    context->height = st->codecpar->height;
    context->frame_rate = StreamFrameRate(st);
    context->file_size += static_cast<int32_t>(static_cast<uint32_t>(file.FileSize() & 0xFFFFFFFF));
    context->duration += static_cast<float>(file.DurationSeconds());
    file.Close();
    for (int32_t& r : context->reserved) r = 0;
    context->byte_rate = static_cast<float>(context->file_size) / context->duration;
    return 1;
}

}  // namespace media
