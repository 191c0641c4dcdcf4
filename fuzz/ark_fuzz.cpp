// The Ark layer on arbitrary archive bytes: open, count, then unpack every entry into a folder
// through the unpack job's own stream, with a small unpack limit so that a bomb stops early.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ark/ark.h"
#include "fuzz/fuzz_temp.h"
#include "jobs/ark_file_stream.h"
#include "platform/scoped_fd.h"

namespace {

constexpr uint64_t kUnpackLimit = 4u * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kOptions = 1;
    static const bool once = [] {
        ark::SetArkEnv(&kOptions);
        ark::SetArkUnpackLimit(kUnpackLimit);
        return true;
    }();
    (void)once;
    const std::string path = fuzz::WriteInput("archive", data, size);
    const std::string folder = fuzz::Temp().path() + "/unpacked";
    mkdir(folder.c_str(), 0700);

    ark::IArk* ark = ark::CreateArkDll(ark::kArkInterfaceVersion);
    if (ark == nullptr) __builtin_trap();
    if (ark->Open(path.c_str(), nullptr) != 0) {
        ark->GetFileItemCount();
        {
            const platform::ScopedFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            jobs::CArkFileStream stream(folder_fd.get());
            ark->ExtractAllTo(&stream);
        }
        ark->Close();
    }
    ark::DeleteArkDll(ark);
    fuzz::EmptyDir(folder);
    return 0;
}
