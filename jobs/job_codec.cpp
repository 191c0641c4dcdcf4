#include "jobs/job_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "jobs/hex.h"
#include "platform/coding.h"

namespace jobs {

namespace {

void AppendString(std::vector<uint8_t>* out, const std::string& s) {
    out->insert(out->end(), s.begin(), s.end());
    out->push_back(0);
}

// The NUL-terminated string at `*at`; advances past its NUL. Nothing when no NUL follows.
std::optional<std::string> TakeString(const std::vector<uint8_t>& bytes, size_t* at) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(*at);
    const auto nul = std::find(begin, bytes.end(), uint8_t{0});
    if (nul == bytes.end()) return std::nullopt;
    std::string s(begin, nul);
    *at = static_cast<size_t>(nul - bytes.begin()) + 1;
    return s;
}

}  // namespace

int32_t ReadInt32(const uint8_t* bytes) { return platform::DecodeFixedInt32(bytes); }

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
    if (!HexDecode(hex_text, &bytes) || bytes.size() < 4) return std::nullopt;
    DurationResult r;
    r.seconds = r.claimed = ReadInt32(bytes.data());
    if (bytes.size() >= 16) {
        r.claimed = ReadInt32(bytes.data() + 4);
        r.video_choices = ReadInt32(bytes.data() + 8);
        r.audio_choices = ReadInt32(bytes.data() + 12);
    }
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
    AppendInt32(&bytes, static_cast<int32_t>(static_cast<uint32_t>(budget.bytes)));
    AppendInt32(&bytes, static_cast<int32_t>(static_cast<uint32_t>(budget.bytes >> 32)));
    AppendInt32(&bytes, static_cast<int32_t>(budget.entries));
    return HexEncode(bytes);
}

std::optional<int32_t> DecodeIntResult(const std::string& hex_text) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_text, &bytes) || bytes.size() < 4) return std::nullopt;
    return ReadInt32(bytes.data());
}

std::optional<FeatureResult> DecodeFeatureResult(const std::string& hex_text) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_text, &bytes) || bytes.size() < 4) return std::nullopt;
    FeatureResult result;
    result.status = ReadInt32(bytes.data());
    result.bytes.assign(bytes.begin() + 4, bytes.end());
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
    size_t at = 0;
    return TakeString(bytes, &at);
}

std::optional<RangeArgs> DecodeRangeArgs(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    auto path = TakeString(bytes, &at);
    if (!path || bytes.size() - at < 8) return std::nullopt;
    RangeArgs args;
    args.path = std::move(*path);
    args.first = ReadInt32(bytes.data() + at);
    args.second = ReadInt32(bytes.data() + at + 4);
    if (bytes.size() - at >= 12) args.choice = ReadInt32(bytes.data() + at + 8);
    return args;
}

std::optional<std::vector<std::string>> DecodeThreeStrings(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> strings;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        auto s = TakeString(bytes, &at);
        if (!s) return std::nullopt;
        strings.push_back(std::move(*s));
    }
    return strings;
}

std::optional<UnpackBudget> DecodeUnpackBudget(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (!TakeString(bytes, &at)) return std::nullopt;
    }
    if (bytes.size() - at < 12) return std::nullopt;
    UnpackBudget budget;
    const auto low = static_cast<uint32_t>(ReadInt32(bytes.data() + at));
    const auto high = static_cast<uint32_t>(ReadInt32(bytes.data() + at + 4));
    budget.bytes = uint64_t{high} << 32 | low;
    budget.entries = static_cast<uint32_t>(ReadInt32(bytes.data() + at + 8));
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
    size_t at = 0;
    auto path = TakeString(bytes, &at);
    if (!path || bytes.size() - at < 16) return std::nullopt;
    WindowsArgs args;
    args.path = std::move(*path);
    args.first = ReadInt32(bytes.data() + at);
    args.stride = ReadInt32(bytes.data() + at + 4);
    args.count = ReadInt32(bytes.data() + at + 8);
    args.length = ReadInt32(bytes.data() + at + 12);
    at += 16;
    if (bytes.size() - at == 4)
        args.renders = ReadInt32(bytes.data() + at);
    else if (bytes.size() != at)
        return std::nullopt;
    return args;
}

int WindowSetCount(int32_t renders) {
    int n = 0;
    for (auto bits = static_cast<uint32_t>(renders); bits != 0; bits &= bits - 1) ++n;
    return n;
}

std::string EncodeWindowsResult(const WindowsResult& result) {
    std::vector<uint8_t> bytes;
    AppendInt32(&bytes, result.status);
    for (size_t i = 0; i < result.windows.size(); ++i) {
        const FeatureResult& w = result.windows[i];
        AppendInt32(&bytes, w.status);
        bytes.push_back(i < result.alone.size() && result.alone[i] ? 1 : 0);
        AppendInt32(&bytes, static_cast<int32_t>(w.bytes.size()));
        bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
    }
    return HexEncode(bytes);
}

std::optional<WindowsResult> DecodeWindowsResult(const std::string& hex_text) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_text, &bytes) || bytes.size() < 4) return std::nullopt;
    WindowsResult result;
    result.status = ReadInt32(bytes.data());
    size_t at = 4;
    while (at < bytes.size()) {
        if (bytes.size() - at < 9) return std::nullopt;
        FeatureResult w;
        w.status = ReadInt32(bytes.data() + at);
        const bool alone = bytes[at + 4] != 0;
        const int32_t n = ReadInt32(bytes.data() + at + 5);
        at += 9;
        if (n < 0 || static_cast<size_t>(n) > bytes.size() - at) return std::nullopt;
        w.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        w.size = n;
        at += static_cast<size_t>(n);
        result.windows.push_back(std::move(w));
        result.alone.push_back(alone);
    }
    return result;
}

}  // namespace jobs
