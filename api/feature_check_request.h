// The check-by-feature request: the file's identity, its duration and the fingerprint blocks,
// laid out byte for byte as the matching servers read them.
#ifndef OSTREL_API_FEATURE_CHECK_REQUEST_H
#define OSTREL_API_FEATURE_CHECK_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "api/framing.h"

namespace api {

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

}  // namespace api

#endif
