#include "media/decoder_threads.h"

#include <cstdlib>

#include "platform/limits.h"
#include "platform/task_thread.h"

namespace media {

int RequestedDecoderThreads(bool* forced) {
    int count = 0;
    if (forced != nullptr) *forced = false;
    if (const char* text = std::getenv(kDecoderThreadsEnv)) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // A value that cannot be read leaves the choice to the processor count.
        if (end != text && *end == '\0' && value > 0)
            count = value > limits::kMaxDecoderThreads ? limits::kMaxDecoderThreads : static_cast<int>(value);
    }
    if (count > 0 && forced != nullptr) *forced = true;
    if (count == 0) {
        const unsigned processors = platform::ProcessorCount();
        count = processors > static_cast<unsigned>(limits::kMaxDecoderThreads) ? limits::kMaxDecoderThreads
                                                                               : static_cast<int>(processors);
    }
    return count < 1 ? 1 : count;
}

DecoderThreading VideoDecoderThreading(AVCodecID codec, int requested) {
    DecoderThreading threading;
    threading.count = requested > 1 ? requested : 1;
    switch (codec) {
        case AV_CODEC_ID_VP8:
            // A damaged frame decodes differently under frame threads, and the decoder reports
            // nothing that would let us start again with one thread.
            threading.frames = false;
            break;
        case AV_CODEC_ID_VP9:
            // The decoder splits a superframe (a hidden and a shown frame in one packet) into two,
            // so a frame comes back a varying number of our packets later: tile threads only.
            threading.frames = false;
            break;
        default: break;
    }
    return threading;
}

}  // namespace media
