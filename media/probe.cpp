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

// What a bounded read of packets saw: the end of the latest one, from its stream's start, in
// seconds, and whether the read reached the end of the file (otherwise the file may go on).
struct PacketEnd {
    int64_t seconds = 0;
    bool at_end = false;
};

// Reads at most limits::kDurationScanPackets packets from where the demuxer stands. Read from the
// start, packets without timestamps (raw elementary streams) count by their durations.
PacketEnd LatestPacketEnd(AVFormatContext* ctx, bool from_start) {
    PacketEnd end;
    PacketPtr packet = NewPacket();
    if (!packet) return end;
    // Demuxers of MPEG program and transport streams add streams while reading.
    std::vector<int64_t> summed(ctx->nb_streams, 0);
    for (int64_t n = 0; n < limits::kDurationScanPackets; ++n) {
        const int rc = av_read_frame(ctx, packet.get());
        if (rc < 0) {
            end.at_end = rc == AVERROR_EOF;
            break;
        }
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (index < ctx->nb_streams) {
            if (index >= summed.size()) summed.resize(ctx->nb_streams, 0);
            const AVStream* st = ctx->streams[index];
            int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ts != AV_NOPTS_VALUE) {
                if (packet->duration > 0) ts += packet->duration;
                if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
                end.seconds = std::max(end.seconds, ToSeconds(ts, st->time_base));
            } else if (from_start && packet->duration > 0 && summed[index] < INT64_MAX - packet->duration) {
                summed[index] += packet->duration;
                end.seconds = std::max(end.seconds, ToSeconds(summed[index], st->time_base));
            }
        }
        av_packet_unref(packet.get());
    }
    return end;
}

// The timestamps of the last packets: a seek to near the end, then a bounded read; for streams
// whose timestamps only count from the start (raw elementary streams), a bounded read from there.
PacketEnd LastPacketsSeconds(MediaFile& file) {
    AVFormatContext* ctx = file.get();
    const int64_t size = file.FileSize();
    if (size > 0) {
        const int64_t tail = std::max<int64_t>(0, size - limits::kDurationTailBytes);
        if (av_seek_frame(ctx, -1, tail, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY) >= 0) {
            const PacketEnd end = LatestPacketEnd(ctx, false);
            if (end.seconds > 0) return end;
        }
        // A demuxer that cannot seek by bytes (Matroska without cues) still stands near the
        // start, where the probe left it.
        av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY);
    }
    return LatestPacketEnd(ctx, true);
}

// The packets from a little before where the container says the file ends: a seek by time, so
// that every demuxer keeps its timestamps (a seek by bytes does not in AVI), then a bounded read.
// A claim past the end lands on the last keyframe; a claim short of the end reads on to it.
PacketEnd PacketsFromClaim(MediaFile& file, int64_t claimed_s) {
    AVFormatContext* ctx = file.get();
    const int64_t origin = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    // Past the last sample some demuxers (MP4) refuse the seek: then near the end the streams
    // state (a forged movie header leaves the tracks' own), then from the start.
    const int64_t streams_s = StreamsDurationSeconds(ctx);
    for (int64_t end_s : {claimed_s, streams_s > 0 && streams_s < claimed_s ? streams_s : int64_t{0}, int64_t{0}}) {
        const int64_t from = std::max<int64_t>(0, end_s - limits::kDurationCheckLeadSeconds);
        if (from >= (INT64_MAX - std::max<int64_t>(origin, 0)) / AV_TIME_BASE) continue;
        if (av_seek_frame(ctx, -1, origin + from * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD) >= 0)
            return LatestPacketEnd(ctx, false);
        FlushReadState(ctx);
    }
    return PacketEnd{};
}

int64_t Clamp32(int64_t seconds) { return std::min<int64_t>(seconds, INT32_MAX); }

}  // namespace

MediaDuration CheckMediaDuration(const char* path) {
    SilenceFfmpegLog();
    MediaDuration d;
    if (path == nullptr) return d;
    MediaFile file;
    if (file.OpenAndProbe(path) != 0) return d;
    d.video_choices = static_cast<int32_t>(VideoStreamChoices(file.get()).size());
    d.audio_choices = static_cast<int32_t>(AudioStreamChoices(file.get()).size());
    int64_t claimed = file.DurationSeconds();
    if (claimed <= 0) claimed = StreamsDurationSeconds(file.get());
    if (claimed <= 0) {
        d.seconds = d.claimed = static_cast<int32_t>(Clamp32(LastPacketsSeconds(file).seconds));
        return d;
    }
    d.seconds = d.claimed = static_cast<int32_t>(Clamp32(claimed));
    // One field must not decide how much of the file is screened: the packets overrule a claim
    // they contradict. A read that did not reach the end only shows that the file is longer.
    const PacketEnd end = PacketsFromClaim(file, claimed);
    if (end.seconds <= 0) return d;
    const bool longer = end.seconds > claimed + limits::kDurationClaimToleranceSeconds;
    const bool shorter = end.at_end && end.seconds + limits::kDurationClaimToleranceSeconds < claimed;
    if (longer || shorter) d.seconds = static_cast<int32_t>(Clamp32(end.seconds));
    return d;
}

int32_t GetMediaDuration(const char* path) { return CheckMediaDuration(path).seconds; }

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
    if (FindVideoDecoder(file, path, &index, context->stream_choice) == nullptr) return 0;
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
