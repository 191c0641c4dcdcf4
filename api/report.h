// Reports and their result arrays. A report's entry cell holds one heap array of result records;
// DeleteReport frees it. Check flows put arrays into a report only through these helpers, so that
// a replaced array is freed and never leaks.
#ifndef OSTREL_API_REPORT_H
#define OSTREL_API_REPORT_H

#include <cstddef>

#include "ostrelapi.h"

namespace api {

// A zeroed array of n records (at least one) in the entry cell, replacing (and freeing) the array
// it held. Null when it cannot be allocated; the cell then still holds the old array.
OstrelResult* ReplaceReportEntries(OstrelReport* report, size_t n);

// Grows the cell's array to n records, keeping the records already in it and zeroing the new ones
// (an empty cell gets a fresh array). Null when it cannot be allocated; the old array then stays.
OstrelResult* GrowReportEntries(OstrelReport* report, size_t n);
// The same, keeping the first `kept` records: a walk fills records before it sets the count.
OstrelResult* GrowReportEntries(OstrelReport* report, size_t n, size_t kept);

// The cell's array, or null.
inline OstrelResult* ReportEntries(const OstrelReport* report) {
    return report->entries != nullptr ? *report->entries : nullptr;
}

}  // namespace api

#endif
