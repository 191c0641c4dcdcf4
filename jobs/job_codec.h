// The argument and result layouts of the job kinds, on both sides of the channel. Integers are
// 32-bit little-endian two's complement.
#ifndef OSTREL_JOBS_JOB_CODEC_H
#define OSTREL_JOBS_JOB_CODEC_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jobs {

// A feature job's result: the status, and on success the fingerprint bytes.
struct FeatureResult {
    int32_t status = 0;
    int32_t size = 0;  // bytes.size()
    std::vector<uint8_t> bytes;
};

// Argument encoders (hex text of the bytes).
std::string EncodePathArgs(const std::string& path);                                  // path, NUL
std::string EncodeRangeArgs(const std::string& path, int32_t first, int32_t second);  // path, NUL, 2 x int32
// The same, then the stream choice as a third int32 when it is not 0 (the stream a plain range
// always meant), so that the arguments of choice 0 keep their bytes.
std::string EncodeRangeArgs(const std::string& path, int32_t first, int32_t second, int32_t choice);
std::string EncodeThreeStrings(const std::string& a, const std::string& b, const std::string& c);

// What an unpack may still use: bytes and entries left of the outermost archive's budget.
struct UnpackBudget {
    uint64_t bytes = 0;
    uint32_t entries = 0;
};
// The three strings of an unpack, then the budget (uint64 bytes, uint32 entries). An executor
// reading only the strings ignores the budget; one reading three strings alone gets none.
std::string EncodeUnpackArgs(const std::string& name, const std::string& base_dir, const std::string& archive_path,
                             const UnpackBudget& budget);

// Every window of a stream in one job: windows of `length` seconds at first, first + stride, ...
// (count of them), video pictures in each rendering of `renders` (bit 1 << r for media::Render r;
// kPlainRendering alone by default). Layout: path, NUL, 4 x int32, then renders as int32 where it
// is not the plain rendering alone, so that the plain job's arguments keep their bytes.
constexpr int32_t kPlainRendering = 1;
struct WindowsArgs {
    std::string path;
    int32_t first = 0;
    int32_t stride = 1;
    int32_t count = 0;
    int32_t length = 0;
    int32_t renders = kPlainRendering;
};
std::string EncodeWindowsArgs(const WindowsArgs& args);
std::optional<WindowsArgs> DecodeWindowsArgs(const std::vector<uint8_t>& bytes);
// How many renderings `renders` asks for: the result holds that many sets of windows.
int WindowSetCount(int32_t renders);

// Its result: int32 status (1: the file was read), then per window int32 status, one byte (1:
// extract this window alone), int32 n and the n fingerprint bytes; with several renderings, the
// `count` windows of each in turn, by ascending rendering. One rendering's windows are the
// same bytes whichever other renderings the job was asked for.
struct WindowsResult {
    int32_t status = 0;
    std::vector<FeatureResult> windows;
    std::vector<bool> alone;
};
std::string EncodeWindowsResult(const WindowsResult& result);
// Nothing when the text does not decode or its entries overrun it.
std::optional<WindowsResult> DecodeWindowsResult(const std::string& hex_text);

// Result decoders; nothing when the text does not decode or is too short.
std::optional<int32_t> DecodeIntResult(const std::string& hex_text);
std::optional<FeatureResult> DecodeFeatureResult(const std::string& hex_text);

// Result encoders for the executor.
std::string EncodeIntResult(int32_t value);
std::string EncodeFeatureResult(int32_t status, const std::vector<uint8_t>& bytes);

// Argument decoders for the executor; nothing for bytes that do not have the layout.
std::optional<std::string> DecodePathArgs(const std::vector<uint8_t>& bytes);
struct RangeArgs {
    std::string path;
    int32_t first = 0;
    int32_t second = 0;
    int32_t choice = 0;  // 0 when the arguments end after `second`
};

// The duration job's result: the duration, then (for a caller that reads on) what the container
// claimed and how many video and audio streams a player may present. A reader of the first
// int32 alone gets the duration.
struct DurationResult {
    int32_t seconds = 0;
    int32_t claimed = 0;
    int32_t video_choices = 1;
    int32_t audio_choices = 1;
};
std::string EncodeDurationResult(const DurationResult& result);
// Nothing when the text does not decode or is too short; a bare int32 gives one choice of each.
std::optional<DurationResult> DecodeDurationResult(const std::string& hex_text);
std::optional<RangeArgs> DecodeRangeArgs(const std::vector<uint8_t>& bytes);
std::optional<std::vector<std::string>> DecodeThreeStrings(const std::vector<uint8_t>& bytes);
// The budget after the three strings, or nothing when they end the bytes.
std::optional<UnpackBudget> DecodeUnpackBudget(const std::vector<uint8_t>& bytes);

// Appends `value` as a little-endian int32.
void AppendInt32(std::vector<uint8_t>* out, int32_t value);

}  // namespace jobs

#endif
