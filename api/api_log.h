// The library's log: every line goes to the log4cplus logger "logger" once OstrelAPIInit has set
// up the appenders, and begins with its step's name in brackets. Before that, nothing is logged.
#ifndef OSTREL_API_API_LOG_H
#define OSTREL_API_API_LOG_H

#include <cstdint>
#include <string>

namespace api {

struct SiteConfig;

// log4cplus levels used by the library.
constexpr int32_t kLogDebug = 10000;  // progress
constexpr int32_t kLogInfo = 20000;   // the feature check's response time
constexpr int32_t kLogError = 40000;  // server error messages, protocol anomalies
constexpr int32_t kLogFatal = 50000;  // connection failures, a failed handle creation

// Formats printf-style and logs at `level`, but only when the logger is enabled for it.
void Log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when a line at `level` would be written (to skip building costly arguments).
bool LogEnabled(int32_t level);

// Attaches the console appender and the rolling file appender (kLogFile under `base`), each at
// the site's threshold, once per process: an appender already attached stays as it is.
void AttachLogAppenders(const std::string& base, const SiteConfig& site);

// Obtains the logger; called by OstrelAPIInit after the appenders are attached.
void StartLog();

// printf's "%s" of a text that may be null.
inline const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace api

#endif
