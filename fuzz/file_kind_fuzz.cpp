// File classification: the extension text and the first 16 bytes of a file (shorter files too).
#include <cstddef>
#include <cstdint>
#include <string>

#include "addon/file_kind.h"
#include "fuzz/fuzz_temp.h"

namespace {

bool Known(FileKind kind) { return kind >= kKindNone && kind < kKindNone + kFileKindCount; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string extension(reinterpret_cast<const char*>(data), size);
    if (!Known(ClassifyByExtension(extension))) __builtin_trap();
    const std::string path = fuzz::WriteInput("signature", data, size < 16 ? size : 16);
    if (!Known(ClassifyBySignature(path))) __builtin_trap();
    return 0;
}
