// One filter request: a shared file's full path and the host's key for it.
#ifndef OSTREL_ADDON_FILTER_H
#define OSTREL_ADDON_FILTER_H

#include <string>

class CToviOstrelFilter;

// A host's file key for one line of standard error: control bytes, bytes above 0x7E and "\" as
// "\xNN", so that no key can break or forge a line.
std::string PrintableKey(const std::string& key);

class CFilter {
public:
    CFilter(const std::string& path, const std::string& key) : path_(path), key_(key) {}
    virtual ~CFilter() = default;

    // Runs the upload check of this file on the filter's handle and hands the outcome to the
    // filter's interface. A check that failed on the link is no verdict: the filter reconnects and
    // checks the file again, up to kLinkRetries times. False when the filter has no handle or
    // interface, when it is closing (the request is dropped unrun) and when the check failed. On the
    // filter's serving thread.
    bool RequestFilter(CToviOstrelFilter* filter);

    const std::string& Path() const { return path_; }
    const std::string& Key() const { return key_; }

private:
    std::string path_;
    std::string key_;
};

#endif
