#include "api/api_log.h"

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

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
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    text.resize(static_cast<size_t>(n));
    TheLogger().forcedLog(static_cast<log4cplus::LogLevel>(level), text);
}

}  // namespace api
