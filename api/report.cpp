/*
 * Allocates, grows and frees the zeroed record array that a report reaches through a separately
 * allocated cell. The cell is rewritten only after an allocation has succeeded, so a failure
 * leaves the old array in place. The helpers do not touch the report's count; their callers set
 * it.
 */
#include "api/report.h"

#include <cstdlib>
#include <cstring>

namespace api {

OstrelResult* ReplaceReportEntries(OstrelReport* report, size_t n) {
    auto* array = static_cast<OstrelResult*>(std::calloc(n > 0 ? n : 1, sizeof(OstrelResult)));
    if (array == nullptr) return nullptr;
    std::free(*report->entries);
    *report->entries = array;
    return array;
}

OstrelResult* GrowReportEntries(OstrelReport* report, size_t n) {
    // A negative count keeps nothing; converted to size_t it would become a huge number.
    return GrowReportEntries(report, n, report->count > 0 ? static_cast<size_t>(report->count) : 0);
}

OstrelResult* GrowReportEntries(OstrelReport* report, size_t n, size_t have) {
    OstrelResult* old = *report->entries;
    if (old == nullptr) return ReplaceReportEntries(report, n);
    if (n <= have) return old;
    // The array may move here, so record pointers taken earlier are stale once this succeeds.
    auto* array = static_cast<OstrelResult*>(std::realloc(old, n * sizeof(OstrelResult)));
    if (array == nullptr) return nullptr;
    // realloc leaves the added tail undefined: growing from 4 to 6 clears records 4 and 5.
    std::memset(array + have, 0, (n - have) * sizeof(OstrelResult));
    *report->entries = array;
    return array;
}

}  // namespace api

extern "C" {

OSTRELAPI_EXPORT OstrelReport* NewReport(void) {
    auto* report = static_cast<OstrelReport*>(std::calloc(1, sizeof(OstrelReport)));
    if (report == nullptr) return nullptr;
    report->entries = static_cast<OstrelResult**>(std::calloc(1, sizeof(OstrelResult*)));
    if (report->entries == nullptr) {
        std::free(report);
        return nullptr;
    }
    return report;
}

OSTRELAPI_EXPORT void DeleteReport(OstrelReport* report) {
    if (report == nullptr) return;
    if (report->entries != nullptr) std::free(*report->entries);
    std::free(report->entries);
    std::free(report);
}

}  // extern "C"
