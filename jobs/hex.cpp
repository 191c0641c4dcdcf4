/*
 * Turns bytes into lower-case hex text and back, one nibble at a time; the any-case decoder folds
 * its input to lower case and hands it to the strict one, so both share the same length and digit
 * checks.
 */
#include "jobs/hex.h"

namespace jobs {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::string HexEncode(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string text(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[p[i] >> 4];
        text[2 * i + 1] = kDigits[p[i] & 0x0f];
    }
    return text;
}

std::string HexEncode(const std::vector<uint8_t>& bytes) { return HexEncode(bytes.data(), bytes.size()); }

bool HexDecode(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    if (text.size() % 2 != 0) return false;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = Nibble(text[2 * i]);
        const int low = Nibble(text[2 * i + 1]);
        // One bad digit refuses the whole text; decoding into a local vector leaves `out` empty
        // rather than half filled.
        if (high < 0 || low < 0) return false;
        // "a5" gives 10 and 5, so 10 << 4 | 5 = 165.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    out->swap(bytes);
    return true;
}

bool HexDecodeAnyCase(const std::string& text, std::vector<uint8_t>* out) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return HexDecode(lower, out);
}

}  // namespace jobs
