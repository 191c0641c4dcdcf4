// Registration of content: fingerprints every window of a media file through the project's own
// jobs (each window exactly as a client's feature check asks for it) and stores the file's
// identity and windows in the registry.
#ifndef OSTREL_TOOLS_REFSERVER_ENROLL_H
#define OSTREL_TOOLS_REFSERVER_ENROLL_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/video_windows.h"
#include "tools/ostrel-refserver/registry.h"

namespace refserver {

// Where fingerprints come from; the shipped one runs Taskbay jobs, tests may stand in.
class FingerprintSource {
public:
    virtual ~FingerprintSource() = default;
    virtual int32_t Duration(const std::string& path) = 0;
    // The job's fingerprint bytes when it succeeded.
    virtual std::optional<std::vector<uint8_t>> VideoWindow(const std::string& path, int32_t start) = 0;
    virtual std::optional<std::vector<uint8_t>> AudioWindow(const std::string& path, int32_t start) = 0;

    // The kinds of stream the file has (media::kHasVideo | media::kHasAudio). The default claims
    // both, so every window is tried.
    virtual int32_t Streams(const std::string& path);
    // Every video window at `starts` (evenly spaced, ascending) from one decode: per start the
    // bytes or nothing, and whether it must be extracted alone (VideoWindow) instead. Nothing at
    // all when the one decode failed. The default decodes nothing: every window alone.
    struct Windows {
        std::vector<std::optional<std::vector<uint8_t>>> bytes;
        std::vector<bool> alone;
    };
    // One Windows per rendering of `renders`, in that order, all cut from the same decode (the
    // pictures rendered another way: mirrored, desaturated).
    virtual std::optional<std::vector<Windows>> VideoWindows(const std::string& path,
                                                             const std::vector<int32_t>& starts,
                                                             const std::vector<media::Render>& renders);
    // The same for sound windows, which have one rendering.
    virtual std::optional<Windows> AudioWindows(const std::string& path, const std::vector<int32_t>& starts);
};

class JobFingerprintSource : public FingerprintSource {
public:
    int32_t Duration(const std::string& path) override;
    std::optional<std::vector<uint8_t>> VideoWindow(const std::string& path, int32_t start) override;
    std::optional<std::vector<uint8_t>> AudioWindow(const std::string& path, int32_t start) override;
    int32_t Streams(const std::string& path) override;
    std::optional<std::vector<Windows>> VideoWindows(const std::string& path, const std::vector<int32_t>& starts,
                                                     const std::vector<media::Render>& renders) override;
    std::optional<Windows> AudioWindows(const std::string& path, const std::vector<int32_t>& starts) override;
};

struct EnrollOptions {
    std::optional<int64_t> id;  // default: the next free content id
    int32_t set = 1;
    std::string audio_id;  // default: the content id in decimal
    std::string title;     // default: the file name
    bool passes = false;   // known and allowed: hashes only, no fingerprints
    int32_t stride_s = 1;  // seconds between window starts
    int workers = 4;       // jobs run at once
    // Windows from one decode per stream; false: every window its own job (the reference).
    bool one_pass = true;
    // Also the mirrored and the desaturated rendering of every video window, as variant files of
    // the content (one_pass only): a copy made with hflip or hue=s=0 is then found by its video.
    bool variants = true;
};

struct EnrollResult {
    int64_t content_id = 0;
    int64_t file_id = 0;
    FileIdentity identity;
    bool passes = false;   // registered as known and allowed: hashes only, by choice
    int32_t duration = 0;  // 0 when the file has no media duration: registered by hashes alone
    int video_windows = 0;
    int audio_windows = 0;
    // Windows left out: the job gave nothing (no such stream, past the end), too few samples or
    // words to be matched on, or sound without evidence (silence, nearly constant words).
    int video_failed = 0;
    int video_short = 0;
    int audio_failed = 0;
    int audio_short = 0;
    int audio_silent = 0;
    // Enrolled video windows that no copy can match, not even the file itself: too few bits change
    // within them, even by the steady rule (see VideoHasEvidence).
    int video_unmatchable = 0;
    // Windows taken from one decode of their stream; the rest were extracted alone.
    int video_from_pass = 0;
    int audio_from_pass = 0;
    // Variant windows enrolled (mirrored and desaturated together); a window the decode cannot
    // vouch for, or too short, has no variant.
    int variant_windows = 0;
    // The streams the file was probed to have: no job runs for a kind it lacks.
    bool has_video = false;
    bool has_audio = false;
};

// Window starts fingerprinted for a file of `duration` seconds: every stride from 0 while the
// window still holds enough samples to be matched.
std::vector<int32_t> VideoStarts(int32_t duration, int32_t stride);
std::vector<int32_t> AudioStarts(int32_t duration, int32_t stride);

// A readable file is always registered by its hashes and size, with the windows that could be
// fingerprinted (none for a file without media). False with a reason when the file cannot be
// read, is registered already or the registry fails; nothing is written then.
bool Enroll(Registry& registry, FingerprintSource& source, const std::string& path, const EnrollOptions& options,
            EnrollResult* result, std::string* error, const std::function<void(int, int)>& progress = nullptr);

// What `register` prints for one file: what was enrolled (hashes, windows per kind) and which
// windows were left out and why.
std::string DescribeEnrollment(const std::string& path, int32_t set, const EnrollResult& r);

}  // namespace refserver

#endif
