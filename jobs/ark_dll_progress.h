// The unpack job's progress sink: passes its cancel value to the library when it is non-zero.
#ifndef OSTREL_JOBS_ARK_DLL_PROGRESS_H
#define OSTREL_JOBS_ARK_DLL_PROGRESS_H

#include "ark/ark.h"

namespace jobs {

class CArkDllProgress final : public ark::IArkDllProgress {
public:
    explicit CArkDllProgress(const int* cancel) : cancel_(cancel) {}
    ~CArkDllProgress() = default;

    void OnProgress(void* entry, int* cancel_entry, int* cancel_all) override;
    void OnProgress2(void* entry, void* info, int* cancel_entry, int* cancel_all) override;
    void OnEvent(void* info) override;

private:
    const int* cancel_;
};

}  // namespace jobs

#endif
