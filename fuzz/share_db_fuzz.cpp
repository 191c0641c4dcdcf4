// The host's share database read from an arbitrary file (a damaged or forged SQLite file).
#include <cstddef>
#include <cstdint>
#include <string>

#include "addon/share_db_reader.h"
#include "fuzz/fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteInput("share.db", data, size);
    ToviShredDBReader reader;
    reader.Read(path);
    for (size_t i = 0; i <= reader.Count(); ++i) reader.EntryAt(i);
    return 0;
}
