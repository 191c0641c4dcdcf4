/*
 * Turns the sampled records of one video into the bytes of its fingerprint. Extraction fills a
 * single VideoFrontContext step by step: probing sets the header values, sampling adds the
 * records, and encoding normalizes them, derives both feature sets and serializes the result. Each
 * step reads what the one before left in the context, so their order is fixed. Failures, running
 * out of memory included, come back as a negative status in the returned Front.
 */
#include "media/video_front.h"

#include <cstring>
#include <limits>
#include <new>

#include "media/media.h"
#include "media/media_file.h"
#include "media/probe.h"
#include "media/video_features.h"
#include "media/video_sampler.h"
#include "platform/coding.h"

namespace media {

namespace {

enum VideoFrontStatus : int32_t {
    kVideoFrontOk = 1,
    kVideoFrontNoSamples = -2,
    kVideoFrontFeaturesFailed = -3,
    kVideoFrontWriteFailed = -4,
};

void PutI32(std::vector<uint8_t>& out, int32_t v) { platform::PutFixedInt32(&out, v); }
void PutF32(std::vector<uint8_t>& out, float v) { platform::PutFloat32(&out, v); }

// Normalization rewrites the records in place and both feature sets read the rewritten values, so
// it has to come first. A second call on the same context would normalize values that are already
// normalized.
bool ComputeFeatures(VideoFrontContext& ctx) {
    const int n = ctx.sample_count;
    if (!NormalizeCellRecords(ctx.records.data(), n)) return false;
    ctx.colour.resize(static_cast<size_t>(n));
    ctx.pair.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ctx.colour[i] = ColourFeatures(ctx.records[i]);
    for (int i = 0; i < n; ++i) ctx.pair[i] = PairFeatures(ctx.records[i]);
    return true;
}

}  // namespace

bool WriteVideoFront(VideoFrontContext* ctx, std::vector<uint8_t>* out) {
    out->clear();
    const int32_t n = ctx->sample_count;
    if (n < 0 || ctx->records.size() != static_cast<size_t>(n) || ctx->pair.size() != static_cast<size_t>(n) ||
        ctx->colour.size() != static_cast<size_t>(n))
        return false;
    ctx->version = kVideoFrontVersion;
    // The header is nine 4-byte fields and four reserved words, 13 * 4 = 52 bytes; 100 samples
    // therefore take 52 + 1600 = 1652 bytes.
    out->reserve(kVideoFrontHeaderBytes + kVideoFrontBytesPerSample * static_cast<size_t>(n));
    PutI32(*out, kVideoFrontMagic);
    PutI32(*out, ctx->version);
    PutI32(*out, n);
    PutI32(*out, ctx->width);
    PutI32(*out, ctx->height);
    PutF32(*out, ctx->frame_rate);
    PutF32(*out, ctx->byte_rate);
    PutF32(*out, ctx->duration);
    PutI32(*out, ctx->file_size);
    // Zeros go out whatever the context holds in its reserved words.
    for (size_t i = 0; i < sizeof ctx->reserved / sizeof ctx->reserved[0]; ++i) PutI32(*out, 0);
    uint8_t block[kBlockBytes];
    // The blocks are not interleaved: sample i has its pair block at 52 + 8 * i and its colour
    // block at 52 + 8 * (n + i).
    for (int i = 0; i < n; ++i) {
        PackPairFeatures(ctx->pair[i], block);
        out->insert(out->end(), block, block + kBlockBytes);
    }
    for (int i = 0; i < n; ++i) {
        PackColourFeatures(ctx->colour[i], block);
        out->insert(out->end(), block, block + kBlockBytes);
    }
    return true;
}

Front EncodeVideoFront(VideoFrontContext* ctx) {
    Front front;
    front.status = kVideoFrontNoSamples;
    if (ctx->sample_count <= 0) return front;
    try {
        if (!ComputeFeatures(*ctx)) {
            front.status = kVideoFrontFeaturesFailed;
            return front;
        }
    } catch (const std::bad_alloc&) {
        front.status = kVideoFrontFeaturesFailed;
        return front;
    }
    try {
        if (!WriteVideoFront(ctx, &front.bytes)) {
            front.bytes.clear();
            front.status = kVideoFrontWriteFailed;
            return front;
        }
    } catch (const std::bad_alloc&) {
        front.bytes.clear();
        front.status = kVideoFrontWriteFailed;
        return front;
    }
    front.status = kVideoFrontOk;
    return front;
}

Front ExtractVideoFront(const char* path, int32_t start_s, int32_t length_s, int32_t choice) {
    Front front;
    front.status = kVideoFrontNoSamples;
    // Widened before adding, so two large 32-bit values cannot overflow. Start 10 with length -20
    // gives -10, which becomes 0; the sampler takes an end below 1 as no end at all.
    int64_t end = static_cast<int64_t>(start_s) + length_s;
    if (end < 0) end = 0;
    SilenceFfmpegLog();
    try {
        VideoFrontContext ctx;
        ctx.stream_choice = choice;
        if (ProbeVideo(&ctx, path) != 1) return front;
        if (SampleVideo(&ctx, path, start_s, end) != 1 || ctx.sample_count <= 0) return front;
        front = EncodeVideoFront(&ctx);
    } catch (const std::bad_alloc&) {
        front.bytes.clear();
        front.status = kVideoFrontNoSamples;
    }
    return front;
}

}  // namespace media
