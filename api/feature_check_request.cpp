/*
 * Lays out a check by feature from FeatureBlocks that the caller has already filled;
 * BuildFeatureRequest and FeatureBodyLength must agree on the fields, so a change to one belongs
 * in the other.
 */
#include "api/feature_check_request.h"

#include "api/file_hash.h"

namespace api {

// The length word is little-endian: n = 300 is stored as 2C 01 00 00. An empty entry is a bare
// zero length word, and bytes is then not read.
void FeatureBlock::AddEntry(const uint8_t* bytes, size_t n) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(n >> (8 * i)));
    if (n > 0) bytes_.insert(bytes_.end(), bytes, bytes + n);
    last_entry_size_ = static_cast<int32_t>(n);
}

// A 10-character key with 100 audio and 200 video bytes gives 68 + 10 + 100 + 4 + 200 = 382.
uint32_t FeatureBodyLength(const FeatureRequestFields& f) {
    uint32_t n = kFeatureBodyFixedBytes + static_cast<uint32_t>(f.key.size()) + f.audio->length();
    if (f.has_video) n += kFeatureVideoLengthBytes + f.video->length();
    return n;
}

Request BuildFeatureRequest(const FeatureRequestFields& f, int32_t server_kind) {
    Request request(kCmdCheckByFeature, server_kind);
    request.AddText(f.key.data(), f.key.size());
    request.AddBytes(f.hash1, kPartHashChars);
    request.AddBytes(f.hash2, kPartHashChars);
    request.AddUInt64(f.filesize);
    request.AddInt32(f.duration_s);
    // Without video not even a zero length is sent, and f.video may be null; f.audio is needed in
    // both cases.
    if (f.has_video) {
        request.AddInt32(static_cast<int32_t>(f.video->length()));
        request.AddBytes(f.video->bytes().data(), f.video->length());
    }
    request.AddInt32(static_cast<int32_t>(f.audio->length()));
    request.AddBytes(f.audio->bytes().data(), f.audio->length());
    return request;
}

}  // namespace api
