/*
 * Turns job arguments and results into hex text and back. Encoders append their fields to one byte
 * vector in a fixed order and hex it at the end; result decoders start from the hex text, argument
 * decoders from bytes already decoded. Each decoder reads in the order its encoder wrote, so a
 * layout can only be changed on both sides together. Optional fields stand at the end, where their
 * absence leaves a default.
 */
#include "jobs/job_codec.h"

#include "jobs/hex.h"
#include "platform/coding.h"

namespace jobs {

namespace {

// The NUL is the string's only end mark, so s must hold none itself: the reader would stop there
// and take the rest for the next field.
void AppendString(std::vector<uint8_t>* out, const std::string& s) {
    out->insert(out->end(), s.begin(), s.end());
    out->push_back(0);
}

platform::ByteReader Reader(const std::vector<uint8_t>& bytes) {
    return platform::ByteReader(bytes.data(), bytes.size());
}

// The hex text's bytes into *bytes, and a reader over them; false when the text does not decode.
bool HexReader(const std::string& hex_text, std::vector<uint8_t>* bytes, platform::ByteReader* reader) {
    if (!HexDecode(hex_text, bytes)) return false;
    *reader = Reader(*bytes);
    return true;
}

}  // namespace

void AppendInt32(std::vector<uint8_t>* out, int32_t value) { platform::PutFixedInt32(out, value); }

std::string EncodePathArgs(const std::string& path) {
    std::vector<uint8_t> bytes;
    AppendString(&bytes, path);
    return HexEncode(bytes);
}

std::string EncodeRangeArgs(const std::string& path, int32_t first, int32_t second) {
    std::vector<uint8_t> bytes;
    AppendString(&bytes, path);
    AppendInt32(&bytes, first);
    AppendInt32(&bytes, second);
    return HexEncode(bytes);
}

std::string EncodeRangeArgs(const std::string& path, int32_t first, int32_t second, int32_t choice) {
    // Any other value, a negative one included, is written as a third int32, which makes the
    // arguments four bytes longer.
    if (choice == 0) return EncodeRangeArgs(path, first, second);
    std::vector<uint8_t> bytes;
    AppendString(&bytes, path);
    AppendInt32(&bytes, first);
    AppendInt32(&bytes, second);
    AppendInt32(&bytes, choice);
    return HexEncode(bytes);
}

std::string EncodeDurationResult(const DurationResult& r) {
    std::vector<uint8_t> bytes;
    for (int32_t v : {r.seconds, r.claimed, r.video_choices, r.audio_choices}) AppendInt32(&bytes, v);
    return HexEncode(bytes);
}

std::optional<DurationResult> DecodeDurationResult(const std::string& hex_text) {
    std::vector<uint8_t> bytes;
    platform::ByteReader in(nullptr, 0);
    DurationResult r;
    if (!HexReader(hex_text, &bytes, &in) || !in.I32(&r.seconds)) return std::nullopt;
    // Set first, so that a short result still has a claim: the four bytes of 90 alone give seconds
    // 90, claimed 90 and one choice of each kind. Eight bytes give the same, since the rest is
    // read only when all three fields are there.
    r.claimed = r.seconds;
    // A bare int32 (or anything short of the full record) is the seconds alone.
    if (in.Left() >= 12) in.I32(&r.claimed) && in.I32(&r.video_choices) && in.I32(&r.audio_choices);
    return r;
}

std::string EncodeThreeStrings(const std::string& a, const std::string& b, const std::string& c) {
    std::vector<uint8_t> bytes;
    AppendString(&bytes, a);
    AppendString(&bytes, b);
    AppendString(&bytes, c);
    return HexEncode(bytes);
}

std::string EncodeUnpackArgs(const std::string& name, const std::string& base_dir, const std::string& archive_path,
                             const UnpackBudget& budget) {
    std::vector<uint8_t> bytes;
    AppendString(&bytes, name);
    AppendString(&bytes, base_dir);
    AppendString(&bytes, archive_path);
    // The low half goes first: 5368709120 bytes (5 GiB) become 1073741824 and then 1. The casts
    // keep the bit pattern, so a half above INT32_MAX travels as a negative int32 and is read back
    // unsigned.
    AppendInt32(&bytes, static_cast<int32_t>(static_cast<uint32_t>(budget.bytes)));
    AppendInt32(&bytes, static_cast<int32_t>(static_cast<uint32_t>(budget.bytes >> 32)));
    AppendInt32(&bytes, static_cast<int32_t>(budget.entries));
    return HexEncode(bytes);
}

std::optional<int32_t> DecodeIntResult(const std::string& hex_text) {
    std::vector<uint8_t> bytes;
    platform::ByteReader in(nullptr, 0);
    int32_t value = 0;
    if (!HexReader(hex_text, &bytes, &in) || !in.I32(&value)) return std::nullopt;
    return value;
}

std::optional<FeatureResult> DecodeFeatureResult(const std::string& hex_text) {
    std::vector<uint8_t> bytes;
    platform::ByteReader in(nullptr, 0);
    FeatureResult result;
    if (!HexReader(hex_text, &bytes, &in) || !in.I32(&result.status)) return std::nullopt;
    // No length is stored: whatever follows the status is the fingerprint, and a result of four
    // bytes gives an empty one with size 0.
    result.bytes.assign(in.Here(), in.Here() + in.Left());
    result.size = static_cast<int32_t>(result.bytes.size());
    return result;
}

std::string EncodeIntResult(int32_t value) {
    std::vector<uint8_t> bytes;
    AppendInt32(&bytes, value);
    return HexEncode(bytes);
}

std::string EncodeFeatureResult(int32_t status, const std::vector<uint8_t>& fingerprint) {
    std::vector<uint8_t> bytes;
    bytes.reserve(4 + fingerprint.size());
    AppendInt32(&bytes, status);
    bytes.insert(bytes.end(), fingerprint.begin(), fingerprint.end());
    return HexEncode(bytes);
}

std::optional<std::string> DecodePathArgs(const std::vector<uint8_t>& bytes) {
    platform::ByteReader in = Reader(bytes);
    std::string path;
    if (!in.NulTerminated(&path)) return std::nullopt;
    return path;
}

std::optional<RangeArgs> DecodeRangeArgs(const std::vector<uint8_t>& bytes) {
    platform::ByteReader in = Reader(bytes);
    RangeArgs args;
    if (!in.NulTerminated(&args.path) || !in.I32(&args.first) || !in.I32(&args.second)) return std::nullopt;
    // The choice is there only when it is not the stream always used.
    if (in.Left() >= 4) in.I32(&args.choice);
    return args;
}

std::optional<std::vector<std::string>> DecodeThreeStrings(const std::vector<uint8_t>& bytes) {
    platform::ByteReader in = Reader(bytes);
    std::vector<std::string> strings(3);
    for (std::string& s : strings) {
        if (!in.NulTerminated(&s)) return std::nullopt;
    }
    // What follows the third NUL is not looked at, so an unpack's arguments decode here with or
    // without their budget.
    return strings;
}

std::optional<UnpackBudget> DecodeUnpackBudget(const std::vector<uint8_t>& bytes) {
    platform::ByteReader in = Reader(bytes);
    std::string skipped;
    // Walks the same three strings as DecodeThreeStrings only to reach the numbers behind them;
    // both take the same whole byte vector.
    for (int i = 0; i < 3; ++i) {
        if (!in.NulTerminated(&skipped)) return std::nullopt;
    }
    uint32_t low = 0, high = 0;
    UnpackBudget budget;
    if (!in.U32(&low) || !in.U32(&high) || !in.U32(&budget.entries)) return std::nullopt;
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined; high 1 and low
    // 1073741824 give 5368709120.
    budget.bytes = uint64_t{high} << 32 | low;
    return budget;
}

std::string EncodeWindowsArgs(const WindowsArgs& args) {
    std::vector<uint8_t> bytes;
    AppendString(&bytes, args.path);
    AppendInt32(&bytes, args.first);
    AppendInt32(&bytes, args.stride);
    AppendInt32(&bytes, args.count);
    AppendInt32(&bytes, args.length);
    if (args.renders != kPlainRendering) AppendInt32(&bytes, args.renders);
    return HexEncode(bytes);
}

std::optional<WindowsArgs> DecodeWindowsArgs(const std::vector<uint8_t>& bytes) {
    platform::ByteReader in = Reader(bytes);
    WindowsArgs args;
    if (!in.NulTerminated(&args.path) || !in.I32(&args.first) || !in.I32(&args.stride) || !in.I32(&args.count) ||
        !in.I32(&args.length))
        return std::nullopt;
    // The renderings are there only when more than the plain one is asked; nothing else may follow.
    if (in.Left() == 4) in.I32(&args.renders);
    // After the path only 16 or 20 bytes pass: with 18, two are left after the four integers,
    // renders is not read and the arguments are refused.
    if (!in.AtEnd()) return std::nullopt;
    return args;
}

int WindowSetCount(int32_t renders) {
    int n = 0;
    // Each round clears the lowest set bit, so 5 (binary 101) goes to 4 and then 0 and counts 2.
    // Unsigned, because subtracting 1 from INT32_MIN would overflow.
    for (auto bits = static_cast<uint32_t>(renders); bits != 0; bits &= bits - 1) ++n;
    return n;
}

std::string EncodeWindowsResult(const WindowsResult& result) {
    std::vector<uint8_t> bytes;
    AppendInt32(&bytes, result.status);
    for (size_t i = 0; i < result.windows.size(); ++i) {
        const FeatureResult& w = result.windows[i];
        AppendInt32(&bytes, w.status);
        // The alone vector may be shorter than windows; a window without an entry there is written
        // as 0.
        bytes.push_back(i < result.alone.size() && result.alone[i] ? 1 : 0);
        // Taken from the bytes themselves, not from w.size, so the length matches what follows.
        AppendInt32(&bytes, static_cast<int32_t>(w.bytes.size()));
        bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
    }
    return HexEncode(bytes);
}

std::optional<WindowsResult> DecodeWindowsResult(const std::string& hex_text) {
    std::vector<uint8_t> bytes;
    platform::ByteReader in(nullptr, 0);
    WindowsResult result;
    if (!HexReader(hex_text, &bytes, &in) || !in.I32(&result.status)) return std::nullopt;
    // The record holds no window count, so entries are read until the bytes end. Each takes 9
    // bytes plus its fingerprint; one cut short refuses the whole result, the windows already read
    // included.
    while (in.Left() > 0) {
        FeatureResult w;
        uint8_t alone = 0;
        int32_t n = 0;
        // The length is checked before anything is allocated for it.
        if (!in.I32(&w.status) || !in.Copy(&alone, 1) || !in.I32(&n) || n < 0 || static_cast<size_t>(n) > in.Left())
            return std::nullopt;
        w.bytes.resize(static_cast<size_t>(n));
        if (!in.Copy(w.bytes.data(), w.bytes.size())) return std::nullopt;
        w.size = n;
        result.windows.push_back(std::move(w));
        result.alone.push_back(alone != 0);
    }
    return result;
}

}  // namespace jobs
