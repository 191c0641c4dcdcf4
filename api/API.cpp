// The library's lifecycle exports: environment, initialisation, handles and the last error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "api/api_log.h"
#include "api/api_state.h"
#include "api/handle.h"
#include "api/socket_link.h"
#include "ostrelapi.h"
#include "jobs/folder_removal.h"
#include "jobs/unpack_folder.h"
#include "platform/job_box.h"
#include "platform/limits.h"
#include "platform/scoped_fd.h"

namespace {

// Deletes every entry directly inside `dir` that is not a folder; a missing folder is no error.
// A `dir` that is itself a link is left alone: the clean-up never deletes files elsewhere.
void EmptyFolder(const std::string& dir) {
    const platform::ScopedFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return;
    jobs::FolderRemovalWatch watch;
    // A link to a folder stays, as folders do.
    watch.entry = [](const std::string& path, const std::string&) {
        struct stat st;
        return !(stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    };
    jobs::EmptyFolderAt(fd.get(), dir, 0, watch);
}

const char* ErrorName(int32_t code) {
    switch (code) {
        case OSTREL_LAST_ERROR_NONE: return "NONE";
        case OSTREL_LAST_ERROR_SMALLFILE: return "SMALLFILE";
        case OSTREL_LAST_ERROR_CANNOTOPEN: return "CANNOTOPEN";
        case OSTREL_LAST_ERROR_FILETYPEOTHER: return "FILETYPEOTHER";
        default: break;
    }
    if (code >= 1000 && code <= 1999) return "";
    return "UNKNOWN";
}

}  // namespace

extern "C" {

OSTRELAPI_EXPORT int32_t OstrelAPISetEnv(const char* base_dir, int32_t feature_timeout_s) {
    if (base_dir != nullptr && !api::SetBaseDir(base_dir)) {
        std::fprintf(stderr, "OstrelAPISetEnv: base directory refused (empty or longer than %zu bytes)\n",
                     limits::kMaxBaseDirBytes);
    }
    if (feature_timeout_s != 0) api::SetFeatureTimeoutS(feature_timeout_s);
    return feature_timeout_s;
}

OSTRELAPI_EXPORT int32_t OstrelAPIInit(const char* site_config) {
    bool temp_private = false;
    {
        std::lock_guard<std::mutex> lock(api::InitMutex());
        if (api::Initialised()) return OSTREL_ALREADY_INITIALISED;
        api::SiteConfig site;
        std::string error;
        if (!api::ParseSiteConfig(site_config, &site, &error)) {
            std::fprintf(stderr, "OstrelAPIInit: site configuration unreadable: %s\n", error.c_str());
            return OSTREL_BAD_SITE_CONFIGURATION;
        }
        api::StoreSite(site);
        const std::string base = api::BaseDir();
        // Unpacked members are the user's files: their folder is ours alone. One that is not
        // (a link, someone else's) is left as it is, and every unpack then fails.
        const int temp_fd = platform::OpenPrivateFolder(base + "/" + api::kArchiveTempDir);
        temp_private = temp_fd >= 0;
        if (temp_private) {
            close(temp_fd);
            EmptyFolder(base + "/" + api::kArchiveTempDir);
            // A caller killed during an unpack left its folder behind.
            jobs::RemoveStaleUnpackFolders(base);
        }
        std::error_code ignored;
        std::filesystem::create_directory(base + "/" + api::kLogDir, ignored);
        api::AttachLogAppenders(base, site);
        api::StartLog();
        api::MarkInitialised();
    }
    // What jobs on this machine run without, once per process.
    for (const std::string& note : platform::JobBoxNotes()) {
        api::Log(api::kLogInfo, "[OstrelAPIInit] job box: %s", note.c_str());
    }
    if (!temp_private) {
        api::Log(api::kLogError, "[OstrelAPIInit] %s refused: not a private folder of this user", api::kArchiveTempDir);
    }
    const api::SiteConfig& site = api::Site();
    const int32_t apitype = api::ApiType();
    api::Log(api::kLogDebug, "[OstrelAPIInit] ospid = %d", site.ospid);
    api::Log(api::kLogDebug, "[OstrelAPIInit] apitype = %d", apitype);
    api::Log(api::kLogDebug, "[OstrelAPIInit] canusevideoapi = %d", apitype & 1);
    api::Log(api::kLogDebug, "[OstrelAPIInit] canuseaudioapi = %d", (apitype >> 1) & 1);
    api::Log(api::kLogDebug, "[OstrelAPIInit] video_ip = %s", site.video_ip);
    api::Log(api::kLogDebug, "[OstrelAPIInit] video_port = %d", site.video_port);
    api::Log(api::kLogDebug, "[OstrelAPIInit] audio_ip = %s", site.audio_ip);
    api::Log(api::kLogDebug, "[OstrelAPIInit] audio_port = %d", site.audio_port);
    return 0;
}

OSTRELAPI_EXPORT OstrelAPI* OstrelAPINew(void) { return api::NewHandle(api::SettingsFromEnvironment()); }

OSTRELAPI_EXPORT int32_t OstrelAPIDelete(OstrelAPI* api) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    api::UnregisterHandle(api);
    // Nothing can reach these sockets once the handle is gone.
    api::CloseConnection(&api->m_sock);
    api::CloseConnection(&api->m_sock_audio);
    if (api->ark != nullptr) ark::DeleteArkDll(api->ark);
    api->ark = nullptr;
    api->magic = 0;
    delete api;
    return 0;
}

OSTRELAPI_EXPORT int32_t OstrelAPISetLastError(OstrelAPI* api, int32_t code) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    api::Log(api::kLogDebug, "[OstrelAPISetLastError] errorno -> %d", code);
    api->last_error = code;
    return 0;
}

OSTRELAPI_EXPORT int32_t OstrelAPIGetLastError(OstrelAPI* api, int32_t* code_out, const char** name_out) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    api::Log(api::kLogDebug, "[OstrelAPIGetLastError] lasterror -> %d", api->last_error);
    if (code_out != nullptr) *code_out = api->last_error;
    if (name_out != nullptr) *name_out = ErrorName(api->last_error);
    return 0;
}

OSTRELAPI_EXPORT int32_t OstrelAPIGetErrorString(OstrelAPI* api, int32_t code, const char** name_out) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    if (name_out != nullptr) *name_out = ErrorName(code);
    return 0;
}

}  // extern "C"
