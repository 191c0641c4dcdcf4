/*
 * Builds feature requests from hand-made fields and compares them byte for byte with strings put
 * together from single words, so a change in field order, width or length counting shows up
 * without a server or a job. FeatureBlock collects the fingerprints, the request fields point at
 * one block for video and one for audio, and Body checks the header before handing back the rest.
 */
#include "api/feature_check.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "api/api_state.h"
#include "tests/flows/flows_env.h"

namespace {

const char kHash1[] = "AAAAAAAAAAAAAAAAAAAAAA==";
const char kHash2[] = "BBBBBBBBBBBBBBBBBBBBBB==";

using flows::Le64;

std::string Le32(uint32_t v) { return support::ScriptedServer::Le32(static_cast<int32_t>(v)); }

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The body of a built request: what follows the 20-byte header, whose length word must count it.
std::string Body(const api::FeatureRequestFields& f, int32_t kind = 1) {
    const std::string all = AsString(api::BuildFeatureRequest(f, kind).Bytes());
    EXPECT_EQ(all.substr(0, 20), Le32(1) + Le32(api::Site().ospid) + Le32(3) + Le32(kind) + Le32(all.size() - 20));
    return all.substr(20);
}

TEST(FeatureBlock, EntriesAreLengthPrefixedAndTrackTheLastSize) {
    api::FeatureBlock block;
    EXPECT_EQ(block.length(), 0u);
    EXPECT_EQ(block.last_entry_size(), 0);
    const uint8_t a[3] = {1, 2, 3};
    block.AddEntry(a, 3);
    // An empty entry still costs its 4-byte length word, so the block grows while the last size
    // falls back to 0, the same value as before the first entry.
    block.AddEntry(nullptr, 0);
    EXPECT_EQ(block.length(), 4u + 3 + 4);
    EXPECT_EQ(block.last_entry_size(), 0);
    EXPECT_EQ(AsString(block.bytes()), Le32(3) + std::string("\1\2\3", 3) + Le32(0));
}

TEST(FeatureBlock, GrowsPastTheOldFixedCapacityForTwoVideoWindows) {
    // Two 20 s video fingerprints of 81 samples each: 2 * (4 + 52 + 16 * 81) > 1652.
    api::FeatureBlock block;
    const std::vector<uint8_t> fp(52 + 16 * 81, 0x5a);
    block.AddEntry(fp.data(), fp.size());
    block.AddEntry(fp.data(), fp.size());
    EXPECT_EQ(block.length(), 2u * (4 + fp.size()));
    EXPECT_GT(block.length(), 1652u);
    EXPECT_EQ(block.last_entry_size(), static_cast<int32_t>(fp.size()));
}

TEST(FeatureRequest, VideoFileCarriesBothBlocksInWireOrder) {
    api::FeatureBlock video, audio;
    const uint8_t v[2] = {0xaa, 0xbb};
    const uint8_t a[1] = {0xcc};
    video.AddEntry(v, 2);
    audio.AddEntry(a, 1);
    api::FeatureRequestFields f;
    f.key = "key1";
    f.hash1 = kHash1;
    f.hash2 = kHash2;
    f.filesize = 0x0102030405060708ull;
    f.duration_s = 600;
    f.has_video = true;
    f.video = &video;
    f.audio = &audio;
    // Each block is preceded by its total length, which counts the entry prefixes too: 4 + 2 = 6
    // for video, 4 + 1 = 5 for audio.
    const std::string expected = Le32(4) + "key1" + kHash1 + kHash2 + Le64(0x0102030405060708ull) + Le32(600) +
                                 Le32(6) + Le32(2) + "\xaa\xbb" + Le32(5) + Le32(1) + "\xcc";
    EXPECT_EQ(Body(f, 2), expected);
    EXPECT_EQ(api::FeatureBodyLength(f), 72u + 4 + 6 + 5);
    EXPECT_EQ(api::FeatureBodyLength(f), expected.size());
}

TEST(FeatureRequest, AudioOnlyFileHasNoVideoLengthAndEmptyKeyHasNoBytes) {
    api::FeatureBlock video, audio;
    const uint8_t v[2] = {1, 2};
    video.AddEntry(v, 2);  // collected, but not sent for an audio-only file
    api::FeatureRequestFields f;
    f.key = "";
    f.hash1 = kHash1;
    f.hash2 = kHash2;
    f.filesize = 10240;
    f.duration_s = 20;
    f.has_video = false;
    f.video = &video;
    f.audio = &audio;
    // The closing zero is the audio block's length; the 6 bytes in the video block leave no trace,
    // not even a length word. That gives 4 + 48 + 8 + 4 + 4 = 68.
    const std::string expected = Le32(0) + kHash1 + kHash2 + Le64(10240) + Le32(20) + Le32(0);
    EXPECT_EQ(Body(f), expected);
    EXPECT_EQ(api::FeatureBodyLength(f), 68u);
}

}  // namespace
