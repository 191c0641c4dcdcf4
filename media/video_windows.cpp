#include "media/video_windows.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "media/border_log.h"
#include "media/cell_record.h"
#include "media/decoder_threads.h"
#include "media/media_file.h"
#include "media/probe.h"
#include "media/video_front.h"
#include "media/video_sampler.h"
#include "platform/limits.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace media {

namespace {

// As the sampler: the lead decoded before a window, and its first phase's bound on pictures.
constexpr double kDecodeLeadSeconds = 10;
constexpr size_t kMaxFirstPhasePictures = kFirstPhaseRecords + 2;

// A scaled picture, shared by the windows that take it; `serial` names it for the features'
// memo (addresses are reused, serials never).
struct Scaled {
    std::vector<uint8_t> bytes;
    uint64_t serial = 0;
};
using Picture = std::shared_ptr<const Scaled>;

// A timed video packet, for deciding where a window's own decode would begin.
struct PacketNote {
    double diff;
    bool key;
    uint64_t bytes_before;  // sizes of the timed video packets before this one
};

// One window, taking and storing exactly as a sampler of its own range does.
struct Window {
    int32_t start = 0;
    int64_t end = 0;
    int64_t first_phase_end = 0;
    size_t index = 0;  // in the caller's list
    int k = 0;
    int64_t record_count = -1;
    bool second = false;
    bool full = false;
    bool done = false;
    Picture previous;
    std::vector<Picture> copies;
    BorderLog border_log;
    BorderStats borders;
    VideoFrontContext ctx;
};

// The windows of one rendering: each taken and stored as its own run of that rendering would.
struct Track {
    Render render = Render::kPlain;
    VideoWindows* out = nullptr;
    std::vector<Window> pending;  // by start, opened when their first sample may come
    size_t next = 0;
    std::vector<Window> open;
};

class WindowPass : public FrameSink {
public:
    WindowPass(const std::vector<int32_t>& starts, int32_t length, const VideoFrontContext& header,
               const std::vector<Render>& renders, std::vector<VideoWindows>* out) {
        std::vector<Window> windows;
        for (size_t i = 0; i < starts.size(); ++i) {
            Window w;
            w.start = starts[i];
            w.end = std::max<int64_t>(0, static_cast<int64_t>(starts[i]) + length);
            w.first_phase_end = (w.end >= 1 && w.end < static_cast<int64_t>(w.start) + kFirstPhaseSeconds)
                                    ? w.end
                                    : static_cast<int64_t>(w.start) + kFirstPhaseSeconds;
            w.index = i;
            w.ctx = header;
            windows.push_back(std::move(w));
        }
        std::stable_sort(windows.begin(), windows.end(),
                         [](const Window& a, const Window& b) { return a.start < b.start; });
        tracks_.resize(renders.size());
        for (size_t t = 0; t < renders.size(); ++t) {
            tracks_[t].render = renders[t];
            tracks_[t].out = &(*out)[t];
            tracks_[t].pending = windows;
        }
    }

    // Reads the file to its end through `sampler`; false when the run must be made with one thread.
    bool Run(VideoSampler* sampler) {
        sampler_ = sampler;
        for (;;) {
            const bool read = sampler->NextPacket();
            if (sampler->retry_alone()) return false;
            bool open = false;
            for (Track& t : tracks_) open = AfterPacket(t, read) || open;
            ForgetUnheld();
            if (!read || !open) break;
        }
        // Windows past the end of the file, or never reached: as their own runs, no samples.
        for (Track& t : tracks_) {
            for (Window& w : t.open) Close(t, w);
            for (; t.next < t.pending.size(); ++t.next) Close(t, t.pending[t.next]);
        }
        return !sampler->retry_alone();
    }

    void Packet(const AVPacket* p, double diff, bool took_clock, bool moved_start) override {
        if (took_clock) clock_taken_.push_back(notes_.size());
        if (moved_start) start_moved_.push_back(notes_.size());
        notes_.push_back({diff, (p->flags & AV_PKT_FLAG_KEY) != 0, bytes_});
        bytes_ += static_cast<uint64_t>(p->size);
    }

    // Every track takes its pictures at the same times (the taking depends on the times alone),
    // so each rendering is made of a frame at most once, and only when some window takes it.
    void Frame(const AVFrame* f, double diff, double gap) override {
        Rendered pictures;
        for (Track& t : tracks_) {
            while (t.next < t.pending.size() && t.pending[t.next].start <= diff)
                t.open.push_back(std::move(t.pending[t.next++]));
            for (Window& w : t.open) {
                if (w.done) continue;
                const double target = w.start + 0.25 * w.k;
                const bool near =
                    target <= diff || (gap != -1 && std::fabs(diff - target) < std::fabs(diff + gap - target));
                if (!near) continue;
                const Picture& scaled = PictureOf(f, t.render, &pictures);
                if (!scaled) continue;
                if (w.start <= diff) {
                    if (!Store(w, scaled)) continue;
                    ++w.k;
                }
                w.previous = scaled;
            }
        }
    }

private:
    // One frame's renderings, each made when first asked for.
    struct Rendered {
        bool tried[kRenderCount] = {};
        Picture pictures[kRenderCount];
    };

    RgbView View(const Picture& p) const { return {p->bytes.data(), sampler_->stride()}; }

    // Windows that take the same pictures with equal borders compute equal features: each is
    // computed once, from the same bytes, so every window keeps the bytes of its own run.
    using BorderKey = std::array<int32_t, 10>;
    static BorderKey KeyOf(const BorderStats& b) {
        return {b.width, b.height,   b.top,         b.bottom,    b.left,
                b.right, b.topLevel, b.bottomLevel, b.leftLevel, b.rightLevel};
    }
    const BorderStats& BordersOf(const Picture& current, const Picture& previous) {
        const auto key = std::make_pair(current->serial, previous->serial);
        auto it = measures_.find(key);
        if (it == measures_.end())
            it = measures_
                     .emplace(key, MeasureBorders(View(current), View(previous), sampler_->scaled_width(),
                                                  sampler_->scaled_height()))
                     .first;
        return it->second;
    }
    const CellRecord& RecordOf(const Picture& current, const Picture& previous, const BorderStats& borders) {
        auto key = std::make_tuple(current->serial, previous->serial, KeyOf(borders));
        auto it = records_.find(key);
        if (it == records_.end())
            it = records_.emplace(std::move(key), BuildCellRecord(View(current), View(previous), borders)).first;
        return it->second;
    }
    // Forgets the features of pictures no window holds any more: no later window can take them.
    void ForgetUnheld() {
        uint64_t oldest = serial_ + 1;
        for (const Track& t : tracks_)
            for (const Window& w : t.open) {
                if (w.previous) oldest = std::min(oldest, w.previous->serial);
                if (!w.copies.empty()) oldest = std::min(oldest, w.copies.front()->serial);
            }
        measures_.erase(measures_.begin(), measures_.lower_bound(std::make_pair(oldest, uint64_t{0})));
        records_.erase(records_.begin(), records_.lower_bound(std::make_tuple(oldest, uint64_t{0}, BorderKey{})));
    }

    const Picture& PictureOf(const AVFrame* f, Render render, Rendered* r) {
        const auto i = static_cast<size_t>(render);
        if (r->tried[i]) return r->pictures[i];
        r->tried[i] = true;
        auto pic = std::make_shared<Scaled>();
        pic->bytes.resize(sampler_->picture_bytes());
        pic->serial = ++serial_;
        if (render == Render::kGray) {
            // A copy desaturated by its chroma (hue=s=0) keeps the luma plane and sets the chroma
            // planes to neutral: 8-bit planar YUV is rendered so before conversion, which gives
            // that copy's own bytes; every other format by the luma of its converted picture.
            if (FramePtr neutral = NeutralChroma(f)) {
                if (sampler_->Scale(neutral.get(), pic->bytes.data())) r->pictures[i] = std::move(pic);
                return r->pictures[i];
            }
        }
        if (render != Render::kPlain) {
            // The plain picture rendered: the scaler gives the same bytes for the same frame.
            const Picture& plain = PictureOf(f, Render::kPlain, r);
            if (!plain) return r->pictures[i];
            pic->bytes = plain->bytes;
        } else if (!sampler_->Scale(f, pic->bytes.data())) {
            return r->pictures[i];
        }
        RenderPicture(render, pic->bytes.data(), sampler_->scaled_width(), sampler_->scaled_height(),
                      sampler_->stride());
        r->pictures[i] = std::move(pic);
        return r->pictures[i];
    }

    // The frame as hue=s=0 leaves it: its own luma (and alpha) planes, and chroma planes of one
    // neutral buffer the pass keeps (a copy of each decoded frame would cost its whole size).
    FramePtr NeutralChroma(const AVFrame* f) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
        if (!d || d->nb_components < 3 ||
            (d->flags &
             (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
            !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->comp[1].depth != 8 || d->comp[2].depth != 8 ||
            d->comp[1].plane == 0 || d->comp[2].plane == 0 || d->comp[1].plane == d->comp[2].plane ||
            d->comp[1].step != 1 || d->comp[2].step != 1 || f->width <= 0 || f->height <= 0)
            return nullptr;
        const int rows = AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
        const int bytes = AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
        const int line = FFALIGN(bytes, kNeutralAlign);
        // Rows past the last read by vector code stay inside the buffer.
        const size_t size = static_cast<size_t>(line) * static_cast<size_t>(rows) + kNeutralAlign;
        if (size > neutral_size_) {
            neutral_.reset(static_cast<uint8_t*>(av_malloc(size)));
            neutral_size_ = neutral_ ? size : 0;
            if (!neutral_) return nullptr;
            std::memset(neutral_.get(), 128, size);
        }
        FramePtr view(av_frame_alloc());
        if (!view) return nullptr;
        view->width = f->width;
        view->height = f->height;
        view->format = f->format;
        for (int p = 0; p < AV_NUM_DATA_POINTERS; ++p) {
            view->data[p] = f->data[p];
            view->linesize[p] = f->linesize[p];
        }
        for (int c = 1; c <= 2; ++c) {
            view->data[d->comp[c].plane] = neutral_.get();
            view->linesize[d->comp[c].plane] = line;
        }
        return view;
    }

    bool Store(Window& w, const Picture& current) {
        if (!w.second) {
            if (w.copies.size() >= kMaxFirstPhasePictures) return false;
            if (w.record_count >= 0) w.border_log.Add(BordersOf(current, w.previous));
            w.copies.push_back(current);
        } else if (w.record_count >= limits::kMaxVideoSamples) {
            w.full = true;
            return false;
        } else if (w.record_count >= 0) {
            w.ctx.records.push_back(RecordOf(current, w.previous, w.borders));
        }
        ++w.record_count;
        return true;
    }

    void FinishFirstPhase(Window& w) {
        w.borders = w.border_log.Consolidate(sampler_->scaled_width(), sampler_->scaled_height());
        for (size_t i = 0; i + 1 < w.copies.size(); ++i)
            w.ctx.records.push_back(RecordOf(w.copies[i + 1], w.copies[i], w.borders));
        std::vector<Picture>().swap(w.copies);
        w.second = true;
    }

    // The phase ends of the window's own run, after each packet it reads; whether any window of
    // the track is open or still to come.
    bool AfterPacket(Track& t, bool read) {
        for (Window& w : t.open) {
            if (w.done) continue;
            if (w.second) {
                if (!read || w.full || (w.end >= 1 && 4 * (w.end - w.start) <= w.record_count)) Close(t, w);
            } else if (!read || 4 * (w.first_phase_end - w.start) <= w.record_count) {
                FinishFirstPhase(w);
                if (!read) Close(t, w);
            }
        }
        t.open.erase(std::remove_if(t.open.begin(), t.open.end(), [](const Window& w) { return w.done; }),
                     t.open.end());
        return !t.open.empty() || t.next < t.pending.size();
    }

    void Close(Track& t, Window& w) {
        if (!w.second) FinishFirstPhase(w);
        w.done = true;
        w.ctx.sample_count = static_cast<int32_t>(std::max<int64_t>(0, w.record_count));
        t.out->fronts[w.index] = EncodeVideoFront(&w.ctx);
        t.out->alone[w.index] = !DecodeBeginsAtKeyframe(w.start) || !TimesAsFromItsStart(w.start);
        std::vector<Picture>().swap(w.copies);
        w.previous.reset();
        w.ctx = VideoFrontContext{};
    }

    // Whether the window's own run decodes its pictures from a keyframe: its lead begins with
    // one, holds one before the window, or the keyframe before the lead lies within the bound the
    // sampler holds packets for.
    bool DecodeBeginsAtKeyframe(int32_t start) const {
        const double lead = start - kDecodeLeadSeconds;
        size_t first = 0;
        while (first < notes_.size() && notes_[first].diff < lead) ++first;
        if (first == 0 || first == notes_.size()) return true;  // read from the file's start, or never reached
        if (notes_[first].key) return true;
        for (size_t i = first; i < notes_.size() && notes_[i].diff < start; ++i)
            if (notes_[i].key) return true;
        size_t key = first;
        while (key > 0 && !notes_[key - 1].key) --key;
        if (key == 0) return false;
        const PacketNote& k = notes_[key - 1];
        size_t decide = first;
        while (decide < notes_.size() && notes_[decide].diff < start) ++decide;
        const uint64_t held = (decide < notes_.size() ? notes_[decide].bytes_before : bytes_) - k.bytes_before;
        return k.diff >= start - limits::kMaxWindowDecodeLeadSeconds && held <= limits::kMaxHeldPacketBytes;
    }

    // Whether the times the window's own run gives its packets are the ones this run gave them.
    // That run reads from the keyframe its seek finds (the last at or before the start): a stream
    // start moved before it, it never sees; a packet it reads without a time of its own takes a
    // clock that the pictures decoded so far moved, unless no picture repeats.
    bool TimesAsFromItsStart(int32_t start) const {
        if (clock_taken_.empty() && start_moved_.empty()) return true;
        size_t from = notes_.size();
        for (size_t i = 0; i < notes_.size() && notes_[i].diff <= start; ++i)
            if (notes_[i].key) from = i;
        if (from == notes_.size()) return false;
        if (from == 0) return true;  // it reads from the file's start, as this run did
        for (size_t e : start_moved_)
            if (e < from) return false;
        const size_t last = notes_.size();  // the window has closed: its packets are all noted
        for (size_t e : clock_taken_)
            if (e >= from && e < last && (e == from || sampler_->repeats())) return false;
        return true;
    }

    VideoSampler* sampler_ = nullptr;
    std::vector<Track> tracks_;
    uint64_t serial_ = 0;  // of the last picture made
    struct AvFree {
        void operator()(uint8_t* p) const { av_free(p); }
    };
    static constexpr int kNeutralAlign = 64;
    std::unique_ptr<uint8_t, AvFree> neutral_;  // 128 throughout: the neutral chroma
    size_t neutral_size_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, BorderStats> measures_;
    std::map<std::tuple<uint64_t, uint64_t, BorderKey>, CellRecord> records_;
    std::vector<PacketNote> notes_;
    uint64_t bytes_ = 0;
    std::vector<size_t> clock_taken_;  // indices into notes_
    std::vector<size_t> start_moved_;
};

}  // namespace

void RenderPicture(Render render, uint8_t* rgb, int width, int height, int stride) {
    if (render == Render::kPlain || width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rgb + static_cast<ptrdiff_t>(y) * stride;
        if (render == Render::kMirror) {
            for (int l = 0, r = width - 1; l < r; ++l, --r)
                for (int c = 0; c < 3; ++c) std::swap(row[3 * l + c], row[3 * r + c]);
        } else {
            // The luma weights cancel the chroma terms of the YUV conversion: a picture whose
            // chroma was set to neutral decodes to about these values.
            for (int x = 0; x < width; ++x) {
                uint8_t* px = row + 3 * x;
                const auto yv = static_cast<uint8_t>((77 * px[0] + 150 * px[1] + 29 * px[2] + 128) >> 8);
                px[0] = px[1] = px[2] = yv;
            }
        }
    }
}

std::vector<VideoWindows> ExtractVideoWindowSets(const char* path, const std::vector<int32_t>& starts, int32_t length_s,
                                                 const std::vector<Render>& renders) {
    const std::vector<VideoWindows> failed(renders.size());
    if (renders.empty() || !MediaPathFits(path)) return failed;
    SilenceFfmpegLog();
    try {
        VideoFrontContext header;
        if (ProbeVideo(&header, path) != 1) return failed;
        bool forced = false;
        int threads = RequestedDecoderThreads(&forced);
        for (;;) {
            std::vector<VideoWindows> out(renders.size());
            for (VideoWindows& set : out) {
                set.fronts.assign(starts.size(), Front{});
                set.alone.assign(starts.size(), false);
            }
            VideoFrontContext unused;
            WindowPass pass(starts, length_s, header, renders, &out);
            VideoSampler sampler(&unused, 0, 0, &pass);
            if (!sampler.Open(path, threads, forced)) return failed;
            if (pass.Run(&sampler)) {
                for (VideoWindows& set : out) set.status = 1;
                return out;
            }
            if (threads == 1) return failed;
            threads = 1;
            forced = true;
        }
    } catch (const std::bad_alloc&) {
        return failed;
    }
}

VideoWindows ExtractVideoWindows(const char* path, const std::vector<int32_t>& starts, int32_t length_s,
                                 Render render) {
    return std::move(ExtractVideoWindowSets(path, starts, length_s, {render}).front());
}

}  // namespace media
