#include "media/video_sampler.h"

#include <algorithm>
#include <cmath>
#include <utility>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "media/cell_record.h"
#include "media/decoder_threads.h"
#include "media/yuv_rgb.h"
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
// Nearest-neighbour, no rounding flag. Bit-exact keeps POWER's vector RGB output out and changes
// nothing on x86-64, now that the pictures kept at full size, whose conversion it would change
// there, are converted by our own code.
constexpr int kScaleFlags = SWS_POINT | SWS_BITEXACT;

// Concealment under threads sees other neighbours than under one: a threaded run that meets
// damage the decoder reports starts again with one thread.
bool Damaged(const AVFrame* f) { return f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0; }

}  // namespace

void VideoSampler::SwsFree::operator()(SwsContext* s) const { sws_freeContext(s); }
void VideoSampler::AvFree::operator()(uint8_t* p) const { av_free(p); }

VideoSampler::VideoSampler(VideoFrontContext* context, int32_t start, int64_t end, FrameSink* sink)
    : ctx_(context),
      sink_(sink),
      start_(start),
      end_(end),
      first_phase_end_((end >= 1 && end < static_cast<int64_t>(start) + kFirstPhaseSeconds)
                           ? end
                           : static_cast<int64_t>(start) + kFirstPhaseSeconds) {}

VideoSampler::~VideoSampler() = default;

bool VideoSampler::Open(const char* path, int threads, bool forced) {
    in_.choice = ctx_->stream_choice;
    if (!in_.Open(path, threads, forced)) return false;
    if (start_ != 0 && !in_.SeekToStart(start_)) {
        // Decode from the beginning instead.
        if (!in_.Open(path, threads, forced)) return false;
    }
    delay_ = in_.decoder.FrameDelay();
    threaded_ = in_.decoder.get()->thread_count > 1;
    if (!MakeScaler()) return false;
    packet_ = NewPacket();
    frame_ = NewFrame();
    if (!packet_ || !frame_) return false;
    ctx_->records.clear();
    ctx_->records.reserve(kInitialRecords);
    return true;
}

bool VideoSampler::MakeScaler() {
    const int width = in_.width;
    const int height = in_.height;
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > limits::kMaxVideoPixels) return false;
    const int div = std::max(1, static_cast<int>(width / kScaledWidth + 0.5));
    sw_ = width / div;
    sh_ = height / div;
    if (sw_ <= 0 || sh_ <= 0 || static_cast<int64_t>(sw_) * sh_ > limits::kMaxScaledVideoPixels) return false;
    pix_fmt_ = in_.decoder.get()->pix_fmt;
    if (pix_fmt_ == AV_PIX_FMT_NONE)
        pix_fmt_ = static_cast<AVPixelFormat>(in_.file.stream(in_.stream)->codecpar->format);
    if (pix_fmt_ == AV_PIX_FMT_NONE) return false;
    sws_.reset(
        sws_getContext(width, height, pix_fmt_, sw_, sh_, AV_PIX_FMT_RGB24, kScaleFlags, nullptr, nullptr, nullptr));
    if (!sws_) return false;
    // The scaler's colour conversion of these differs between processor families.
    own_conversion_ = sw_ == width && sh_ == height && ConvertsToRgb24(pix_fmt_, width, height);
    stride_ = (sw_ * 3 + kRowAlign - 1) / kRowAlign * kRowAlign;
    picture_bytes_ = static_cast<size_t>(stride_) * sh_;
    for (auto& picture : pictures_) {
        picture.reset(static_cast<uint8_t*>(av_mallocz(picture_bytes_ + kRowAlign)));
        if (!picture) return false;
    }
    current_ = pictures_[0].get();
    previous_ = pictures_[1].get();
    return true;
}

VideoSampler::PhaseEnd VideoSampler::FirstPhase() {
    for (;;) {
        const bool read = ReadPacket();
        if (doubtful_) return PhaseEnd::kRetryAlone;
        if (read && 4 * (first_phase_end_ - start_) > record_count_) continue;
        FinishFirstPhase();
        return read ? PhaseEnd::kMoreToRead : PhaseEnd::kDone;
    }
}

VideoSampler::PhaseEnd VideoSampler::SecondPhase() {
    for (;;) {
        const bool read = ReadPacket();
        if (doubtful_) return PhaseEnd::kRetryAlone;
        if (!read || full_) return PhaseEnd::kDone;
        if (end_ >= 1 && 4 * (end_ - start_) <= record_count_) return PhaseEnd::kDone;
    }
}

VideoSampler::Result VideoSampler::Finish() {
    if (delay_ > 0 && clock_read_ && repeats_) return Result::kRetryAlone;
    ctx_->sample_count = static_cast<int32_t>(std::max<int64_t>(0, record_count_));
    return Result::kSampled;
}

VideoSampler::Result VideoSampler::Run(const char* path, int threads, bool forced) {
    if (!Open(path, threads, forced)) return Result::kFailed;
    PhaseEnd end = FirstPhase();
    if (end == PhaseEnd::kMoreToRead) end = SecondPhase();
    if (end == PhaseEnd::kRetryAlone) return Result::kRetryAlone;
    return Finish();
}

bool VideoSampler::ReadPacket() {
    if (av_read_frame(in_.file.get(), packet_.get()) < 0) {
        Drain();
        return false;
    }
    HandlePacket(packet_.get());
    av_packet_unref(packet_.get());
    return true;
}

void VideoSampler::HandlePacket(const AVPacket* p) {
    if (p->stream_index != in_.stream || p->size < kMinPacketBytes) return;
    int64_t ts = 0;
    if (p->dts != AV_NOPTS_VALUE && p->dts >= 0)
        ts = p->dts;
    else if (p->pts != AV_NOPTS_VALUE && p->pts >= 0)
        ts = p->pts;
    double time = static_cast<double>(ts) * in_.tb;
    bool took_clock = false;
    if (time != 0) {
        clock_ = time;
    } else {
        took_clock = clock_ != 0;
        if (took_clock) clock_read_ = true;
        time = clock_;
    }
    clock_ += in_.tb * (1 + 0.5 * repeat_);
    if (last_time_ != -1 && last_time_ < time) interval_ = time - last_time_;
    last_time_ = time;
    const bool moved_start = time < in_.stream_start;
    if (moved_start) in_.stream_start = time;
    const double diff = time - in_.stream_start;
    if (sink_) sink_->Packet(p, diff, took_clock, moved_start);
    if (!decoding_ && !BeginsDecoding(p, diff)) return;
    DecodeAny(p, diff, interval_);
}

// Decoding begins at the first packet of the 10 s lead, as always, when that packet or a later
// one of the lead before the window is a keyframe; otherwise the window's pictures would lack
// their reference, and decoding begins at the keyframe before the lead instead (at most
// kMaxWindowDecodeLeadSeconds before the window), the packets since it held until then.
bool VideoSampler::BeginsDecoding(const AVPacket* p, double diff) {
    const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    if (diff < start_ - kDecodeLeadSeconds) {
        if (key) DropHeld();
        if (key ? diff >= start_ - limits::kMaxWindowDecodeLeadSeconds : !held_.empty()) {
            if (!HoldPacket(p, diff)) DropHeld();
        }
        return false;
    }
    const bool first_of_lead = !lead_seen_;
    lead_seen_ = true;
    if (!held_.empty()) {
        if (key && (first_of_lead || diff < start_)) {
            Replay(held_.size() - held_lead_);  // the lead has its keyframe: the lead alone, as always
        } else if (diff >= start_) {
            Replay(0);  // the window comes without a keyframe since the one held first
        } else if (HoldPacket(p, diff)) {
            ++held_lead_;
            return false;
        } else {
            Replay(held_.size() - held_lead_);  // beyond the bound: the lead alone, as always
        }
    }
    decoding_ = true;
    return true;
}

bool VideoSampler::HoldPacket(const AVPacket* p, double diff) {
    if (held_bytes_ + static_cast<size_t>(p->size) > limits::kMaxHeldPacketBytes) return false;
    HeldPacket h{NewPacket(), diff, interval_};
    if (!h.packet || av_packet_ref(h.packet.get(), p) < 0) return false;
    held_bytes_ += static_cast<size_t>(p->size);
    held_.push_back(std::move(h));
    return true;
}

void VideoSampler::DropHeld() {
    held_.clear();
    held_bytes_ = 0;
    held_lead_ = 0;
}

void VideoSampler::Replay(size_t from) {
    std::vector<HeldPacket> held;
    held.swap(held_);
    DropHeld();
    for (size_t i = from; i < held.size(); ++i) DecodeAny(held[i].packet.get(), held[i].diff, held[i].interval);
}

void VideoSampler::DecodeAny(const AVPacket* p, double diff, double gap) {
    if (delay_ == 0)
        Decode(p, diff, gap);
    else
        DecodeDelayed(p, diff, gap);
}

void VideoSampler::Decode(const AVPacket* p, double diff, double gap) {
    AVCodecContext* dec = in_.decoder.get();
    if (avcodec_send_packet(dec, p) < 0) {
        if (threaded_) doubtful_ = true;
        return;
    }
    while (avcodec_receive_frame(dec, frame_.get()) == 0) {
        if (threaded_ && Damaged(frame_.get())) doubtful_ = true;
        Take(frame_.get(), diff, gap);
        av_frame_unref(frame_.get());
    }
}

void VideoSampler::DecodeDelayed(const AVPacket* p, double diff, double gap) {
    pending_.push_back({diff, gap, p->dts});
    const bool due = pending_.size() > static_cast<size_t>(delay_);
    SentPacket sent;
    if (due) {
        sent = pending_.front();
        pending_.pop_front();
    }
    AVCodecContext* dec = in_.decoder.get();
    if (avcodec_send_packet(dec, p) < 0) {
        doubtful_ = true;
        return;
    }
    while (avcodec_receive_frame(dec, frame_.get()) == 0) {
        // A frame before the threads filled does not keep the known delay.
        if (!due || Damaged(frame_.get())) doubtful_ = true;
        Take(frame_.get(), sent.diff, sent.interval);
        av_frame_unref(frame_.get());
    }
}

// At the end of the file one thread has already handed back the frames of the last packets;
// threads still hold them. A drained frame carries its packet's dts, which tells which of the
// waiting packets it belongs to; what the decoder kept back for reordering one thread never
// shows, so it is left out.
void VideoSampler::Drain() {
    if (delay_ == 0 || pending_.empty()) return;
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].dts == AV_NOPTS_VALUE) {
            doubtful_ = true;
            return;
        }
        for (size_t j = 0; j < i; ++j)
            if (pending_[j].dts == pending_[i].dts) {
                doubtful_ = true;
                return;
            }
    }
    AVCodecContext* dec = in_.decoder.get();
    if (avcodec_send_packet(dec, nullptr) < 0) return;
    while (!pending_.empty() && avcodec_receive_frame(dec, frame_.get()) == 0) {
        const int64_t dts = frame_->pkt_dts;
        while (!pending_.empty() && pending_.front().dts != dts) pending_.pop_front();
        if (pending_.empty()) break;
        const SentPacket sent = pending_.front();
        pending_.pop_front();
        if (Damaged(frame_.get())) doubtful_ = true;
        Take(frame_.get(), sent.diff, sent.interval);
        av_frame_unref(frame_.get());
    }
    av_frame_unref(frame_.get());
}

bool VideoSampler::Scale(const AVFrame* f, uint8_t* dst) const {
    // The scaler is made for one size and format; a frame that changed them is left out.
    if (f->width != in_.width || f->height != in_.height || f->format != pix_fmt_) return false;
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int dst_stride[4] = {stride_, 0, 0, 0};
    if (own_conversion_)
        ConvertToRgb24(f->data, f->linesize, pix_fmt_, sw_, sh_, dst, stride_);
    else
        sws_scale(sws_.get(), f->data, f->linesize, 0, in_.height, planes, dst_stride);
    return true;
}

void VideoSampler::Take(const AVFrame* f, double diff, double gap) {
    repeat_ = f->repeat_pict;
    if (repeat_ != 0) repeats_ = true;
    if (sink_) {
        sink_->Frame(f, diff, gap);
        return;
    }
    const double target = start_ + 0.25 * k_;
    const bool near = target <= diff || (gap != -1 && std::fabs(diff - target) < std::fabs(diff + gap - target));
    if (!near || !Scale(f, current_)) return;
    if (start_ <= diff) {
        if (!Store()) return;
        ++k_;
    }
    std::swap(current_, previous_);
}

bool VideoSampler::Store() {
    if (phase_ == Phase::kFirst) {
        if (copies_.size() >= kMaxFirstPhasePictures) return false;
        if (record_count_ >= 0) border_log_.Add(MeasureBorders({current_, stride_}, {previous_, stride_}, sw_, sh_));
        copies_.emplace_back(current_, current_ + picture_bytes_);
    } else if (record_count_ >= limits::kMaxVideoSamples) {
        full_ = true;
        return false;
    } else if (record_count_ >= 0) {
        ctx_->records.push_back(BuildCellRecord({current_, stride_}, {previous_, stride_}, borders_));
    }
    ++record_count_;
    return true;
}

void VideoSampler::FinishFirstPhase() {
    borders_ = border_log_.Consolidate(sw_, sh_);
    for (size_t i = 0; i + 1 < copies_.size(); ++i)
        ctx_->records.push_back(
            BuildCellRecord({copies_[i + 1].data(), stride_}, {copies_[i].data(), stride_}, borders_));
    std::vector<std::vector<uint8_t>>().swap(copies_);
    phase_ = Phase::kSecond;
}

int SampleVideo(VideoFrontContext* ctx, const char* path, int32_t start, int64_t end) {
    if (!MediaPathFits(path)) return 0;
    bool forced = false;
    const int threads = RequestedDecoderThreads(&forced);
    VideoSampler::Result result = VideoSampler::Result::kRetryAlone;
    if (threads > 1) result = VideoSampler(ctx, start, end).Run(path, threads, forced);
    if (result == VideoSampler::Result::kRetryAlone) result = VideoSampler(ctx, start, end).Run(path, 1, true);
    return result == VideoSampler::Result::kSampled ? 1 : 0;
}

}  // namespace media
