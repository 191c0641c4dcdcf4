#include "media/probe.h"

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

int32_t GetMediaDuration(const char* path) {
    SilenceFfmpegLog();
    if (path == nullptr) return 0;
    MediaFile file;
    if (file.OpenAndProbe(path) != 0) return 0;
    return static_cast<int32_t>(file.DurationSeconds());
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
