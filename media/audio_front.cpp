// The audio fingerprint of a time range of a file: the first audio stream from the requested
// second, 16 kHz mono, analysed in overlapping blocks of 1.25 s.
#include "media/audio_front.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "media/audio_frame_queue.h"
#include "media/media.h"
#include "media/media_file.h"
#include "media/sample_convert.h"
#include "platform/coding.h"
#include "platform/task_thread.h"

namespace media {

namespace {

constexpr int kOutRate = 16000;
constexpr int kOutChannels = 2;
// The resampler's filter: 16 taps, 2^10 phases, no interpolation between phases, cutoff 0.8.
constexpr int kFilterTaps = 16;
constexpr int kPhaseShift = 10;
constexpr double kCutoff = 0.8;
// Downmixing keeps every mix within full scale, as for 16-bit output, also where the resampler
// hands out float.
constexpr double kRematrixMax = 1.0;

constexpr int kBlockSamples = 20000;
constexpr int kBlockOverlap = 4000;  // the last frame step of a block starts the next one
// Blocks analysed beyond the requested seconds, for the differences at the range's ends.
constexpr int kExtraBlocks = 6;
// A run of packets of other streams this long means the audio has ended.
constexpr int kMaxOtherPackets = 10000;
// Stereo samples converted per resampler call; the buffer never grows beyond this.
constexpr int kConvertChunk = 8192;
constexpr size_t kReservedBytes = 512;
constexpr size_t kMinWordGroups = 1;  // K / 4 below this is too short to match
constexpr size_t kWordsPerGroup = 4;
// Decoded frames the reading thread may be ahead of the analysis (a few hundred milliseconds of
// audio), and how many the analysis waits for when it has caught up.
constexpr size_t kQueuedFrames = 64;
constexpr size_t kWakeBatch = 8;
// Sound whose channels' difference carries more than this many times the energy of their sum
// cancels in the mono mix (one channel's phase inverted): it is mixed as the difference, which
// is the sum the unchanged channels would have given. Measured over the first
// kMixDecisionBlocks blocks analysed (45 s, an audio window), the real media set's widest stereo
// reaches 1.9, so normal files keep their mix; until the decision each block keeps its difference
// mix (1.8 MB in all) in case it wins.
constexpr int64_t kAntiPhaseEnergyRatio = 3;
constexpr int kMixDecisionBlocks = 45;
// Frames the analyser makes of one full block.
constexpr size_t kFramesPerBlock = kBlockSamples / 4000 - 1;

struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// A double that stands for an integer count of seconds or ticks, made safe to convert: forged
// timestamps may be far outside the int64 range.
int64_t TruncToInt64(double v) {
    if (!(v == v)) return 0;
    constexpr double kLimit = 9.0e18;
    if (v > kLimit) return static_cast<int64_t>(kLimit);
    if (v < -kLimit) return -static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(v);
}

double Seconds(AVRational tb) { return tb.den == 0 ? 0.0 : static_cast<double>(tb.num) / tb.den; }

// Seeks `stream` to `seconds` (in its own time base), at or before it.
bool SeekSeconds(AVFormatContext* file, int stream, AVRational tb, int64_t seconds) {
    if (tb.num <= 0 || tb.den <= 0) return false;
    const int64_t target = av_rescale(seconds, tb.den, tb.num);
    return av_seek_frame(file, stream, target, AVSEEK_FLAG_BACKWARD) >= 0;
}

// Packets in a row whose frames must agree before an extraction takes the shared decode's.
constexpr int kSharedAgreePackets = 8;

bool SameAudioFrame(const AVFrame* a, const AVFrame* b) {
    if (a->format != b->format || a->sample_rate != b->sample_rate || a->nb_samples != b->nb_samples ||
        av_channel_layout_compare(&a->ch_layout, &b->ch_layout) != 0)
        return false;
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(a->format);
    const int channels = a->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const size_t bytes =
        static_cast<size_t>(a->nb_samples) * av_get_bytes_per_sample(fmt) * static_cast<size_t>(planar ? 1 : channels);
    for (int c = 0; c < (planar ? channels : 1); ++c)
        if (std::memcmp(a->extended_data[c], b->extended_data[c], bytes) != 0) return false;
    return true;
}

class AudioExtraction {
public:
    AudioExtraction(int32_t start, int32_t length, CMFCC* mfcc, std::vector<CMFCC::FrameEnergies>* frames,
                    size_t max_frames, bool reading_thread, int32_t choice)
        : choice_(choice),
          start_(start),
          length_(length),
          limited_(static_cast<int64_t>(start) + length != -1),
          mfcc_(mfcc),
          frames_(frames),
          max_frames_(max_frames),
          reading_thread_(reading_thread && platform::ProcessorCount() >= 2) {}
    ~AudioExtraction() { av_channel_layout_uninit(&made_layout_); }
    AudioExtraction(const AudioExtraction&) = delete;
    AudioExtraction& operator=(const AudioExtraction&) = delete;

    int Run(const char* path);
    // Frames from `shared` once they agree with this extraction's own (see SharedAudioDecode).
    void Share(SharedAudioDecode* shared) { shared_ = shared; }
    bool lost() const { return lost_; }
    int64_t first_pos() const { return first_pos_; }

private:
    bool OpenAudio();
    void Position(const char* path, int video);
    bool TakeFormat();
    bool MakeResampler();
    // Receives each decoded frame with its packet time t and the stream start w at that packet;
    // false when no more frames are wanted.
    using FrameSink = std::function<bool(AVFrame* frame, double t, double w)>;

    // False when the resampler cannot be made.
    bool ReadPackets();
    // Reads until the file ends, the sink wants no more frames, the run of other packets is too
    // long, or `stop` (when given) is set.
    void ReadAndDecode(const FrameSink& sink, const std::atomic<bool>* stop = nullptr);
    bool DecodePacket(const AVPacket* packet, double t, AVFrame* frame, const FrameSink& sink);
    bool Take(const AVFrame* frame, double t, double w);
    void Convert(const AVFrame* frame, double t, double w);
    void Append(const int16_t* stereo, int pairs, double t, double w);
    // Adds the energies of the channels' sum and difference over `samples` stereo pairs.
    void Measure(const int16_t* stereo, int samples);
    // The mono block of `samples` stereo pairs in `to`, mixed as the difference or the sum.
    static void Mix(const int16_t* stereo, int samples, bool difference, int16_t* to);
    // A full block to analyse: at once once the mix is decided, else held until it is.
    void TakeBlock();
    // Decides the mix and analyses the held blocks.
    void Decide();
    bool FrameMatches(const AVFrame* frame) const;

    const int32_t choice_;
    const int32_t start_;
    const int32_t length_;
    const bool limited_;
    CMFCC* const mfcc_;
    std::vector<CMFCC::FrameEnergies>* const frames_;
    const size_t max_frames_;
    const bool reading_thread_;

    MediaFile file_;
    Decoder decoder_;
    const AVCodec* codec_ = nullptr;
    int audio_ = -1;
    SwrPtr swr_;
    AVSampleFormat made_format_ = AV_SAMPLE_FMT_NONE;
    int made_rate_ = 0;
    AVChannelLayout made_layout_ = {};

    // Positioning, then the reading side: w, the audio clock and its time base.
    double stream_start_ = 0;  // w: seconds
    double clock_ = 0;         // ticks of the audio time base
    double tick_ = 0;          // the audio time base in seconds
    // The analysing side: it alone touches what follows once reading has begun.
    bool done_ = false;
    bool full_ = false;  // at the frame limit: stop at once, even inside a decoded piece
    int64_t blocks_ = 0;
    std::array<int16_t, kBlockSamples> block_ = {};
    std::array<int16_t, 2 * kBlockSamples> stereo_ = {};  // the block's pairs before mixing
    int held_ = 0;
    // Until the mix is decided, full blocks are analysed as the sum, which nearly all sound
    // keeps, while the decoder goes on. Their difference mix waits here; if it is chosen, the
    // sum's frames (frames_ from held_from_ on) are dropped. The energies decide.
    std::vector<int16_t> waiting_;
    size_t waiting_blocks_ = 0;
    size_t held_from_ = 0;
    int64_t sum_energy_ = 0;
    int64_t diff_energy_ = 0;
    bool decided_ = false;
    bool difference_ = false;
    std::vector<int16_t> converted_;
    // The resampler hands out float where it works in float; the step to 16 bits is ours.
    AVSampleFormat out_format_ = AV_SAMPLE_FMT_S16;
    std::vector<float> resampled_;
    // Sharing: packets in a row whose own frames equalled the shared decode's, and the switch.
    SharedAudioDecode* shared_ = nullptr;
    int agreed_ = 0;
    bool switched_ = false;
    bool lost_ = false;
    int64_t first_pos_ = -1;
    bool DecodeShared(const AVPacket* packet, double t, const FrameSink& sink);
};

int AudioExtraction::Run(const char* path) {
    SilenceFfmpegLog();
    if (file_.OpenAndProbe(path) != 0) return -1;

    // The video stream only decides where to seek; one whose decoder will not open does not count.
    int video = ChooseVideoStream(file_.get());
    if (video >= 0) {
        Decoder probe;
        const AVCodec* codec = avcodec_find_decoder(file_.stream(video)->codecpar->codec_id);
        if (codec == nullptr || probe.Open(file_.stream(video), codec) < 0) video = -1;
    }

    const std::vector<int> choices = AudioStreamChoices(file_.get());
    if (choice_ < 0 || static_cast<size_t>(choice_) >= choices.size()) return -1;
    audio_ = choices[static_cast<size_t>(choice_)];
    codec_ = avcodec_find_decoder(file_.stream(audio_)->codecpar->codec_id);
    if (codec_ == nullptr || !OpenAudio()) return -1;

    Position(path, video);
    if (!decoder_.is_open()) return -1;
    if (!TakeFormat() || !ReadPackets()) return -1;
    // The partial block, whatever the start test would say.
    if (!decided_) {
        if (!done_ && held_ > 0) Measure(stereo_.data(), held_);
        Decide();
    }
    if (!done_ && held_ > 0) {
        Mix(stereo_.data(), held_, difference_, block_.data());
        mfcc_->AnalyseBlock(block_.data(), static_cast<size_t>(held_), frames_);
    }
    return 1;
}

bool AudioExtraction::OpenAudio() { return decoder_.OpenSound(file_.stream(audio_), codec_) >= 0; }

void AudioExtraction::Position(const char* path, int video) {
    bool positioned = false;
    if (video >= 0) {
        const AVStream* st = file_.stream(video);
        if (st->time_base.den != 0) {
            const int64_t first = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
            stream_start_ = static_cast<double>(first) * Seconds(st->time_base);
            if (start_ != 0) {
                positioned = SeekSeconds(file_.get(), video, st->time_base, TruncToInt64(stream_start_ + start_));
            }
        }
    }
    if (positioned || start_ == 0) return;
    const AVStream* st = file_.stream(audio_);
    if (st->time_base.den == 0) return;
    if (SeekSeconds(file_.get(), audio_, st->time_base, TruncToInt64(start_ + stream_start_))) {
        avcodec_flush_buffers(decoder_.get());
        return;
    }
    // Start again from the beginning of the file with a fresh decoder.
    decoder_.Close();
    file_.Close();
    if (file_.OpenAndProbe(path) != 0) return;
    if (file_.stream(audio_) == nullptr || file_.stream(audio_)->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        return;
    }
    OpenAudio();
}

// The format the decoder reports at opening, which the resampler is made for.
bool AudioExtraction::TakeFormat() {
    const AVCodecContext* dec = decoder_.get();
    if (dec->sample_rate <= 0) return false;
    made_rate_ = dec->sample_rate;
    made_format_ = dec->sample_fmt;
    if (made_format_ == AV_SAMPLE_FMT_NONE) {
        made_format_ = static_cast<AVSampleFormat>(file_.stream(audio_)->codecpar->format);
    }
    if (made_format_ == AV_SAMPLE_FMT_NONE) return false;
    return av_channel_layout_copy(&made_layout_, &dec->ch_layout) >= 0;
}

// Uses only what TakeFormat kept, so it may run while the decoder works on another thread.
bool AudioExtraction::MakeResampler() {
    // A layout that only gives a channel count is taken as that count's usual layout.
    AVChannelLayout in_layout = {};
    if (made_layout_.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&in_layout, made_layout_.nb_channels);
    } else if (av_channel_layout_copy(&in_layout, &made_layout_) < 0) {
        return false;
    }
    AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* raw = nullptr;
    out_format_ = ResamplerOutputFormat(made_format_);
    const int rc =
        swr_alloc_set_opts2(&raw, &out_layout, out_format_, kOutRate, &in_layout, made_format_, made_rate_, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    swr_.reset(raw);
    if (rc < 0 || raw == nullptr) return false;
    if (av_opt_set_int(raw, "filter_size", kFilterTaps, 0) < 0 ||
        av_opt_set_int(raw, "phase_shift", kPhaseShift, 0) < 0 || av_opt_set_int(raw, "linear_interp", 0, 0) < 0 ||
        av_opt_set_int(raw, "exact_rational", 0, 0) < 0 || av_opt_set_double(raw, "cutoff", kCutoff, 0) < 0 ||
        av_opt_set_double(raw, "rematrix_maxval", kRematrixMax, 0) < 0) {
        return false;
    }
    if (swr_init(raw) < 0) return false;
    converted_.resize(static_cast<size_t>(kConvertChunk) * kOutChannels);
    if (out_format_ == AV_SAMPLE_FMT_FLT) resampled_.resize(converted_.size());
    return true;
}

// Decoding and the resampling with analysis take about the same time, so with a second processor
// the packets are read and decoded on a thread of their own, which starts while the resampler is
// being made. The frames reach the analysis in the same order with the same times, so the words
// are the same either way. A decoder that still chooses DSP functions while decoding does so
// with the processor's flags hidden (CPathsScope), which must not happen while the resampler
// chooses its own: for such a decoder the resampler is made first.
bool AudioExtraction::ReadPackets() {
    const FrameSink take = [this](AVFrame* frame, double t, double w) { return Take(frame, t, w); };
    bool made = false;
    auto alone = [this, &take, &made] {
        if (!made && !MakeResampler()) return false;
        ReadAndDecode(take);
        return true;
    };
    if (!reading_thread_) return alone();
    if (decoder_.chooses_while_decoding()) {
        if (!MakeResampler()) return false;
        made = true;
    }
    AudioFrameQueue queue(kQueuedFrames, kWakeBatch);
    FramePtr frame = NewFrame();
    if (!frame) return alone();
    std::atomic<bool> stop{false};
    std::unique_ptr<platform::TaskThread> reader = platform::TaskThread::Start([this, &queue, &stop] {
        try {
            ReadAndDecode([&queue](AVFrame* f, double t, double w) { return queue.Push(f, t, w); }, &stop);
        } catch (...) {
            // Reading ends here; what was handed over is still analysed.
        }
        queue.Finish();
    });
    if (!reader) return alone();
    struct Joiner {
        AudioFrameQueue& queue;
        std::atomic<bool>& stop;
        platform::TaskThread& thread;
        ~Joiner() {
            stop = true;
            queue.Stop();
            thread.Join();
        }
    } joiner{queue, stop, *reader};
    if (!made && !MakeResampler()) return false;
    double t = 0, w = 0;
    while (queue.Pop(frame.get(), &t, &w)) {
        const bool more = Take(frame.get(), t, w);
        av_frame_unref(frame.get());
        if (!more) break;
    }
    return true;
}

void AudioExtraction::ReadAndDecode(const FrameSink& sink, const std::atomic<bool>* stop) {
    PacketPtr packet = NewPacket();
    FramePtr frame = NewFrame();
    if (!packet || !frame) return;
    const AVStream* st = file_.stream(audio_);
    tick_ = Seconds(st->time_base);
    int others = 0;
    bool more = true;
    while (more && others <= kMaxOtherPackets && (stop == nullptr || !*stop) &&
           av_read_frame(file_.get(), packet.get()) >= 0) {
        if (packet->stream_index != audio_) {
            ++others;
            av_packet_unref(packet.get());
            continue;
        }
        others = 0;
        const int64_t pts = packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts;
        // A packet without a timestamp takes the last one seen.
        if (pts != 0) clock_ = static_cast<double>(pts);
        const int64_t ts = TruncToInt64(clock_);
        clock_ += tick_;
        const double t = static_cast<double>(ts) * tick_;
        if (t < stream_start_) stream_start_ = t;
        if (t - stream_start_ >= static_cast<double>(start_) - 1) {
            more = DecodePacket(packet.get(), t, frame.get(), sink);
        } else if (switched_) {
            lost_ = true;  // the shared decode decoded a packet this one leaves out
            more = false;
        }
        av_packet_unref(packet.get());
    }
}

bool AudioExtraction::DecodePacket(const AVPacket* packet, double t, AVFrame* frame, const FrameSink& sink) {
    if (shared_ != nullptr) return DecodeShared(packet, t, sink);
    const int sent = decoder_.Send(packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return true;  // a broken packet ends here
    bool more = true;
    while (more && decoder_.Receive(frame) >= 0) {
        more = sink(frame, t, stream_start_);
        av_frame_unref(frame);
    }
    return more;
}

// As DecodePacket, with the frames compared against the shared decode's until enough packets in
// a row agree, and taken from it after that.
bool AudioExtraction::DecodeShared(const AVPacket* packet, double t, const FrameSink& sink) {
    const std::vector<FramePtr>* theirs = shared_->FramesOf(packet);
    if (switched_) {
        if (theirs == nullptr) {
            lost_ = true;  // our decoder skipped packets: nothing after this can be vouched for
            return false;
        }
        bool more = true;
        for (const FramePtr& f : *theirs)
            if (more) more = sink(f.get(), t, stream_start_);
        return more;
    }
    if (first_pos_ < 0) first_pos_ = packet->pos;
    std::vector<FramePtr> ours;
    const int sent = decoder_.Send(packet);
    if (!(sent < 0 && sent != AVERROR(EAGAIN))) {
        for (;;) {
            FramePtr f = NewFrame();
            if (!f || decoder_.Receive(f.get()) < 0) break;
            ours.push_back(std::move(f));
        }
    }
    bool same = theirs != nullptr && theirs->size() == ours.size();
    for (size_t i = 0; same && i < ours.size(); ++i) same = SameAudioFrame(ours[i].get(), (*theirs)[i].get());
    agreed_ = same ? agreed_ + 1 : 0;
    if (agreed_ >= kSharedAgreePackets) switched_ = true;
    bool more = true;
    for (const FramePtr& f : ours)
        if (more) more = sink(f.get(), t, stream_start_);
    return more;
}

bool AudioExtraction::Take(const AVFrame* frame, double t, double w) {
    if (FrameMatches(frame)) Convert(frame, t, w);
    return !done_;
}

bool AudioExtraction::FrameMatches(const AVFrame* frame) const {
    return frame->format == made_format_ && frame->sample_rate == made_rate_ &&
           av_channel_layout_compare(&frame->ch_layout, &made_layout_) == 0 && frame->nb_samples > 0;
}

void AudioExtraction::Convert(const AVFrame* frame, double t, double w) {
    const bool in_float = out_format_ == AV_SAMPLE_FMT_FLT;
    uint8_t* out =
        in_float ? reinterpret_cast<uint8_t*>(resampled_.data()) : reinterpret_cast<uint8_t*>(converted_.data());
    const uint8_t** in = const_cast<const uint8_t**>(frame->extended_data);
    int in_count = frame->nb_samples;
    // Output beyond one chunk stays in the resampler and is taken in further calls without input.
    for (;;) {
        const int n = swr_convert(swr_.get(), &out, kConvertChunk, in, in_count);
        if (n <= 0) return;
        if (in_float) ConvertFloatToInt16(resampled_.data(), static_cast<size_t>(n) * kOutChannels, converted_.data());
        Append(converted_.data(), n, t, w);
        if (n < kConvertChunk || full_) return;
        in_count = 0;
    }
}

void AudioExtraction::Append(const int16_t* stereo, int pairs, double t, double w) {
    int i = 0;
    while (i < pairs && !full_) {
        const int run = std::min(pairs - i, kBlockSamples - held_);
        std::memcpy(stereo_.data() + 2 * held_, stereo + 2 * i, static_cast<size_t>(run) * 2 * sizeof(int16_t));
        held_ += run;
        i += run;
        if (held_ < kBlockSamples) break;
        if (start_ <= t - w) TakeBlock();
        std::memmove(stereo_.data(), stereo_.data() + 2 * (kBlockSamples - kBlockOverlap),
                     2 * kBlockOverlap * sizeof(int16_t));
        held_ = kBlockOverlap;
    }
}

void AudioExtraction::TakeBlock() {
    ++blocks_;
    if (limited_ && blocks_ >= static_cast<int64_t>(length_) + kExtraBlocks) done_ = true;
    if (decided_) {
        Mix(stereo_.data(), kBlockSamples, difference_, block_.data());
        mfcc_->AnalyseBlock(block_.data(), kBlockSamples, frames_);
        if (frames_->size() >= max_frames_) full_ = done_ = true;
        return;
    }
    Measure(stereo_.data(), kBlockSamples);
    if (waiting_blocks_ == 0) {
        held_from_ = frames_->size();
        // Pages are touched only as blocks come, and nothing is copied as the store grows.
        waiting_.reserve(static_cast<size_t>(kMixDecisionBlocks) * kBlockSamples);
    }
    waiting_.resize(waiting_.size() + kBlockSamples);
    Mix(stereo_.data(), kBlockSamples, true, waiting_.data() + waiting_blocks_ * kBlockSamples);
    ++waiting_blocks_;
    Mix(stereo_.data(), kBlockSamples, false, block_.data());
    mfcc_->AnalyseBlock(block_.data(), kBlockSamples, frames_);
    if (held_from_ + kFramesPerBlock * waiting_blocks_ >= max_frames_) full_ = done_ = true;
    if (done_ || waiting_blocks_ >= static_cast<size_t>(kMixDecisionBlocks)) Decide();
}

void AudioExtraction::Decide() {
    decided_ = true;
    difference_ = diff_energy_ > kAntiPhaseEnergyRatio * sum_energy_;
    if (difference_ && waiting_blocks_ > 0) {
        frames_->resize(held_from_);
        for (size_t b = 0; b < waiting_blocks_; ++b)
            mfcc_->AnalyseBlock(waiting_.data() + b * kBlockSamples, kBlockSamples, frames_);
    }
    waiting_.clear();
    waiting_.shrink_to_fit();
    waiting_blocks_ = 0;
}

void AudioExtraction::Measure(const int16_t* stereo, int samples) {
    for (int j = 0; j < samples; ++j) {
        const int64_t s = stereo[2 * j] + stereo[2 * j + 1];
        const int64_t d = stereo[2 * j] - stereo[2 * j + 1];
        sum_energy_ += s * s;
        diff_energy_ += d * d;
    }
}

void AudioExtraction::Mix(const int16_t* from, int samples, bool difference, int16_t* to) {
    if (difference) {
        for (int j = 0; j < samples; ++j) to[j] = static_cast<int16_t>((from[2 * j] - from[2 * j + 1]) >> 1);
    } else {
        for (int j = 0; j < samples; ++j) to[j] = static_cast<int16_t>((from[2 * j] + from[2 * j + 1]) >> 1);
    }
}

}  // namespace

int ExtractAudioFrames(const char* path, int32_t start_s, int32_t length_s, CMFCC* mfcc,
                       std::vector<CMFCC::FrameEnergies>* frames, size_t max_frames, bool reading_thread,
                       int32_t choice) {
    if (!MediaPathFits(path)) return -1;
    AudioExtraction extraction(start_s, length_s, mfcc, frames, max_frames, reading_thread, choice);
    return extraction.Run(path);
}

int ExtractAudioFramesShared(const char* path, int32_t start_s, int32_t length_s, CMFCC* mfcc,
                             std::vector<CMFCC::FrameEnergies>* frames, SharedAudioDecode* shared, bool* lost) {
    *lost = false;
    if (!MediaPathFits(path)) return -1;
    AudioExtraction extraction(start_s, length_s, mfcc, frames, limits::kMaxAudioFrames, false, 0);
    extraction.Share(shared);
    const int rc = extraction.Run(path);
    *lost = extraction.lost();
    // Later windows read from later in the file.
    if (extraction.first_pos() >= 0) shared->DropBefore(extraction.first_pos());
    return rc;
}

bool SharedAudioDecode::Open(const char* path) {
    if (!MediaPathFits(path) || file_.OpenAndProbe(path) != 0) return false;
    audio_ = FirstAudioStream(file_.get());
    if (audio_ < 0) return false;
    const AVCodecID id = file_.stream(audio_)->codecpar->codec_id;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr || decoder_.OpenSound(file_.stream(audio_), codec) < 0) return false;
    // Only decoders whose output is fixed by the last few packets: AAC's and Opus's noise
    // generators run on from the first packet decoded, so a decoder started elsewhere gives other
    // frames however long it agreed. Other codecs' windows decode their packets themselves.
    shareable_ = id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_FLAC ||
                 id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_S16BE || id == AV_CODEC_ID_PCM_S24LE ||
                 id == AV_CODEC_ID_PCM_S32LE || id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_U8;
    return true;
}

bool SharedAudioDecode::DecodeNext() {
    if (ended_) return false;
    PacketPtr packet = NewPacket();
    if (!packet) return false;
    for (;;) {
        if (av_read_frame(file_.get(), packet.get()) < 0) {
            ended_ = true;
            return false;
        }
        if (packet->stream_index == audio_) break;
        av_packet_unref(packet.get());
    }
    Entry e;
    e.pos = packet->pos;
    e.pts = packet->pts;
    e.dts = packet->dts;
    e.size = packet->size;
    const int sent = decoder_.Send(packet.get());
    if (!(sent < 0 && sent != AVERROR(EAGAIN))) {
        for (;;) {
            FramePtr f = NewFrame();
            if (!f || decoder_.Receive(f.get()) < 0) break;
            e.frames.push_back(std::move(f));
        }
    }
    e.packet = std::move(packet);
    for (const FramePtr& f : e.frames)
        e.bytes += static_cast<size_t>(f->nb_samples) * static_cast<size_t>(std::max(1, f->ch_layout.nb_channels)) *
                   static_cast<size_t>(std::max(1, av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format))));
    bytes_ += e.bytes;
    entries_.push_back(std::move(e));
    // A window that reads from far back (its seek failed) must not make the decode keep the whole
    // stream: the oldest frames go, and such a window decodes its own packets.
    while (bytes_ > limits::kMaxSharedAudioBytes && entries_.size() > 1) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
    return true;
}

const std::vector<FramePtr>* SharedAudioDecode::FramesOf(const AVPacket* p) {
    if (!shareable_ || p->pos < 0) return nullptr;
    for (;;) {
        // Entries are in file order; packets of one page share its place, their bytes tell them apart.
        auto it = std::lower_bound(entries_.begin(), entries_.end(), p->pos,
                                   [](const Entry& e, int64_t pos) { return e.pos < pos; });
        for (; it != entries_.end() && it->pos == p->pos; ++it)
            if (it->size == p->size && it->pts == p->pts && it->dts == p->dts &&
                (p->size == 0 || std::memcmp(it->packet->data, p->data, static_cast<size_t>(p->size)) == 0))
                return &it->frames;
        if (!entries_.empty() && entries_.back().pos > p->pos) return nullptr;
        if (!DecodeNext()) return nullptr;
    }
}

void SharedAudioDecode::DropBefore(int64_t pos) {
    while (!entries_.empty() && entries_.front().pos < pos) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
}

std::vector<uint8_t> AudioFingerprintBytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(4 + 4 * words.size() + kReservedBytes, 0);
    platform::EncodeFixed32(&bytes[0], static_cast<uint32_t>(words.size()));
    for (size_t i = 0; i < words.size(); ++i) platform::EncodeFixed32(&bytes[4 + 4 * i], words[i]);
    return bytes;
}

Front AudioFrontFromFrames(CMFCC& mfcc, const std::vector<CMFCC::FrameEnergies>& frames) {
    Front front;
    front.status = -1;
    try {
        std::vector<uint32_t> words;
        if (!mfcc.BuildAudioWords(frames, &words)) return front;
        if (words.size() / kWordsPerGroup < kMinWordGroups) return front;
        front.bytes = AudioFingerprintBytes(words);
        front.status = 1;
    } catch (const std::bad_alloc&) {
        front.bytes.clear();
        front.status = -1;
    }
    return front;
}

Front ExtractAudioFront(const char* path, int32_t start_s, int32_t length_s, int32_t choice) {
    Front front;
    front.status = -1;
    try {
        CMFCC mfcc;
        std::vector<CMFCC::FrameEnergies> frames;
        if (ExtractAudioFrames(path, start_s, length_s, &mfcc, &frames, limits::kMaxAudioFrames, true, choice) != 1)
            return front;
        return AudioFrontFromFrames(mfcc, frames);
    } catch (const std::bad_alloc&) {
        front.bytes.clear();
        front.status = -1;
    }
    return front;
}

}  // namespace media
