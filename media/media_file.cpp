/*
 * Opens media files with libavformat, picks their streams and opens libavcodec decoders for them.
 * Opening runs from OpenInput, which settles where the bytes come from, to Finish, which turns
 * away demuxers for stills and text; stream information is read afterwards, and the choice
 * functions work on the streams it describes. A choice number is a position in a list built from
 * stream order, frame rate and the default flag. Decoder funnels its ways of opening through
 * OpenWith, and for some sound codecs narrows FFmpeg's processor flags, which are shared by the
 * whole process, through CPathsScope.
 */
#include "media/media_file.h"
#include "media/media.h"
#include "media/mfcc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/log.h>
}

#include "platform/job_box.h"
#include "platform/limits.h"
#include "platform/processor.h"
#include "platform/special_file.h"

namespace media {

namespace {

// Demuxers that FFmpeg 5.1 uses to open still pictures and text files as video; the file types
// this system screens never come through them.
const char* const kNotMediaDemuxers[] = {"image2", "image2pipe", "gif", "apng", "ico", "alias_pix", "brender_pix",
                                         "txd",    "tty",        "bin", "xbin", "adf", "idf"};

// FFmpeg's own file reader uses the same buffer size, so demuxers see the same reads.
constexpr int kIoBufferBytes = 32768;

// State behind the custom reader. The position is kept here because copies of a descriptor share
// one file offset, and pread leaves that offset alone. FreeIo frees the struct through the
// AVIOContext; the descriptor itself belongs to io_fd_.
struct FdSource {
    int fd;
    int64_t position;
};

// Loops only when a signal interrupts the read. A short read is handed on as it is, and the end of
// the file becomes AVERROR_EOF, because libavformat does not take 0 bytes for the end.
int ReadFd(void* opaque, uint8_t* buffer, int size) {
    auto* source = static_cast<FdSource*>(opaque);
    for (;;) {
        const ssize_t n = pread(source->fd, buffer, static_cast<size_t>(size), source->position);
        if (n > 0) {
            source->position += n;
            return static_cast<int>(n);
        }
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<FdSource*>(opaque);
    struct stat st;
    // AVSEEK_SIZE asks for the file's size and must leave the position untouched, so it is
    // answered before any target is worked out.
    if ((whence & AVSEEK_SIZE) != 0) return fstat(source->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    int64_t target = offset;
    // AVSEEK_FORCE is a flag that may be or-ed into whence; left in, it would send a valid request
    // to the default case.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: target = source->position + offset; break;
        case SEEK_END:
            if (fstat(source->fd, &st) != 0) return AVERROR(errno);
            target = st.st_size + offset;
            break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    // A target beyond the end is accepted, and the next read then reports the end of the file.
    // With 1000 bytes, SEEK_END and -100 give 900, while -1001 is refused above.
    source->position = target;
    return target;
}

}  // namespace

// Video decoders compute the same pictures on every processor family: the MPEG family's IDCT is
// one whose vector forms give its C form's bytes, and the bit-exact flag keeps x86-64 from
// approximating the unrounded half-pel averages of MPEG-4 Part 2 and H.263.
constexpr int kVideoIdct = FF_IDCT_SIMPLE;

void SilenceFfmpegLog() { av_log_set_level(AV_LOG_QUIET); }

void PrepareMediaLibraries() {
    av_get_cpu_flags();
    CMFCC::PreparePlanner();
    void* at = nullptr;
    // The loop bodies are empty because the walk itself is wanted: iterating the codecs runs their
    // one-time static set-up. The cursor goes back to null in between so that the second walk
    // starts at its own first entry.
    while (av_demuxer_iterate(&at) != nullptr) {
    }
    at = nullptr;
    while (av_codec_iterate(&at) != nullptr) {
    }
}

bool IsNotMediaDemuxer(const char* name) {
    if (name == nullptr) return true;
    const size_t n = std::strlen(name);
    static const char kPipe[] = "_pipe";
    // sizeof counts the terminating zero, so 5 characters are compared: for "png_pipe" (8 long)
    // the comparison starts at offset 3. "image2pipe" has no underscore and therefore needs its
    // entry in the list.
    if (n >= sizeof(kPipe) - 1 && std::strcmp(name + n - (sizeof(kPipe) - 1), kPipe) == 0) return true;
    for (const char* listed : kNotMediaDemuxers)
        if (std::strcmp(name, listed) == 0) return true;
    return false;
}

int MediaFile::Open(const char* path) {
    Close();
    if (platform::IsSpecialFile(path)) return AVERROR(EINVAL);
    return Finish(OpenInput(path));
}

int MediaFile::OpenForcingVideoCodec(const char* path, AVCodecID forced) {
    Close();
    if (platform::IsSpecialFile(path)) return AVERROR(EINVAL);
    // The context is made here, ahead of OpenInput, because the forced codec has to be in place
    // before avformat_open_input reads the header; OpenInput keeps a context that already exists.
    ctx_ = avformat_alloc_context();
    if (ctx_ == nullptr) return AVERROR(ENOMEM);
    ctx_->video_codec_id = forced;
    ctx_->video_codec = avcodec_find_decoder(forced);
    return Finish(OpenInput(path));
}

int MediaFile::OpenInput(const char* path) {
    // Inside a job's box nothing can be opened by name any more: the job's file comes as a copy
    // of the descriptor opened before, read at our own position.
    const int fd = platform::OpenJobFile(path);
    if (fd != platform::kNotJobFile) {
        // A negative result is a negated errno value, so -2 becomes AVERROR(2). A context prepared
        // for a forced codec has not reached avformat_open_input yet and must be freed here; a
        // null one is accepted by avformat_free_context.
        if (fd < 0) {
            avformat_free_context(ctx_);
            ctx_ = nullptr;
            return AVERROR(-fd);
        }
        // Ownership passes to the object at once, so that FreeIo closes the descriptor on every
        // failure below.
        io_fd_ = fd;
        auto* source = static_cast<FdSource*>(av_mallocz(sizeof(FdSource)));
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (source != nullptr && buffer != nullptr) {
            source->fd = fd;
            io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, source, ReadFd, nullptr, SeekFd);
        }
        // Without an AVIOContext, FreeIo has no way to reach the buffer and the source, so they
        // are freed by hand; FreeIo then only closes the descriptor.
        if (io_ == nullptr) {
            av_free(buffer);
            av_free(source);
            avformat_free_context(ctx_);
            ctx_ = nullptr;
            FreeIo();
            return AVERROR(ENOMEM);
        }
        if (ctx_ == nullptr) ctx_ = avformat_alloc_context();
        if (ctx_ == nullptr) {
            FreeIo();
            return AVERROR(ENOMEM);
        }
        ctx_->pb = io_;
        // The flag tells libavformat that the reader is ours, so closing the input leaves it for
        // FreeIo.
        ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // Outside a job's box ctx_ may still be null here, and the call allocates it and opens the
    // path by name. On failure it frees the context but not a custom reader, hence the FreeIo
    // after it.
    const int rc = avformat_open_input(&ctx_, path, nullptr, nullptr);
    if (rc < 0) FreeIo();
    return rc;
}

// Buffer and source are freed before the AVIOContext because they are reached through it. The
// buffer is taken from the context, not from the pointer first allocated, since libavformat may
// have replaced it. Calling this again does nothing, as io_ is null and io_fd_ is -1 by then.
void MediaFile::FreeIo() {
    if (io_ != nullptr) {
        av_freep(&io_->opaque);
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (io_fd_ >= 0) close(io_fd_);
    io_fd_ = -1;
}

int MediaFile::Finish(int rc) {
    if (rc < 0) {
        ctx_ = nullptr;  // avformat_open_input frees the context on failure
        return rc;
    }
    // Here the open succeeded, so Close has to release both the context and the reader.
    if (IsNotMediaDemuxer(ctx_->iformat ? ctx_->iformat->name : nullptr)) {
        Close();
        return AVERROR_INVALIDDATA;
    }
    return 0;
}

int MediaFile::FindStreamInfo() {
    if (ctx_ == nullptr) return AVERROR(EINVAL);
    // The probing decoders get the same picture-size bound as ours, so a forged header cannot
    // make them allocate without limit.
    std::vector<AVDictionary*> options(ctx_->nb_streams, nullptr);
    for (AVDictionary*& o : options) av_dict_set_int(&o, "max_pixels", limits::kMaxVideoPixels, 0);
    const int rc = avformat_find_stream_info(ctx_, options.empty() ? nullptr : options.data());
    // The call may replace the dictionaries with ones holding unused options, so they are freed
    // whether or not it succeeded.
    for (AVDictionary*& o : options) av_dict_free(&o);
    return rc;
}

// Three outcomes: negative when the file could not be opened, 1 when it opened but its stream
// information could not be read, 0 when it is ready. The file is left open only for 0, so testing
// for a negative result alone is not enough.
int MediaFile::OpenAndProbe(const char* path) {
    const int rc = Open(path);
    if (rc < 0) return rc;
    if (FindStreamInfo() < 0) {
        Close();
        return 1;
    }
    return 0;
}

// The input is closed before the reader, because the demuxer may still refer to it while closing.
// Repeated calls are harmless.
void MediaFile::Close() {
    if (ctx_ != nullptr) avformat_close_input(&ctx_);
    ctx_ = nullptr;
    FreeIo();
}

int MediaFile::stream_count() const { return ctx_ ? static_cast<int>(ctx_->nb_streams) : 0; }

AVStream* MediaFile::stream(int index) const {
    if (ctx_ == nullptr || index < 0 || index >= stream_count()) return nullptr;
    return ctx_->streams[index];
}

// Whole seconds, rounded down: 59,900,000 units of AV_TIME_BASE give 59. A 0 can mean an unknown
// duration or one below a second.
int64_t MediaFile::DurationSeconds() const {
    if (ctx_ == nullptr || ctx_->duration == AV_NOPTS_VALUE) return 0;
    return ctx_->duration / AV_TIME_BASE;
}

int64_t MediaFile::FileSize() const {
    if (ctx_ == nullptr || ctx_->pb == nullptr) return 0;
    const int64_t size = avio_size(ctx_->pb);
    return size < 0 ? 0 : size;
}

int Decoder::Open(const AVStream* stream, const AVCodec* codec, bool request_stereo) {
    return OpenWith(stream, codec, request_stereo, 1, false);
}

int Decoder::OpenThreaded(const AVStream* stream, const AVCodec* codec, int threads, bool frames) {
    return OpenWith(stream, codec, false, threads, frames);
}

// The flags are narrowed around the open because decoders usually pick their processor-specific
// routines then. chooses_while_decoding_ is set after OpenWith, whose Close would reset it; a
// successful open also proves that codec is not null.
int Decoder::OpenSound(const AVStream* stream, const AVCodec* codec) {
    CPathsScope c_paths(true, codec == nullptr ? 0 : FlagsLikeCPaths(codec->id));
    const int rc = OpenWith(stream, codec, /*request_stereo=*/true, 1, false);
    chooses_while_decoding_ = rc >= 0 && ChoosesDspWhileDecoding(codec->id);
    return rc;
}

// Codecs that pick routines while decoding need the narrowed flags here and in Receive too; for
// the others the scope is inactive.
int Decoder::Send(const AVPacket* packet) const {
    CPathsScope c_paths(chooses_while_decoding_);
    return avcodec_send_packet(ctx_, packet);
}

int Decoder::Receive(AVFrame* frame) const {
    CPathsScope c_paths(chooses_while_decoding_);
    return avcodec_receive_frame(ctx_, frame);
}

// The mask can only remove flags, never add them, and it holds for the whole process until the
// destructor puts the saved ones back. Nested scopes unwind correctly because each restores what
// it found.
CPathsScope::CPathsScope(bool active, int kept) : active_(active) {
    if (!active_) return;
    saved_ = av_get_cpu_flags();
    av_force_cpu_flags(saved_ & kept);
}

CPathsScope::~CPathsScope() {
    if (active_) av_force_cpu_flags(saved_);
}

// The result is the set of flags to keep. Vorbis on x86-64 keeps what the processor has up to
// SSE4.2 and loses AVX and later; anything else keeps none.
int FlagsLikeCPaths(AVCodecID id) {
    if (platform::kX86_64 && id == AV_CODEC_ID_VORBIS) {
        return AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_SSE3 |
               AV_CPU_FLAG_SSSE3 | AV_CPU_FLAG_SSE4 | AV_CPU_FLAG_SSE42;
    }
    return 0;
}

bool ChoosesDspWhileDecoding(AVCodecID id) {
    return id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_OPUS;
}

// Frame threads hand pictures back up to one frame per extra thread late: 4 threads give 3. The
// test uses the threading the opened decoder settled on, not the one requested.
int Decoder::FrameDelay() const {
    if (ctx_ == nullptr || ctx_->active_thread_type != FF_THREAD_FRAME) return 0;
    return ctx_->thread_count > 1 ? ctx_->thread_count - 1 : 0;
}

int Decoder::OpenWith(const AVStream* stream, const AVCodec* codec, bool request_stereo, int threads, bool frames) {
    Close();
    if (stream == nullptr || codec == nullptr) return AVERROR(EINVAL);
    ctx_ = avcodec_alloc_context3(codec);
    if (ctx_ == nullptr) return AVERROR(ENOMEM);
    int rc = avcodec_parameters_to_context(ctx_, stream->codecpar);
    if (rc >= 0) {
        // These fields must be set between copying the stream's parameters and avcodec_open2,
        // which reads them while setting up the decoder.
        ctx_->thread_count = threads > 1 ? threads : 1;
        ctx_->thread_type = frames ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
        ctx_->max_pixels = limits::kMaxVideoPixels;
        ctx_->pkt_timebase = stream->time_base;
        if (request_stereo) RequestStereo(ctx_);
        if (ctx_->codec_type == AVMEDIA_TYPE_VIDEO) {
            ctx_->idct_algo = kVideoIdct;
            ctx_->flags |= AV_CODEC_FLAG_BITEXACT;
        }
        rc = avcodec_open2(ctx_, codec, nullptr);
    }
    if (rc < 0) Close();
    return rc;
}

void Decoder::Close() {
    if (ctx_ != nullptr) avcodec_free_context(&ctx_);
    ctx_ = nullptr;
    chooses_while_decoding_ = false;
}

// Cover art is stored as a video stream holding a single attached picture and does not count as
// video.
bool IsVideoStream(const AVStream* stream) {
    return stream != nullptr && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

// A zero numerator or denominator counts as no rate, which also prevents a division by zero.
// 30000/1001 gives about 29.97; 0 tells callers that neither rate is known.
float StreamFrameRate(const AVStream* stream) {
    AVRational r = stream->r_frame_rate;
    if (r.num == 0 || r.den == 0) r = stream->avg_frame_rate;
    if (r.num == 0 || r.den == 0) return 0.0f;
    return static_cast<float>(r.num) / static_cast<float>(r.den);
}

int ChooseVideoStream(const AVFormatContext* file) {
    float best = 0.0f;
    int index = -1;
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* st = file->streams[i];
        if (!IsVideoStream(st)) continue;
        const float f = StreamFrameRate(st);
        // The highest rate below 100 wins, and the earlier stream wins a tie. A rate of 100 or
        // more is taken only while nothing is chosen: 25, 50, 120 picks 50, but 120, 25 stays with
        // 120. Streams without a rate never pass.
        if (best < f && (f < 100 || best == 0)) {
            index = static_cast<int>(i);
            best = f;
        }
    }
    return index;
}

int FirstAudioStream(const AVFormatContext* file) {
    for (unsigned i = 0; i < file->nb_streams; ++i)
        if (file->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
    return -1;
}

int LastAudioStream(const AVFormatContext* file) {
    int index = -1;
    for (unsigned i = 0; i < file->nb_streams; ++i)
        if (file->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = static_cast<int>(i);
    return index;
}

namespace {

// Skips -1, repeats and anything beyond the limit, so the order of the calls fixes what each
// choice number means.
void AddChoice(std::vector<int>* choices, int index) {
    if (index < 0 || choices->size() >= static_cast<size_t>(limits::kMaxStreamChoices)) return;
    for (int c : *choices)
        if (c == index) return;
    choices->push_back(index);
}

bool IsDefault(const AVStream* st) { return (st->disposition & AV_DISPOSITION_DEFAULT) != 0; }

int FirstVideoWhere(const AVFormatContext* file, bool default_only) {
    for (unsigned i = 0; i < file->nb_streams; ++i) {
        const AVStream* st = file->streams[i];
        if (IsVideoStream(st) && StreamFrameRate(st) > 0 && (!default_only || IsDefault(st)))
            return static_cast<int>(i);
    }
    return -1;
}

int FirstDefaultAudio(const AVFormatContext* file) {
    for (unsigned i = 0; i < file->nb_streams; ++i)
        if (file->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && IsDefault(file->streams[i]))
            return static_cast<int>(i);
    return -1;
}

int VideoChoice(const AVFormatContext* file, int choice) {
    const std::vector<int> choices = VideoStreamChoices(file);
    return choice >= 0 && static_cast<size_t>(choice) < choices.size() ? choices[static_cast<size_t>(choice)] : -1;
}

}  // namespace

std::vector<int> VideoStreamChoices(const AVFormatContext* file) {
    std::vector<int> choices;
    const int chosen = ChooseVideoStream(file);
    // When nothing is chosen, no video stream has a positive rate, so the two searches below would
    // find nothing either. For streams 0 (25 fps), 1 (50 fps) and 2 (25 fps, default) the order is
    // 1, 2, 0, as far as the limit allows.
    if (chosen < 0) return choices;
    AddChoice(&choices, chosen);
    AddChoice(&choices, FirstVideoWhere(file, true));
    AddChoice(&choices, FirstVideoWhere(file, false));
    return choices;
}

std::vector<int> AudioStreamChoices(const AVFormatContext* file) {
    std::vector<int> choices;
    AddChoice(&choices, FirstAudioStream(file));
    AddChoice(&choices, FirstDefaultAudio(file));
    return choices;
}

// When the stream's codec has no decoder, the file is reopened with its video forced to MPEG-2.
// Stream pointers taken earlier are then invalid, and the index is looked up afresh. *stream is
// written only when a decoder is returned.
const AVCodec* FindVideoDecoder(MediaFile& file, const char* path, int* stream, int choice) {
    int index = VideoChoice(file.get(), choice);
    if (index < 0) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(file.stream(index)->codecpar->codec_id);
    if (codec == nullptr) {
        const AVCodec* mpeg2 = avcodec_find_decoder_by_name("mpeg2video");
        if (mpeg2 == nullptr) return nullptr;
        file.Close();
        if (file.OpenForcingVideoCodec(path, mpeg2->id) < 0 || file.FindStreamInfo() < 0) return nullptr;
        index = VideoChoice(file.get(), choice);
        if (index < 0) return nullptr;
        codec = avcodec_find_decoder(file.stream(index)->codecpar->codec_id);
        if (codec == nullptr) return nullptr;
    }
    *stream = index;
    return codec;
}

// Must run before avcodec_open2. It is only a request, which a decoder may ignore, so the decoded
// frames' own layout is what counts.
void RequestStereo(AVCodecContext* decoder) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    decoder->request_channel_layout = AV_CH_LAYOUT_STEREO;
#pragma GCC diagnostic pop
}

// Drops packets and parser state that libavformat has buffered; it does not move the read
// position.
void FlushReadState(AVFormatContext* file) { avformat_flush(file); }

bool MediaPathFits(const char* path) {
    // The scan stops one byte past the limit, enough to tell a path of exactly the limit, which
    // fits, from a longer one.
    return path != nullptr && strnlen(path, limits::kMaxMediaPathBytes + 1) <= limits::kMaxMediaPathBytes;
}

}  // namespace media
