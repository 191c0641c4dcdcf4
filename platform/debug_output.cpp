#include "platform/debug_output.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace platform {

namespace {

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
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  vsnprintf(buffer.data(), buffer.size(), format, again);
  va_end(again);
  DebugOutput(std::string(buffer.data(), static_cast<size_t>(n)));
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(SinkLock());
  DebugSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

}  // namespace platform
