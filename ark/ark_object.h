// The Ark object over libarchive: one archive path at a time, listed on open and read again from
// the start for each extraction.
#ifndef OSTREL_ARK_ARK_OBJECT_H
#define OSTREL_ARK_ARK_OBJECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ark/ark.h"

namespace ark {

class ArkObject final : public IArk {
public:
    static constexpr uint32_t kMagic = 0x41524b31;  // "ARK1"

    ArkObject();
    ~ArkObject();
    ArkObject(const ArkObject&) = delete;
    ArkObject& operator=(const ArkObject&) = delete;

    int Open(const char* path, const char* password) override;
    void Close() override;
    int GetFileItemCount() override;
    int Reserved3() override { return 0; }
    int ExtractAllTo(IArkDllStream* stream) override;
    int Reserved5() override { return 0; }
    int Reserved6() override { return 0; }
    int Reserved7() override { return 0; }
    void SetEvent(IArkDllProgress* progress) override { progress_ = progress; }

    bool Valid() const { return magic_ == kMagic; }

private:
    uint32_t magic_ = kMagic;
    bool open_ = false;
    std::string path_;
    int count_ = 0;
    IArkDllProgress* progress_ = nullptr;
    std::vector<char> buffer_;
};

}  // namespace ark

#endif
