// Process-wide state of the library: base directory, feature time-out, site configuration, the
// init and check mutexes and the initialised flag. Exists from load to the end of the process.
#ifndef OSTREL_API_API_STATE_H
#define OSTREL_API_API_STATE_H

#include <cstdint>
#include <mutex>
#include <string>

#include "api/site_config.h"
#include "platform/thread_annotations.h"

namespace api {

// The library's process-wide locks: std::mutex, named so that the thread-safety analysis takes
// them for locks.
using StateMutex CAPABILITY("mutex") = std::mutex;

// Defaults before OstrelAPISetEnv.
constexpr const char* kDefaultBaseDir = ".";
constexpr int32_t kDefaultFeatureTimeoutS = 60;

// Folder and file names under the base directory.
constexpr const char* kArchiveTempDir = "archive_temp";
constexpr const char* kLogDir = "log";
constexpr const char* kLogFile = "log/api.log";

// The base directory (a copy: OstrelAPISetEnv may change it from another thread).
std::string BaseDir();
// False when `dir` is empty or longer than limits::kMaxBaseDirBytes; the old value then stays.
bool SetBaseDir(const char* dir);

int32_t FeatureTimeoutS();
void SetFeatureTimeoutS(int32_t seconds);

// The site configuration as OstrelAPIInit read it (all zero before). apitype is kept apart from
// it because OstrelAPIConnectArg2 may replace it later.
const SiteConfig& Site();
int32_t ApiType();
void SetApiType(int32_t apitype);
inline bool CanUseVideoApi() { return (ApiType() & 1) != 0; }
inline bool CanUseAudioApi() { return (ApiType() & 2) != 0; }

// Serialises upload checks; OstrelAPIStopUploadCheck takes and releases it to wait for the end of
// a running one.
StateMutex& CheckMutex();

bool Initialised();

// Used by OstrelAPIInit only: held while it runs; stores what it read and raises the flag.
StateMutex& InitMutex();
void StoreSite(const SiteConfig& site);
void MarkInitialised();

}  // namespace api

#endif
