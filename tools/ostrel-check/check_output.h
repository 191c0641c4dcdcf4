// What ostrel-check prints for one checked file: a tab-separated line or one JSON object.
// Built only from the public records, so it can be tested without a server.
#ifndef OSTREL_TOOLS_CHECK_CHECK_OUTPUT_H
#define OSTREL_TOOLS_CHECK_CHECK_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ostrelapi.h"

namespace check {

struct FileOutcome {
    std::string path;
    int32_t result = 0;                 // the check's return code; negative = not completed
    std::vector<OstrelResult> records;  // the report's result records
    uint64_t filesize = 0;
    std::string united_hash;
};

// Copies what the report holds (count records from its cell, bounded by the cell being set).
FileOutcome FromReport(const std::string& path, int32_t result, const OstrelReport& report);

const char* VerdictMeaning(int32_t code);
const char* ReturnCodeMeaning(int32_t code);

// "path<TAB>code<TAB>meaning<TAB>ids"; codes of several records are joined by commas, ids are
// "id/set" (video) or "audio_id/set" (audio) for the matching records, "-" when there are none.
std::string FormatLine(const FileOutcome& o);
std::string FormatJson(const FileOutcome& o);
std::string JsonString(const std::string& s);

}  // namespace check

#endif
