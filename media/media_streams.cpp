#include "media/media.h"
#include "media/media_file.h"

namespace media {

int32_t GetMediaStreams(const char* path) {
    SilenceFfmpegLog();
    if (path == nullptr || !MediaPathFits(path)) return 0;
    MediaFile file;
    if (file.OpenAndProbe(path) != 0) return 0;
    int32_t kinds = 0;
    const int audio = FirstAudioStream(file.get());
    if (audio >= 0 && avcodec_find_decoder(file.stream(audio)->codecpar->codec_id) != nullptr) kinds |= kHasAudio;
    int video = -1;
    // The lookup may reopen the file with the forced MPEG-2 decoder, as the sampler does.
    if (FindVideoDecoder(file, path, &video) != nullptr) kinds |= kHasVideo;
    return kinds;
}

}  // namespace media
