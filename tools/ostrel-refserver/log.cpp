/*
 * Sets up one named logger on standard error and thins out repeated lines before they reach it.
 * Note writes or counts a line by its kind, and Flush reports counts whose period has run out;
 * both hold the same mutex while they call the sink, so a sink must not call back into its
 * summary.
 */
#include "tools/ostrel-refserver/log.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/loggingmacros.h>

#include <memory>

#include "tools/ostrel-refserver/server_limits.h"

namespace refserver {

log4cplus::Logger& Log() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("refserver"));
    return logger;
}

void SetupLogging(bool quiet) {
    log4cplus::Logger& logger = Log();
    // Makes a second call replace the appender instead of doubling each line.
    logger.removeAllAppenders();
    log4cplus::SharedAppenderPtr app(new log4cplus::ConsoleAppender(true /*stderr*/, true /*flush*/));
    app->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%D{%Y-%m-%d %H:%M:%S} %-5p %m%n")));
    logger.addAppender(app);
    logger.setAdditivity(false);
    logger.setLogLevel(quiet ? log4cplus::ERROR_LOG_LEVEL : log4cplus::INFO_LOG_LEVEL);
}

void LogSummary::Report(const std::string& kind, Kind& k, Clock::time_point now) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - k.since).count();
    sink_(kind + ": " + std::to_string(k.held) + " more in " + std::to_string(s) + " s, the last: " + k.last);
    k.held = 0;
    k.last.clear();
}

// With a period of 10 s, lines at 0, 3, 7 and 12 s give the first in full, then at 12 s a report
// of 2 more, followed by the new line.
void LogSummary::Note(const std::string& kind, const std::string& line, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, fresh] = kinds_.try_emplace(kind);
    Kind& k = it->second;
    if (!fresh && now - k.since < period_) {
        ++k.held;
        k.last = line;
        return;
    }
    if (k.held) Report(kind, k, now);
    sink_(line);
    k.since = now;
}

void LogSummary::Flush(Clock::time_point now, bool all) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [kind, k] : kinds_) {
        if (k.held && (all || now - k.since >= period_)) {
            Report(kind, k, now);
            // Starts a new period, so a line right after the report is counted, not written.
            k.since = now;
        }
    }
}

LogSummary& Hostile() {
    static LogSummary summary(std::chrono::milliseconds(limits::kRefServerHostileLogEveryMs),
                              [](const std::string& line) { LOG4CPLUS_WARN(Log(), line); });
    return summary;
}

// Carriage returns are dropped, and the trim also takes semicolons the text itself ended with.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n')
            out += "; ";
        else
            out.push_back(c);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

}  // namespace refserver
