/*
 * Runs the windows one after another against a single shared decode, turning each window's frame
 * energies into its fingerprint. Results sit at the index of their start, and one window's failure
 * doesn't stop the rest.
 */
#include "media/audio_windows.h"

#include <new>

#include "media/audio_front.h"

namespace media {

AudioWindows ExtractAudioWindows(const char* path, const std::vector<int32_t>& starts, int32_t length_s) {
    AudioWindows out;
    SilenceFfmpegLog();
    try {
        SharedAudioDecode shared;
        if (!shared.Open(path)) return out;
        out.fronts.assign(starts.size(), Front{});
        out.alone.assign(starts.size(), false);
        for (size_t i = 0; i < starts.size(); ++i) {
            CMFCC mfcc;
            std::vector<CMFCC::FrameEnergies> frames;
            bool lost = false;
            const int rc = ExtractAudioFramesShared(path, starts[i], length_s, &mfcc, &frames, &shared, &lost);
            // Tested before rc, since even a successful return can't be vouched for here; the
            // front keeps its defaults, so callers must check alone first.
            if (lost) {
                out.alone[i] = true;
                continue;
            }
            if (rc == 1)
                out.fronts[i] = AudioFrontFromFrames(mfcc, frames);
            else
                out.fronts[i].status = -1;
        }
        // Set even if single windows failed; those carry -1 in their own front.
        out.status = 1;
    } catch (const std::bad_alloc&) {
        // Finished windows are dropped too: the caller gets status 0 and empty vectors, as when
        // the open fails.
        return AudioWindows{};
    }
    return out;
}

}  // namespace media
