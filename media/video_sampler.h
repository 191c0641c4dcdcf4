// Takes one picture every quarter second of a time range and turns the pictures into cell records.
#ifndef OSTREL_MEDIA_VIDEO_SAMPLER_H
#define OSTREL_MEDIA_VIDEO_SAMPLER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "media/border_log.h"
#include "media/borders.h"
#include "media/media_file.h"
#include "media/video_front_context.h"
#include "media/video_input.h"

struct SwsContext;

namespace media {

// The first phase covers at most this many seconds; its borders serve the whole range.
constexpr int kFirstPhaseSeconds = 120;
constexpr int kFirstPhaseRecords = 4 * kFirstPhaseSeconds;

// Samples [start, end) of `path` (end 0: to the end of the file) into the records and sample
// count of `context`: 1 on success (possibly with no sample), 0 when the file, its video stream,
// its decoder or the scaler cannot be opened.
int SampleVideo(VideoFrontContext* context, const char* path, int32_t start, int64_t end);

// Takes, in place of the sampler's own taking, every packet's time and every decoded frame with
// the time the sampler gives it: one decode serves many windows.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A packet of the video stream that is timed (17 bytes or more), before it is decoded.
    // `took_clock`: it had no time of its own and took the running clock; `moved_start`: its time
    // lay before the stream's start, which moved to it.
    virtual void Packet(const AVPacket* p, double diff, bool took_clock, bool moved_start) = 0;
    virtual void Frame(const AVFrame* f, double diff, double gap) = 0;
};

// One sampling run over one opened file, with a fixed decoder thread count. In order: Open, the
// first phase (pictures kept until the borders of the range are known, then made records), the
// second phase (records made as the pictures come), Finish. Not reusable.
class VideoSampler {
public:
    enum class Result {
        kFailed,
        kSampled,
        // The threaded run cannot prove it saw what one thread sees; run again with one.
        kRetryAlone,
    };
    enum class PhaseEnd {
        kMoreToRead,  // the first phase ended before the file: the second phase goes on
        kDone,        // the range or the file has ended
        kRetryAlone,
    };

    // [start, end) of the file into `context` (end 0: to the end of the file).
    VideoSampler(VideoFrontContext* context, int32_t start, int64_t end, FrameSink* sink = nullptr);
    ~VideoSampler();
    VideoSampler(const VideoSampler&) = delete;
    VideoSampler& operator=(const VideoSampler&) = delete;

    // Opens the file with up to `threads` decoder threads, positions it at the start and makes the
    // scaler and its pictures; the context's records are emptied. False when any of it fails.
    bool Open(const char* path, int threads, bool forced);

    // Keeps pictures up to kFirstPhaseSeconds into the range (or its end), then consolidates
    // their borders and turns them into records.
    PhaseEnd FirstPhase();
    // Records each picture with the first phase's borders until the range, the file or the
    // sample limit ends.
    PhaseEnd SecondPhase();
    // After the phases: sets the context's sample count.
    Result Finish();

    // All of the above.
    Result Run(const char* path, int threads, bool forced);

    // One packet read and handled; false at the end of the file (the decoder then drained).
    bool NextPacket() { return ReadPacket(); }
    // Scales a decoded frame into `dst` (picture_bytes() at stride()): false, leaving it, when
    // the frame changed size or format.
    bool Scale(const AVFrame* f, uint8_t* dst) const;
    // The run cannot prove it saw what one thread sees.
    bool retry_alone() const { return doubtful_ || (delay_ > 0 && clock_read_ && repeats_); }
    // A frame repeated fields: the running clock moved by more than a tick.
    bool repeats() const { return repeats_; }
    int stride() const { return stride_; }
    size_t picture_bytes() const { return picture_bytes_; }
    int scaled_width() const { return sw_; }
    int scaled_height() const { return sh_; }
    // Pictures stored so far; each after the first makes one record.
    int64_t stored() const { return record_count_ + 1; }
    const BorderStats& borders() const { return borders_; }

private:
    // What a frame takes from the packet one thread would have just sent when it came out.
    struct SentPacket {
        double diff = 0;
        double interval = -1;
        int64_t dts = AV_NOPTS_VALUE;
    };
    enum class Phase { kFirst, kSecond };

    // A packet before the window kept until the window shows whether decoding must start at the
    // keyframe it follows.
    struct HeldPacket {
        PacketPtr packet;
        double diff = 0;
        double interval = -1;
    };

    bool MakeScaler();
    // One packet read and decoded, or at the end of the file the decoder drained: false then.
    bool ReadPacket();
    void HandlePacket(const AVPacket* p);
    // Whether the packet at `diff` begins the decoding (what it follows decoded first), or is
    // held or left out.
    bool BeginsDecoding(const AVPacket* p, double diff);
    bool HoldPacket(const AVPacket* p, double diff);
    void DropHeld();
    // Decodes the held packets from `from` on with their times, and ends the hold.
    void Replay(size_t from);
    void DecodeAny(const AVPacket* p, double diff, double gap);
    void Decode(const AVPacket* p, double diff, double gap);
    void DecodeDelayed(const AVPacket* p, double diff, double gap);
    void Drain();
    void Take(const AVFrame* f, double diff, double gap);
    bool Store();
    void FinishFirstPhase();

    VideoFrontContext* const ctx_;
    FrameSink* const sink_;
    const int32_t start_;
    const int64_t end_;
    const int64_t first_phase_end_;

    VideoInput in_;
    // Frame threads hand a frame back `delay_` packets after one thread would; the sent packets'
    // times wait in `pending_` until their frames are due.
    int delay_ = 0;
    bool threaded_ = false;
    std::deque<SentPacket> pending_;
    bool clock_read_ = false;  // a packet without a time took the clock, which frames' repeats move
    bool repeats_ = false;
    bool doubtful_ = false;

    // The scaler, made for the stream's size and format.
    struct SwsFree {
        void operator()(SwsContext* s) const;
    };
    struct AvFree {
        void operator()(uint8_t* p) const;
    };
    AVPixelFormat pix_fmt_ = AV_PIX_FMT_NONE;
    int sw_ = 0;
    int sh_ = 0;
    int stride_ = 0;
    size_t picture_bytes_ = 0;
    std::unique_ptr<SwsContext, SwsFree> sws_;
    bool own_conversion_ = false;  // full-size pictures the project converts itself
    std::unique_ptr<uint8_t, AvFree> pictures_[2];
    uint8_t* current_ = nullptr;
    uint8_t* previous_ = nullptr;

    PacketPtr packet_;
    FramePtr frame_;

    // Packets since the last keyframe before the lead (held_lead_: how many of them lie in the
    // lead), until the window or a keyframe in the lead decides where decoding starts.
    std::vector<HeldPacket> held_;
    size_t held_lead_ = 0;
    size_t held_bytes_ = 0;
    bool lead_seen_ = false;
    bool decoding_ = false;

    // The packet clock.
    double interval_ = -1;
    double last_time_ = -1;
    double clock_ = 0;
    int repeat_ = 0;

    int k_ = 0;  // quarter seconds after the start already taken
    int64_t record_count_ = -1;
    Phase phase_ = Phase::kFirst;
    bool full_ = false;  // the sample limit is reached: end as at the end of the file
    std::vector<std::vector<uint8_t>> copies_;
    BorderLog border_log_;
    BorderStats borders_;
};

}  // namespace media

#endif
