// The feature check: fingerprints of two video and two audio windows of a file, sent with the
// file's identity to the server the handle selects, and the server's answer as a verdict.
#ifndef OSTREL_API_FEATURE_CHECK_H
#define OSTREL_API_FEATURE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.h"
#include "api/framing.h"
#include "jobs/jobs.h"
#include "ostrelapi.h"

namespace api {

// 1 when the exchange completed (the verdict, if any, is in the record), also for a duration out
// of range; a negative code on failure: the hash step's, -300, -301, -303, or the server's own
// negative code that came with a message. Expects a live handle, a connected selected server
// and a record; a null key is sent as the empty key. Its windows run as jobs side by side,
// one per processor.
int32_t CheckByFeature(OstrelAPI* api, const char* key, const char* path, int32_t file_type, OstrelResult* record);

// The check-by-feature request: the file's identity, its duration and the fingerprint blocks,
// laid out byte for byte as the matching servers read them.

// Key length, two 24-byte hashes, size, duration, audio block length.
constexpr uint32_t kFeatureBodyFixedBytes = 4 + 24 + 24 + 8 + 4 + 4;
// The video block length field, present only for files with a video stream.
constexpr uint32_t kFeatureVideoLengthBytes = 4;

// Concatenated fingerprint entries, each an int32 length and the fingerprint bytes. Grows to
// hold both windows' entries (two 20 s video fingerprints do not fit the old 1652 bytes).
class FeatureBlock {
public:
    void AddEntry(const uint8_t* bytes, size_t n);
    uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }
    // Payload size of the entry added last; 0 while there is none.
    int32_t last_entry_size() const { return last_entry_size_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int32_t last_entry_size_ = 0;
};

struct FeatureRequestFields {
    std::string_view key;
    const char* hash1 = nullptr;  // 24 characters of Base64, sent without the terminator
    const char* hash2 = nullptr;
    uint64_t filesize = 0;
    int32_t duration_s = 0;
    bool has_video = false;  // file type 1: the video block length (and block) are sent
    const FeatureBlock* video = nullptr;
    const FeatureBlock* audio = nullptr;
};

// Length word of the request header: every body byte, count words included.
uint32_t FeatureBodyLength(const FeatureRequestFields& fields);

// The whole request (command 3) with the given server kind.
Request BuildFeatureRequest(const FeatureRequestFields& fields, int32_t server_kind);

// How the matching server's answer to a check by feature becomes a verdict code. The audio
// server's codes are the video server's plus 10000.
constexpr int32_t kFeatureMatch = 310;
constexpr int32_t kFeaturePass = 320;
constexpr int32_t kFeaturePassOther = 330;
// A server that refuses to judge the file (with a message): the file passes.
constexpr int32_t kFeatureNotJudged = -2;

// The record's code after a non-error answer (`code` is what the parser left). Only the
// selector 2 means the audio server's codes.
int32_t FeatureVerdictCode(int32_t return_code, int32_t selector, int32_t code);

// The record's code after a -2 answer: 3 on the video server, 4 on the audio server, else as is.
int32_t FeatureNotJudgedCode(int32_t selector, int32_t code);

}  // namespace api

#endif
