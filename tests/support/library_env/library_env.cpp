/*
 * Initialises the library once per test process and gives out settings, handles and log text that
 * match. InitLibraryOnce has to come first, since it fills g_base, from which the log path is
 * built, and g_waits, which goes into the settings of each new handle.
 */
#include "tests/support/library_env/library_env.h"

#include <cstdio>
#include <mutex>

#include "tests/support/file_text.h"
#include "ostrelapi.h"
#include "tests/support/temp_dir.h"

namespace support {
namespace {

std::string g_base;
api::Waits g_waits = api::ShippedWaits();

std::string LogPath() { return g_base + "/log/api.log"; }

}  // namespace

void InitLibraryOnce(const std::string& root, const api::Waits& waits) {
    static std::once_flag once;
    std::call_once(once, [&] {
        g_base = MakeTempDir(root);
        OstrelAPISetEnv(g_base.c_str(), 0);
        const std::string config = "ospid=" + std::to_string(kLibraryOspid) +
                                   ";video_ip=127.0.0.1;video_port=1;audio_ip=127.0.0.1;audio_port=1;"
                                   "console_level=OFF;file_level=DEBUG;apitype=3;handshake_key=" +
                                   kLibraryHandshakeKeyHex;
        const int32_t rc = OstrelAPIInit(config.c_str());
        // A failure is only printed: the once flag still counts as used, so later calls do not try
        // again, and the waits are kept all the same.
        if (rc != 0) std::fprintf(stderr, "OstrelAPIInit gave %d\n", rc);
        g_waits = waits;
    });
}

const std::string& LibraryBaseDir() { return g_base; }

api::Settings LibrarySettings() {
    api::Settings settings = api::SettingsFromEnvironment();
    settings.waits = g_waits;
    return settings;
}

OstrelAPI* NewLibraryHandle() { return api::NewHandle(LibrarySettings()); }

size_t LibraryLogSize() { return FileSize(LogPath()); }

std::string LibraryLogSince(size_t mark) { return TextSince(LogPath(), mark); }

}  // namespace support
