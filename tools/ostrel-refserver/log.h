// The server's logger: one line per connection event and per request, to standard error; what
// strangers cause is summarised, so that a flood of them cannot flood the log too.
#ifndef OSTREL_TOOLS_REFSERVER_LOG_H
#define OSTREL_TOOLS_REFSERVER_LOG_H

#include <log4cplus/logger.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace refserver {

log4cplus::Logger& Log();
// Standard error with a time stamp; quiet keeps only errors.
void SetupLogging(bool quiet);

// Lines of one kind (a refused handshake, a bad request, ...) at most once per period: the first
// in full, the others counted and reported in one line with the last of them, when the next line
// of the kind comes after the period or when Flush() finds the period over.
class LogSummary {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string&)>;
    LogSummary(Clock::duration period, Sink sink) : period_(period), sink_(std::move(sink)) {}

    void Note(const std::string& kind, const std::string& line, Clock::time_point now = Clock::now());
    // Reports the kinds whose period is over; `all`: every kind with lines counted (at the end).
    void Flush(Clock::time_point now = Clock::now(), bool all = false);

private:
    struct Kind {
        Clock::time_point since{};
        size_t held = 0;  // lines counted since `since`, not written
        std::string last;
    };
    void Report(const std::string& kind, Kind& k, Clock::time_point now);

    Clock::duration period_;
    Sink sink_;
    std::mutex mu_;
    std::map<std::string, Kind> kinds_;
};

// The server's summary of hostile traffic, at WARN.
LogSummary& Hostile();

// Multi-line texts (libpq's messages) as one line: line ends become "; ", the end trimmed.
std::string OneLine(const std::string& text);

}  // namespace refserver

#endif
