/*
 * Makes and destroys Ark objects and holds the two process-wide limits they work under.
 * ExtractAllTo reads both once at its start, so a later change affects only the next extraction.
 */
#include "ark/ark.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "ark/ark_object.h"
#include "platform/limits.h"

namespace ark {

namespace {
std::atomic<uint64_t> g_unpack_limit{limits::kDefaultMaxUnpackBytes};
std::atomic<uint32_t> g_entry_limit{limits::kMaxArchiveEntries};
}  // namespace

IArk* CreateArkDll(int version) {
    if (version != kArkInterfaceVersion) return nullptr;
    return std::make_unique<ArkObject>().release();
}

int SetArkEnv(const int* options) { return options == nullptr ? -1 : 0; }

void DeleteArkDll(IArk* ark) {
    auto* object = static_cast<ArkObject*>(ark);
    if (object == nullptr || !object->Valid()) return;
    // IArk's destructor is protected and not virtual, so deletion has to go through the concrete
    // type.
    std::unique_ptr<ArkObject> owned(object);
}

void SetArkUnpackLimit(uint64_t bytes) { g_unpack_limit.store(bytes); }

uint64_t GetArkUnpackLimit() { return g_unpack_limit.load(); }

uint64_t RatioBudget(uint64_t archive_bytes) {
    // Dividing first keeps the product below from overflowing; beyond that point the budget
    // saturates.
    if (archive_bytes > UINT64_MAX / limits::kMaxUnpackRatio) return UINT64_MAX;
    return std::max<uint64_t>(limits::kUnpackRatioFloorBytes, archive_bytes * limits::kMaxUnpackRatio);
}

void SetArkEntryLimit(uint32_t entries) {
    // Callers can lower the limit but not raise it past the built-in maximum.
    g_entry_limit.store(entries < limits::kMaxArchiveEntries ? entries : limits::kMaxArchiveEntries);
}

uint32_t GetArkEntryLimit() { return g_entry_limit.load(); }

}  // namespace ark
