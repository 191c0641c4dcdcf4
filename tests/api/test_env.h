// Shared set-up of the api tests: a process-wide initialised library with a base folder of its
// own, short waits, the expected handshake, and access to the log file.
#ifndef OSTREL_TESTS_API_TEST_ENV_H
#define OSTREL_TESTS_API_TEST_ENV_H

#include <cstdint>
#include <string>

#include "ostrelapi.h"
#include "tests/support/library_env/expected_md5.h"
#include "tests/support/library_env/library_env.h"
#include "tests/support/scripted_server.h"

namespace apitest {

constexpr int32_t kOspid = support::kLibraryOspid;
constexpr const char* kHandshakeKeyHex = support::kLibraryHandshakeKeyHex;

// A new empty folder under the test build folder.
std::string MakeTempDir();

// Sets the base folder and initialises the library once per process (ospid 123, apitype 3,
// console OFF, file log DEBUG), and shortens the server-link waits.
void InitOnce();
const std::string& BaseDir();

// The log file's text; LogSince(mark) is what was written after LogSize() returned mark.
size_t LogSize();
std::string LogSince(size_t mark);

// The answer a correct client sends to `greeting`, computed here independently of the library.
std::string ExpectedAnswer(const std::string& greeting, int32_t ospid = kOspid);
// A scripted server whose handshake check expects ExpectedAnswer.
void ExpectOurHandshake(support::ScriptedServer* server);

// A handle connected to `server` (video side) or to both sides.
OstrelAPI* ConnectVideo(support::ScriptedServer* server);

// Writes a file of `size` bytes with a repeating pattern seeded by `seed`.
std::string WriteFile(const std::string& name, size_t size, int seed = 1);

// Base64 MD5 / hex MD5 of bytes, for expected values.
using support::Base64Md5;
using support::HexMd5;

}  // namespace apitest

#endif
