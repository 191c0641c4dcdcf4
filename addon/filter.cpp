#include "addon/filter.h"

#include <memory>

#include "addon/app_paths.h"
#include "addon/filter_interface.h"
#include "addon/filter_result.h"
#include "addon/tovi_ostrel_filter.h"
#include "platform/debug_output.h"

namespace {

// Archives are looked into.
constexpr int32_t kCheckArchives = 1;

}  // namespace

std::string PrintableKey(const std::string& key) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte such as 0xE9 shifts to index 14 and not to a negative one.
    for (unsigned char c : key) {
        // Escaping the backslash as well keeps the output unambiguous: a newline becomes \x0A and
        // a real backslash \x5C.
        if (c < 0x20 || c > 0x7E || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool CFilter::RequestFilter(CToviOstrelFilter* filter) {
    if (filter == nullptr) return false;
    OstrelAPI* handle = filter->Handle();
    Ostrel::CFilterInterface* filter_interface = filter->Interface();
    if (handle == nullptr || filter_interface == nullptr) return false;
    if (!filter->EnterRequest()) return false;  // shutting down: dropped unrun
    struct Leave {
        CToviOstrelFilter* f;
        ~Leave() { f->LeaveRequest(); }
    } leave{filter};

    std::string name = FileNameOf(path_);
    std::unique_ptr<CFilterResult> result;
    auto check = [&] {
        result = std::make_unique<CFilterResult>(NewReport(), path_, key_);
        return OstrelAPIUploadCheck(handle, key_.c_str(), path_.c_str(), name.c_str(), nullptr, result->Report(),
                                    kCheckArchives);
    };
    int32_t r = check();
    for (int retry = 0; IsLinkFailure(r) && retry < kLinkRetries && !filter->IsClosing(); ++retry) {
        filter->NoteLinkDown(r);
        // A reconnect that failed uses up this retry: the file keeps its link failure.
        if (filter->Reconnect()) r = check();
    }
    if (r == 0) {
        filter_interface->OnFilterResult(*result);
        return true;
    }
    platform::DebugOutput("[Error] CFilter:RequestFilter() Request Filter API Failed !!\n");
    result.reset();
    // A check cut short by the shutdown is the end of the run, not a file that could not be checked.
    if (r != OSTREL_STOPPED && !filter->IsClosing()) {
        platform::DebugOutputFormat("[Error ToviFiltering]\t\tNot checked: key %s (%d)\n", PrintableKey(key_).c_str(),
                                    static_cast<int>(r));
        filter_interface->OnFileNotChecked();
    }
    filter_interface->OnFilterError();
    return false;
}
