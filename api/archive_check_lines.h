// The violation list of an archive hash answer: one line per matched content, "%d\t%d" (content
// number, set) from the video server, "%s\t%d" (content id, set) from the audio server.
#ifndef OSTREL_API_ARCHIVE_CHECK_LINES_H
#define OSTREL_API_ARCHIVE_CHECK_LINES_H

#include <string_view>
#include <vector>

#include "ostrelapi.h"

namespace api {

// One zeroed-then-filled record per non-empty line (lines end at line feeds), code 1 for the
// video server and 2 for the audio server. A field a line does not provide reads as 0 or empty;
// an audio id is cut to the record's 31 characters.
std::vector<OstrelResult> ParseArchiveHashLines(std::string_view message, bool audio);

}  // namespace api

#endif
