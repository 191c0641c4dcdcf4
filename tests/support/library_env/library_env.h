// The library as the api and flow tests run it: initialised once per process with a base folder
// of its own (ospid 123, apitype 3, console OFF, file log DEBUG, both servers on the loopback),
// handles with the server link's waits the test program chose, and the log file read back.
#ifndef OSTREL_TESTS_SUPPORT_LIBRARY_ENV_LIBRARY_ENV_H
#define OSTREL_TESTS_SUPPORT_LIBRARY_ENV_LIBRARY_ENV_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/handle.h"
#include "api/settings.h"

namespace support {

constexpr int32_t kLibraryOspid = 123;
constexpr const char* kLibraryHandshakeKeyHex = "0011223344556677";

// The first call makes the base folder under `root`, initialises the library and keeps `waits`
// for LibrarySettings; later calls do nothing.
void InitLibraryOnce(const std::string& root, const api::Waits& waits);
const std::string& LibraryBaseDir();

// The settings OstrelAPINew would give a handle, with the waits of InitLibraryOnce.
api::Settings LibrarySettings();
// A live handle with LibrarySettings() (null when it cannot be made).
OstrelAPI* NewLibraryHandle();

// The log file's size, and what was written to it after LibraryLogSize() returned `mark`.
size_t LibraryLogSize();
std::string LibraryLogSince(size_t mark);

}  // namespace support

#endif
