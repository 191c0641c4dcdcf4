#include "api/api_log.h"

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdarg>
#include <string>

#include "platform/format_text.h"

namespace api {
namespace {

std::atomic<bool> g_started{false};

log4cplus::Logger& TheLogger() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("logger"));
    return logger;
}

}  // namespace

void StartLog() {
    TheLogger();
    g_started.store(true);
}

bool LogEnabled(int32_t level) {
    return g_started.load() && TheLogger().isEnabledFor(static_cast<log4cplus::LogLevel>(level));
}

void Log(int32_t level, const char* format, ...) {
    if (!LogEnabled(level)) return;
    va_list args;
    va_start(args, format);
    std::string text;
    const bool formatted = platform::FormatText(&text, format, args);
    va_end(args);
    if (!formatted) return;
    TheLogger().forcedLog(static_cast<log4cplus::LogLevel>(level), text);
}

}  // namespace api
