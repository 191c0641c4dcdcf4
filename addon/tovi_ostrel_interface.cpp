#include "addon/tovi_ostrel_interface.h"

#include <cstring>

#include "addon/filter.h"
#include "addon/filter_result.h"
#include "addon/tovi_filtering_app.h"
#include "platform/debug_output.h"

namespace {

constexpr int32_t kVideoMatch = 1;
constexpr int32_t kAudioMatch = 2;

// Texts of the library's records, read no further than their arrays.
std::string Bounded(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

std::vector<FilterRow> FilterRowsOf(const OstrelReport& report, const std::string& key) {
    std::vector<FilterRow> rows;
    if (report.count <= 0 || report.entries == nullptr || *report.entries == nullptr) return rows;
    const OstrelResult* records = *report.entries;
    std::string hash = Bounded(report.united_hash, sizeof report.united_hash);
    for (int32_t i = 0; i < report.count; ++i) {
        const OstrelResult& record = records[i];
        FilterRow row;
        row.file_key = key;
        row.hash = hash;
        row.code = record.code;
        if (record.code == kVideoMatch || record.code == kAudioMatch) {
            row.content_id = record.id;
            row.content_id_text = Bounded(record.audio_id, sizeof record.audio_id);
            row.set = record.set;
        }
        rows.push_back(row);
    }
    return rows;
}

void CToviOstrelInterface::OnFilterResult(const CFilterResult& result) {
    if (app_ == nullptr || !app_->IsRunning()) return;
    const OstrelReport* report = result.Report();
    if (report != nullptr && report->count > 0 &&
        !app_->FilterDB().ReplaceRows(result.Key(), FilterRowsOf(*report, result.Key()))) {
        // The old rows stay; the host must not take them for this run's verdict unawares.
        platform::DebugOutput("[Error ToviFiltering]\t\tVerdict not written: key " + PrintableKey(result.Key()) + "\n");
        app_->NoteFileWithoutVerdict();
    }
    // A wait for the database may have been ended by the stop: then the walk is not resumed.
    if (app_->IsRunning()) app_->SignalMainWorker();
}

void CToviOstrelInterface::OnFileNotChecked() {
    if (app_ != nullptr) app_->NoteFileWithoutVerdict();
}

void CToviOstrelInterface::OnFilterError() {
    if (app_ != nullptr && app_->IsRunning()) app_->SignalMainWorker();
}
