// The server's logger: one line per connection event and per request, to standard error.
#ifndef OSTREL_TOOLS_REFSERVER_LOG_H
#define OSTREL_TOOLS_REFSERVER_LOG_H

#include <log4cplus/logger.h>

namespace refserver {

log4cplus::Logger& Log();
// Standard error with a time stamp; quiet keeps only warnings and errors.
void SetupLogging(bool quiet);

}  // namespace refserver

#endif
