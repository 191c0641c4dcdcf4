// The debugger output of the old system: diagnostics, one text per event. Here each text goes to
// standard error in one write. Any thread may call these.
#ifndef OSTREL_PLATFORM_DEBUG_OUTPUT_H
#define OSTREL_PLATFORM_DEBUG_OUTPUT_H

#include <functional>
#include <string>

namespace platform {

// Outputs `text` as it is (callers put their own line feeds).
void DebugOutput(const std::string& text);
// printf-style form of DebugOutput.
void DebugOutputFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

using DebugSink = std::function<void(const std::string& text)>;

namespace testing {
// Where the texts go instead of standard error, for tests that read them; an empty sink restores
// standard error. Returns the sink it replaced. The sink may be called from any thread, one text
// at a time, and must not call DebugOutput itself.
DebugSink SetDebugSink(DebugSink sink);
}  // namespace testing

}  // namespace platform

#endif
