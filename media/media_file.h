// How every media job opens a file and picks its streams and decoders, on top of FFmpeg.
// Each object owns what it opened and frees it when it goes out of scope.
#ifndef OSTREL_MEDIA_MEDIA_FILE_H
#define OSTREL_MEDIA_MEDIA_FILE_H

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace media {

// An opened container with its stream information.
class MediaFile {
public:
    MediaFile() = default;
    ~MediaFile() { Close(); }
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    // avformat_open_input with no forced format: 0, or a negative AVERROR code. A file whose
    // demuxer only reads pictures or text (see IsNotMediaDemuxer) gives AVERROR_INVALIDDATA.
    int Open(const char* path);

    // The same with the demuxer told to give every video stream `forced` as its codec (the MPEG-2
    // fallback for streams no decoder knows).
    int OpenForcingVideoCodec(const char* path, AVCodecID forced);

    // avformat_find_stream_info: >= 0 on success.
    int FindStreamInfo();

    // Open, then FindStreamInfo. 0 on success; the open error, or 1 when the stream information
    // cannot be read.
    int OpenAndProbe(const char* path);

    void Close();

    AVFormatContext* get() const { return ctx_; }
    bool is_open() const { return ctx_ != nullptr; }
    int stream_count() const;
    AVStream* stream(int index) const;  // null when out of range

    // Whole seconds of the container's duration; 0 when it reports none.
    int64_t DurationSeconds() const;
    // Size of the file in bytes; 0 when unknown.
    int64_t FileSize() const;

private:
    int Finish(int rc);
    int OpenInput(const char* path);
    void FreeIo();
    AVFormatContext* ctx_ = nullptr;
    // Reads the job's already open file inside a job's box; null when FFmpeg opens by name.
    AVIOContext* io_ = nullptr;
    int io_fd_ = -1;
};

// An opened decoder for one stream; single-threaded unless opened with threads.
class Decoder {
public:
    Decoder() = default;
    ~Decoder() { Close(); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // avcodec_parameters_to_context + avcodec_open2. When request_stereo is set the decoder is
    // asked for a stereo downmix before it opens. >= 0 on success, negative AVERROR otherwise.
    int Open(const AVStream* stream, const AVCodec* codec, bool request_stereo = false);
    // The same with up to `threads` frame or slice threads (1 = as Open; slice threads only
    // unless `frames`).
    int OpenThreaded(const AVStream* stream, const AVCodec* codec, int threads, bool frames);
    // Open with request_stereo, the decoder's DSP functions chosen in a CPathsScope (see there).
    int OpenSound(const AVStream* stream, const AVCodec* codec);
    void Close();

    // Packets a frame comes out later than with one thread: threads - 1 under frame threading,
    // none under slice threading or with one thread.
    int FrameDelay() const;

    AVCodecContext* get() const { return ctx_; }
    bool is_open() const { return ctx_ != nullptr; }
    // True when opened by OpenSound for a decoder that also chooses DSP functions while it
    // decodes (ChoosesDspWhileDecoding).
    bool chooses_while_decoding() const { return chooses_while_decoding_; }
    // avcodec_send_packet / avcodec_receive_frame, in a CPathsScope when chooses_while_decoding.
    int Send(const AVPacket* packet) const;
    int Receive(AVFrame* frame) const;

private:
    int OpenWith(const AVStream* stream, const AVCodec* codec, bool request_stereo, int threads, bool frames);
    AVCodecContext* ctx_ = nullptr;
    bool chooses_while_decoding_ = false;
};

// Sound decoders' float output follows the vector code FFmpeg picks for the processor (MDCT/FFT,
// float_dsp, MP3's polyphase filter, AC-3's downmix, Opus's internal resampler), so x86-64 and
// aarch64 give other samples; FFmpeg's C forms give the same samples on every processor family.
// While a scope lives, av_get_cpu_flags() reads only the processor's flags among `kept` (0: none),
// so FFmpeg then chooses C forms or code that gives their results; the flags seen before come
// back at its end (nothing when `active` is false). The flags are process-wide: no other thread
// may open a codec or make a resampler or scaler meanwhile.
class CPathsScope {
public:
    explicit CPathsScope(bool active = true, int kept = 0);
    ~CPathsScope();
    CPathsScope(const CPathsScope&) = delete;
    CPathsScope& operator=(const CPathsScope&) = delete;

private:
    const bool active_;
    int saved_ = 0;
};

// The processor flags whose code gives the C forms' samples in decoder `id`, kept for speed
// (checked on FFmpeg 5.1): on x86-64 Vorbis's SSE to SSE4.2 code (its AVX FFT rounds otherwise).
// 0 for other decoders and processors.
int FlagsLikeCPaths(AVCodecID id);

// Sound decoders of FFmpeg 5.1 that choose DSP functions after opening: AC-3's and E-AC-3's
// downmix (at the first frame of each channel count) and Opus's resampler of SILK and hybrid
// frames (at the first such frame).
bool ChoosesDspWhileDecoding(AVCodecID id);

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
inline PacketPtr NewPacket() { return PacketPtr(av_packet_alloc()); }
inline FramePtr NewFrame() { return FramePtr(av_frame_alloc()); }

// FFmpeg prints nothing from here on.
void SilenceFfmpegLog();

// True for demuxers that make a video stream out of a still picture or a text file.
bool IsNotMediaDemuxer(const char* name);

// True for a stream of video type that is not an attached picture (cover art).
bool IsVideoStream(const AVStream* stream);

// Frames per second: r_frame_rate, else avg_frame_rate, else 0.
float StreamFrameRate(const AVStream* stream);

// The fastest video stream below 100 fps (a first stream of 100 fps or more is taken only while
// nothing better has been seen); ties go to the earlier stream. -1 when there is none.
int ChooseVideoStream(const AVFormatContext* file);

// Index of the first / last audio stream, or -1.
int FirstAudioStream(const AVFormatContext* file);
int LastAudioStream(const AVFormatContext* file);

// The streams of one kind that a player may present, each once, at most
// limits::kMaxStreamChoices: first the stream the fingerprints have always used
// (ChooseVideoStream / FirstAudioStream), then the first one marked default, then the first of
// its kind (video: with a frame rate). A decoy stream beside the real one cannot hide it.
// Empty when the file has no such stream.
std::vector<int> VideoStreamChoices(const AVFormatContext* file);
std::vector<int> AudioStreamChoices(const AVFormatContext* file);

// The video stream of `file` at position `choice` of VideoStreamChoices (0: ChooseVideoStream)
// and its decoder. When no decoder knows the codec the file is opened again with the MPEG-2
// video decoder forced (file and *stream change). Null when there is no such stream or still no
// decoder; `file` may then be closed.
const AVCodec* FindVideoDecoder(MediaFile& file, const char* path, int* stream, int choice = 0);

// Asks an audio decoder, before it opens, to downmix to stereo itself.
void RequestStereo(AVCodecContext* decoder);

// Resets the demuxer's read state after a failed seek.
void FlushReadState(AVFormatContext* file);

// The fingerprint jobs take paths of up to limits::kMaxMediaPathBytes bytes; longer ones are
// refused rather than cut, since a cut path names another file.
bool MediaPathFits(const char* path);

}  // namespace media

#endif
