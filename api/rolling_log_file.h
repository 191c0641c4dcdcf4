// The rolling file appender of the library's log. log4cplus opens its file without close-on-exec,
// so every program the calling process starts would inherit the log's descriptor; this appender
// marks the descriptor each time the file is opened (at creation and after every roll-over).
// The log names every checked path, so the file is made 0600 before log4cplus opens it.
#ifndef OSTREL_API_ROLLING_LOG_FILE_H
#define OSTREL_API_ROLLING_LOG_FILE_H

#include <log4cplus/fileappender.h>

#include <string>

namespace api {

class RollingLogFile : public log4cplus::RollingFileAppender {
public:
    RollingLogFile(const std::string& path, long max_file_bytes, int max_backups, bool immediate_flush);

protected:
    void open(std::ios_base::openmode mode) override;

private:
    // Sets close-on-exec on every descriptor of this process that refers to the log file.
    void MarkCloseOnExec() const;
};

}  // namespace api

#endif
