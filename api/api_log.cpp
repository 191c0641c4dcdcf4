// The library's log lines, and the appenders they go to: the console and a private rolling file
// whose descriptor no started program inherits.
#include "api/api_log.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/api_state.h"
#include "api/site_config.h"
#include "platform/format_text.h"

namespace api {

// The rolling file appender of the library's log. log4cplus opens its file without close-on-exec,
// so every program the calling process starts would inherit the log's descriptor; this appender
// marks the descriptor each time the file is opened (at creation and after every roll-over).
// The log names every checked path, so the file is made 0600 before log4cplus opens it.
class RollingLogFile : public log4cplus::RollingFileAppender {
public:
    RollingLogFile(const std::string& path, long max_file_bytes, int max_backups, bool immediate_flush);

protected:
    void open(std::ios_base::openmode mode) override;

private:
    // Sets close-on-exec on every descriptor of this process that refers to the log file.
    void MarkCloseOnExec() const;
};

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

namespace {

// Creates the log file readable by us only, or narrows one of ours that is wider; log4cplus then
// opens what is there. Returns `path`.
const std::string& MakePrivateLogFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return path;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    close(fd);
    return path;
}

}  // namespace

RollingLogFile::RollingLogFile(const std::string& path, long max_file_bytes, int max_backups, bool immediate_flush)
    : log4cplus::RollingFileAppender(MakePrivateLogFile(path), max_file_bytes, max_backups, immediate_flush) {
    // The base class opened the file before this class existed.
    MarkCloseOnExec();
}

void RollingLogFile::open(std::ios_base::openmode mode) {
    MakePrivateLogFile(filename);
    log4cplus::RollingFileAppender::open(mode);
    MarkCloseOnExec();
}

void RollingLogFile::MarkCloseOnExec() const {
    struct stat file;
    if (stat(filename.c_str(), &file) != 0) return;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return;
    const int own = dirfd(fds);
    for (dirent* e = readdir(fds); e != nullptr; e = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own) continue;
        // Through the descriptor's /proc entry, not the descriptor: the caller's other threads may
        // be opening and closing theirs meanwhile.
        struct stat st;
        const std::string entry = std::string("/proc/self/fd/") + e->d_name;
        if (stat(entry.c_str(), &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(fds);
}

namespace {

constexpr const char* kLogPattern = "[%d] %-5p - %m%n";
constexpr const char* kConsoleAppender = "Console_Logger";
constexpr const char* kFileAppender = "File_Logger";
constexpr long kLogFileBytes = 10485760;
constexpr int kLogBackups = 10;

}  // namespace

void AttachLogAppenders(const std::string& base, const SiteConfig& site) {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (!root.getAppender(LOG4CPLUS_TEXT(kConsoleAppender))) {
        log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, false));
        console->setName(LOG4CPLUS_TEXT(kConsoleAppender));
        console->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(kLogPattern)));
        console->setThreshold(site.console_threshold);
        root.addAppender(console);
    }
    if (!root.getAppender(LOG4CPLUS_TEXT(kFileAppender))) {
        log4cplus::SharedAppenderPtr file(new RollingLogFile(base + "/" + kLogFile, kLogFileBytes, kLogBackups, true));
        file->setName(LOG4CPLUS_TEXT(kFileAppender));
        file->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(kLogPattern)));
        file->setThreshold(site.file_threshold);
        root.addAppender(file);
    }
}

}  // namespace api
