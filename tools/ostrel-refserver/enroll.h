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

#include "registry.h"

namespace refserver {

// Where fingerprints come from; the shipped one runs Taskbay jobs, tests may stand in.
class FingerprintSource {
public:
    virtual ~FingerprintSource() = default;
    virtual int32_t Duration(const std::string& path) = 0;
    // The job's fingerprint bytes when it succeeded.
    virtual std::optional<std::vector<uint8_t>> VideoWindow(const std::string& path, int32_t start) = 0;
    virtual std::optional<std::vector<uint8_t>> AudioWindow(const std::string& path, int32_t start) = 0;
};

class JobFingerprintSource : public FingerprintSource {
public:
    int32_t Duration(const std::string& path) override;
    std::optional<std::vector<uint8_t>> VideoWindow(const std::string& path, int32_t start) override;
    std::optional<std::vector<uint8_t>> AudioWindow(const std::string& path, int32_t start) override;
};

struct EnrollOptions {
    std::optional<int64_t> id;  // default: the next free content id
    int32_t set = 1;
    std::string audio_id;  // default: the content id in decimal
    std::string title;     // default: the file name
    bool passes = false;   // known and allowed: hashes only, no fingerprints
    int32_t stride_s = 1;  // seconds between window starts
    int workers = 4;       // jobs run at once
};

struct EnrollResult {
    int64_t content_id = 0;
    int64_t file_id = 0;
    int32_t duration = 0;
    int video_windows = 0;
    int audio_windows = 0;
};

// Window starts fingerprinted for a file of `duration` seconds: every stride from 0 while the
// window still holds enough samples to be matched.
std::vector<int32_t> VideoStarts(int32_t duration, int32_t stride);
std::vector<int32_t> AudioStarts(int32_t duration, int32_t stride);

// False with a reason (unreadable file, no media, already registered, ...). Nothing is written
// then.
bool Enroll(Registry& registry, FingerprintSource& source, const std::string& path, const EnrollOptions& options,
            EnrollResult* result, std::string* error, const std::function<void(int, int)>& progress = nullptr);

}  // namespace refserver

#endif
