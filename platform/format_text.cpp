/*
 * Formats in two passes, each on its own copy of the arguments: one measures, the next fills the
 * string.
 */
#include "platform/format_text.h"

#include <cstdio>
#include <utility>

namespace platform {

bool FormatText(std::string* out, const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) return false;
    // vsnprintf also writes a NUL: "abc" needs 4 bytes, then shrinks to 3.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_list write;
    va_copy(write, args);
    std::vsnprintf(&text[0], text.size(), format, write);
    va_end(write);
    text.resize(static_cast<size_t>(n));
    *out = std::move(text);
    return true;
}

}  // namespace platform
