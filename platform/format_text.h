// printf-style formatting into a string, behind the variadic front ends of the library's log and
// the debug output.
#ifndef OSTREL_PLATFORM_FORMAT_TEXT_H
#define OSTREL_PLATFORM_FORMAT_TEXT_H

#include <cstdarg>
#include <string>

namespace platform {

// `format` applied to `args` (which the caller still ends). False, with `out` untouched, when the
// format cannot be applied.
bool FormatText(std::string* out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

}  // namespace platform

#endif
