// How many threads a video decoder gets. The fingerprint must come out byte for byte as with one
// thread, so codecs whose threaded output differs are kept at one.
#ifndef OSTREL_MEDIA_DECODER_THREADS_H
#define OSTREL_MEDIA_DECODER_THREADS_H

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media {

// Forces a count (1 = one thread); unset, empty or 0 = from the processors online.
constexpr char kDecoderThreadsEnv[] = "OSTREL_DECODER_THREADS";

// The count asked for: $OSTREL_DECODER_THREADS (then *forced is set), else the processors this
// process may use, both capped at limits::kMaxDecoderThreads.
int RequestedDecoderThreads(bool* forced = nullptr);

struct DecoderThreading {
    int count = 1;
    bool frames = true;  // frame threads allowed; else slice threads only
};

// The threading for a video decoder of `codec` when `requested` threads are wanted.
DecoderThreading VideoDecoderThreading(AVCodecID codec, int requested);

}  // namespace media

#endif
