/*
 * Gives the server one shared log4cplus logger, made on first use, and sets it up to write
 * time-stamped lines to standard error.
 */
#include "log.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>

#include <memory>

namespace refserver {

log4cplus::Logger& Log() {
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("refserver"));
    return logger;
}

void SetupLogging(bool quiet) {
    log4cplus::Logger& logger = Log();
    // Clears earlier appenders, so a second call does not print each line twice.
    logger.removeAllAppenders();
    log4cplus::SharedAppenderPtr app(new log4cplus::ConsoleAppender(true /*stderr*/, true /*flush*/));
    app->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%D{%Y-%m-%d %H:%M:%S} %-5p %m%n")));
    logger.addAppender(app);
    logger.setAdditivity(false);
    logger.setLogLevel(quiet ? log4cplus::WARN_LOG_LEVEL : log4cplus::INFO_LOG_LEVEL);
}

}  // namespace refserver
