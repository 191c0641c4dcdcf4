/*
 * Both progress callbacks reread the job's cancel integer through one helper, so that integer must
 * outlive the sink.
 */
#include "jobs/ark_dll_progress.h"

namespace jobs {

namespace {
// Zero leaves both outputs untouched rather than clearing them; either output may be null.
void Pass(const int* cancel, int* first, int* second) {
    if (cancel == nullptr || *cancel == 0) return;
    if (first != nullptr) *first = *cancel;
    if (second != nullptr) *second = *cancel;
}
}  // namespace

void CArkDllProgress::OnProgress(void* /*entry*/, int* cancel_entry, int* cancel_all) {
    Pass(cancel_, cancel_entry, cancel_all);
}

void CArkDllProgress::OnProgress2(void* /*entry*/, void* /*info*/, int* cancel_entry, int* cancel_all) {
    Pass(cancel_, cancel_entry, cancel_all);
}

void CArkDllProgress::OnEvent(void* /*info*/) {}

}  // namespace jobs
