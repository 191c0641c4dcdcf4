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
  auto result = std::make_unique<CFilterResult>(NewReport(), path_, key_);
  int32_t r = OstrelAPIUploadCheck(handle, key_.c_str(), path_.c_str(), name.c_str(), nullptr, result->Report(),
                                   kCheckArchives);
  if (r == 0) {
    filter_interface->OnFilterResult(*result);
    return true;
  }
  platform::DebugOutput("[Error] CFilter:RequestFilter() Request Filter API Failed !!\n");
  result.reset();
  filter_interface->OnFilterError();
  return false;
}
