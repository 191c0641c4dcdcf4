// What ostrel-check prints for one checked file: a tab-separated line or one JSON object.
// Built only from the public records, so it can be tested without a server.
#ifndef OSTREL_TOOLS_CHECK_CHECK_OUTPUT_H
#define OSTREL_TOOLS_CHECK_CHECK_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ostrelapi.h"

namespace check {

// The result a file gets when the -j worker checking it ended without an answer (the checker's own
// code, beside the library's).
constexpr int32_t kWorkerEnded = -1000;
// The verdict the checker itself gives a file over --max-filesize, which is never sent to the
// library (outside the library's 1 to 8).
constexpr int32_t kVerdictTooLarge = 1001;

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
// "code<TAB>meaning" lines for every verdict code, in code order (--list-verdicts).
std::string VerdictTable();
const char* ReturnCodeMeaning(int32_t code);

// "path<TAB>code<TAB>meaning<TAB>ids"; codes of several records are joined by commas, ids are
// "id/set" (video) or "audio_id/set" (audio) for the matching records, "-" when there are none.
std::string FormatLine(const FileOutcome& o);

// One JSON object on one line, always valid UTF-8 JSON. A path that is not valid UTF-8 is carried
// losslessly: "path" then shows it with U+FFFD for each invalid byte, and "path_hex" holds its exact
// bytes as lower-case hex. Other texts from outside (audio ids) get U+FFFD the same way.
std::string FormatJson(const FileOutcome& o);
bool IsUtf8(const std::string& s);

// How a file counts: matched (a record of code 1 or 2, archive members included), passed (the
// servers let it through), not checked (the library gave no server verdict: codes 5, 7, 8) or failed
// (the check did not complete: a negative result).
enum class Kind { kMatched, kPassed, kNotChecked, kFailed };
Kind KindOf(const FileOutcome& o);

// The outcome of a file left out for its size: one record of kVerdictTooLarge, counted as not
// checked.
FileOutcome TooLarge(const std::string& path, uint64_t size);

// "[index/total] path" in at most width - 1 columns: a path too long loses its middle to "...",
// keeping a third of the room for its start and the rest for its end.
std::string ProgressLine(size_t index, size_t total, const std::string& path, size_t width);

// What the summary line counts; the exit code follows from it.
struct Tally {
    size_t matched = 0, passed = 0, not_checked = 0, failed = 0;
    void Add(Kind k);
    size_t files() const { return matched + passed + not_checked + failed; }
};
// "checked N files: M matched, P passed, U not checked, F failed in S s"
std::string SummaryLine(const Tally& t, double seconds);

}  // namespace check

#endif
