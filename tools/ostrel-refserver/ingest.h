// Bulk registration: a list of files with their ids and sets, each registered in turn; a file that
// fails is reported and skipped, a file registered already is skipped, so a list can be re-run.
#ifndef OSTREL_TOOLS_REFSERVER_INGEST_H
#define OSTREL_TOOLS_REFSERVER_INGEST_H

#include <cstdint>
#include <cstdio>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "tools/ostrel-refserver/enroll.h"

namespace refserver {

// One line of a list: path, then optionally content id and set, separated by tabs ("-" or
// nothing: the default).
struct IngestEntry {
    std::string path;
    std::optional<int64_t> id;
    std::optional<int32_t> set;
};

// Every entry of `in`; blank lines and lines starting with '#' are skipped. False with the line
// number and the reason for the first line that does not read.
bool ReadIngestList(std::istream& in, std::vector<IngestEntry>* out, std::string* error);

struct IngestSummary {
    int registered = 0;
    int skipped = 0;  // registered already
    int failed = 0;
    int64_t content_seconds = 0;
    int64_t windows = 0;
    int64_t variant_windows = 0;  // mirrored and gray video windows, beside `windows`
    double seconds = 0;
};

// Registers every entry with `options` (its id and set from the entry where given). Each file's
// description goes to `out`, failures to `err`; when `bar` is set a progress line on `err` is
// redrawn after every file (files, content hours, windows, rate, time left).
IngestSummary Ingest(Registry& registry, FingerprintSource& source, const std::vector<IngestEntry>& entries,
                     const EnrollOptions& options, bool bar, FILE* out, FILE* err);

// "registered N files (H h of content, W windows) in S s, R content-s/s; K registered already
// skipped; F failed", with ", V mirrored and gray video windows" after W where there are any.
std::string DescribeIngest(const IngestSummary& s);

}  // namespace refserver

#endif
