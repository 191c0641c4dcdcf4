#include "api/feature_check_request.h"

#include <cstring>

namespace api {
namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

}  // namespace

void FeatureBlock::AddEntry(const uint8_t* bytes, size_t n) {
    PutU32(bytes_, static_cast<uint32_t>(n));
    if (n > 0) PutBytes(bytes_, bytes, n);
    last_entry_size_ = static_cast<int32_t>(n);
}

uint32_t FeatureBodyLength(const FeatureRequestFields& f) {
    uint32_t n = kFeatureBodyFixedBytes + static_cast<uint32_t>(f.key.size()) + f.audio->length();
    if (f.has_video) n += kFeatureVideoLengthBytes + f.video->length();
    return n;
}

std::vector<uint8_t> BuildFeatureBody(const FeatureRequestFields& f) {
    std::vector<uint8_t> out;
    out.reserve(FeatureBodyLength(f));
    PutU32(out, static_cast<uint32_t>(f.key.size()));
    PutBytes(out, f.key.data(), f.key.size());
    PutBytes(out, f.hash1, kPartHashChars);
    PutBytes(out, f.hash2, kPartHashChars);
    PutU64(out, f.filesize);
    PutU32(out, static_cast<uint32_t>(f.duration_s));
    if (f.has_video) {
        PutU32(out, f.video->length());
        PutBytes(out, f.video->bytes().data(), f.video->length());
    }
    PutU32(out, f.audio->length());
    PutBytes(out, f.audio->bytes().data(), f.audio->length());
    return out;
}

}  // namespace api
