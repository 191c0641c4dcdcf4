// What the filter calls with the outcome of each request; owned by the filter.
#ifndef OSTREL_ADDON_FILTER_INTERFACE_H
#define OSTREL_ADDON_FILTER_INTERFACE_H

class CFilterResult;
class CToviOstrelFilter;

namespace Ostrel {

class CFilterInterface {
public:
    virtual ~CFilterInterface() = default;
    // A request failed in the library. Nothing by default.
    virtual void OnFilterError() {}
    // Before OnFilterError when the file could not be checked at all (not a check stopped at
    // shutdown); the filter has already said so with the file's key. Nothing by default.
    virtual void OnFileNotChecked() {}
    // The check of a request completed; the result lives only during the call.
    virtual void OnFilterResult(const CFilterResult& result) = 0;

    // The filter this interface serves; set by CToviOstrelFilter::ConnectAPI.
    CToviOstrelFilter* GetFilter() const { return filter_; }
    void SetFilter(CToviOstrelFilter* filter) { filter_ = filter; }

private:
    CToviOstrelFilter* filter_ = nullptr;
};

}  // namespace Ostrel

#endif
