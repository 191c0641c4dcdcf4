/*
 * Hands each diagnostic text to the installed sink or, when there is none, to standard error. The
 * printf-style form only builds the text and passes it on. One lock covers both the sink's
 * replacement and its calls, so a sink must not replace itself from inside a call.
 */
#include "platform/debug_output.h"

#include <errno.h>
#include <stdarg.h>
#include <unistd.h>

#include <mutex>

#include "platform/format_text.h"

namespace platform {

namespace {

// Built on first use, so output during another file's static initialization finds a ready mutex.
std::mutex& SinkLock() {
    static std::mutex mu;
    return mu;
}

DebugSink& Sink() {
    static DebugSink sink;
    return sink;
}

void WriteToStderr(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text; the loop goes on from the first unsent byte.
        const ssize_t n = write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere else to report it
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void DebugOutput(const std::string& text) {
    // One text at a time, so texts from different threads never interleave in a sink.
    std::lock_guard<std::mutex> lock(SinkLock());
    if (Sink()) {
        Sink()(text);
    } else {
        WriteToStderr(text);
    }
}

void DebugOutputFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    const bool formatted = FormatText(&text, format, args);
    va_end(args);
    if (formatted) DebugOutput(text);
}

namespace testing {

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> lock(SinkLock());
    DebugSink old = std::move(Sink());
    Sink() = std::move(sink);
    return old;
}

}  // namespace testing

}  // namespace platform
