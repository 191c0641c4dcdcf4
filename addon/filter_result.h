// The outcome of one upload check as the filter's interface sees it: the library's report, the
// file's full path and its key. Lives only during the interface's call; frees the report.
#ifndef OSTREL_ADDON_FILTER_RESULT_H
#define OSTREL_ADDON_FILTER_RESULT_H

#include <memory>
#include <string>

#include "ostrelapi.h"

class CFilterResult {
public:
    CFilterResult(OstrelReport* report, const std::string& path, const std::string& key)
        : report_(report), path_(path), key_(key) {}
    virtual ~CFilterResult() = default;
    CFilterResult(const CFilterResult&) = delete;
    CFilterResult& operator=(const CFilterResult&) = delete;

    OstrelReport* Report() const { return report_.get(); }
    const std::string& Path() const { return path_; }
    const std::string& Key() const { return key_; }

private:
    struct Deleter {
        void operator()(OstrelReport* r) const { DeleteReport(r); }
    };
    std::unique_ptr<OstrelReport, Deleter> report_;
    std::string path_;
    std::string key_;
};

#endif
