// The add-on's filter interface: turns a report into verdict rows of the filter database and
// signals the main worker to go on with the next shared file.
#ifndef OSTREL_ADDON_TOVI_OSTREL_INTERFACE_H
#define OSTREL_ADDON_TOVI_OSTREL_INTERFACE_H

#include <string>
#include <vector>

#include "addon/filter_db_writer.h"
#include "addon/filter_interface.h"
#include "ostrelapi.h"

class CToviFilteringApp;

// One row per result record of `report`, for file `key`: the record's code and the report's
// united hash; id, audio_id and set only for a match (codes 1 and 2), else -1, "" and -1.
std::vector<FilterRow> FilterRowsOf(const OstrelReport& report, const std::string& key);

class CToviOstrelInterface : public Ostrel::CFilterInterface {
public:
    explicit CToviOstrelInterface(CToviFilteringApp* app) : app_(app) {}

    void OnFilterError() override;
    void OnFileNotChecked() override;
    // A verdict that cannot be written is said on standard error with the file's key.
    void OnFilterResult(const CFilterResult& result) override;

private:
    CToviFilteringApp* app_;
};

#endif
