// Every video window of a file from one decode: each window's fingerprint is the one a
// "VideoFront" job of the same start and length gives, without decoding the file again per window.
#ifndef OSTREL_MEDIA_VIDEO_WINDOWS_H
#define OSTREL_MEDIA_VIDEO_WINDOWS_H

#include <cstdint>
#include <vector>

#include "media/media.h"

namespace media {

// How each scaled picture is rendered before its features are taken: as decoded, mirrored left to
// right, or desaturated (each pixel its BT.601 luma in R, G and B) -- what a copy made with one
// ffmpeg filter shows, so that registering these renderings finds such copies.
enum class Render : int32_t { kPlain = 0, kMirror = 1, kGray = 2 };
constexpr int32_t kRenderCount = 3;

struct VideoWindows {
    // 1 when the file was read; 0 when it, its video stream, decoder or scaler cannot be opened.
    int32_t status = 0;
    // One per start, in the order given: what ExtractVideoFront gives for that start.
    std::vector<Front> fronts;
    // Per start: the one decode cannot vouch for this window (its own decode would begin at a
    // picture without its reference, or the file's times depend on where reading begins), so
    // the caller extracts it alone.
    std::vector<bool> alone;
};

// Windows of `length_s` seconds from each of `starts` (ascending, each >= 0). Memory: the
// decoder, and the scaled pictures of the windows open at one time (about length_s + 1 of them,
// each up to 4 x length_s + 2 pictures of at most limits::kMaxScaledVideoPixels).
VideoWindows ExtractVideoWindows(const char* path, const std::vector<int32_t>& starts, int32_t length_s,
                                 Render render = Render::kPlain);

// One set of windows per rendering of `renders`, in that order, all cut from one decode: each set
// holds exactly what ExtractVideoWindows gives for its rendering (a failed decode: every set's
// status 0). Memory: the decode's; per rendering the scaled pictures its open windows hold (about
// 4 x length_s + 4 of them, shared) and their features; for gray one neutral chroma plane.
std::vector<VideoWindows> ExtractVideoWindowSets(const char* path, const std::vector<int32_t>& starts, int32_t length_s,
                                                 const std::vector<Render>& renders);

// Renders an RGB24 picture of `width` x `height` at `stride` in place.
void RenderPicture(Render render, uint8_t* rgb, int width, int height, int stride);

}  // namespace media

#endif
