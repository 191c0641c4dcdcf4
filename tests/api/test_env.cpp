/*
 * Binds the shared library fixture to this suite's folder and short waits, and works out the
 * handshake answer without asking the library. ConnectVideo shows the order of use: initialise,
 * install the check on the server, then connect a new handle, so the check is in place before the
 * client answers.
 */
#include "tests/api/test_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "api/waits.h"
#include "tests/support/library_env/expected_md5.h"
#include "tests/support/library_env/library_env.h"
#include "tests/support/temp_dir.h"

namespace apitest {

std::string MakeTempDir() { return support::MakeTempDir(API_TEST_TMP); }

void InitOnce() { support::InitLibraryOnce(API_TEST_TMP, api::Waits{300, 10, 30, 500}); }

const std::string& BaseDir() { return support::LibraryBaseDir(); }

size_t LogSize() { return support::LibraryLogSize(); }

std::string LogSince(size_t mark) { return support::LibraryLogSince(mark); }

// Takes the first 16 hex digits as 8 raw bytes (i = 1 reads digits 2 and 3), appends the greeting
// and hashes the whole.
std::string ExpectedAnswer(const std::string& greeting, int32_t ospid) {
    std::string material;
    for (size_t i = 0; i < 8; ++i) {
        material += static_cast<char>(std::stoi(std::string(kHandshakeKeyHex).substr(2 * i, 2), nullptr, 16));
    }
    material += greeting;
    return support::ScriptedServer::AnswerPrefix(ospid) + support::Md5Of(material);
}

void ExpectOurHandshake(support::ScriptedServer* server) {
    server->SetHandshakeCheck(
        [](const std::string& greeting, const std::string& answer) { return answer == ExpectedAnswer(greeting); });
}

OstrelAPI* ConnectVideo(support::ScriptedServer* server) {
    InitOnce();
    ExpectOurHandshake(server);
    OstrelAPI* api = support::NewLibraryHandle();
    EXPECT_NE(api, nullptr);
    EXPECT_EQ(OstrelAPIConnectArg(api, "127.0.0.1", server->port()), 0);
    return api;
}

std::string WriteFile(const std::string& name, size_t size, int seed) {
    // Made on the first call and kept for the process, so reusing a name overwrites the earlier
    // file.
    static std::string dir = MakeTempDir();
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(65536, '\0');
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (size_t written = 0; written < size;) {
        for (char& c : block) {
            x = x * 1103515245u + 12345u;
            // The high byte is used because the low bits of such a generator repeat quickly.
            c = static_cast<char>(x >> 24);
        }
        // A size of 70000 is written as 65536 and then 4464 bytes.
        const size_t n = std::min(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return path;
}

}  // namespace apitest
