// ToviFiltering: started by the host with the path of its share database and the base name of the
// filter database; checks every shared video file and writes the verdicts for the host to read.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Common_Src/EventChecker/MutexHandler.h"
#include "addon/app_paths.h"
#include "addon/settings.h"
#include "addon/tovi_filtering_app.h"
#include "jobs/job_kinds.h"
#include "platform/debug_output.h"
#include "platform/host_presence.h"
#include "ostrelapi.h"
#include "platform/lock_file.h"
#include "platform/process_lookup.h"
#include "platform/runtime_dir.h"

namespace {

const char kInstanceName[] = "TOVIFILTERING-{153343A-13A0-1cd4-CE23-1A31RA312C18}";

const char kUsage[] =
    "usage: ToviFiltering SHARE_DB FILTER_NAME\n"
    "\n"
    "Started by the host while it runs. Reads the host's share database SHARE_DB (table\n"
    "tblShareFile), checks every shared MPEG, AVI, MP4 and MKV file with the filtering library, one\n"
    "at a time, and writes the verdicts to FILTER_NAME.FilterDB.DB beside SHARE_DB. Ends at the end\n"
    "of the list, on the host's stop notice, or when the host goes away.\n"
    "\n"
    "Settings: ToviFiltering.conf beside the program, or the file named by $TOVI_CONFIG.\n"
    "Runtime folder (lock files, stop-notice socket): $TOVI_RUNTIME_DIR, else $XDG_RUNTIME_DIR,\n"
    "else /tmp/tovi-<uid>. Diagnostics go to standard error. Exit code 0 after a run, 1 when refused.\n";

// The executor the library will start: where it looks (its own folder first), and runnable.
bool ExecutorFound(std::string* error) {
  const std::string found = platform::FindCompanionProgramOf(
      jobs::kTaskbayName, jobs::kTaskbayEnv, reinterpret_cast<const void*>(&OstrelAPIInit));
  if (!found.empty() && platform::IsRunnableProgram(found)) return true;
  *error = found.empty() ? "no job executor: no runnable Taskbay beside libostrelapi.so, beside ToviFiltering or on PATH"
                         : "no job executor: " + found + " cannot be run (OSTREL_TASKBAY)";
  return false;
}

int Run(int argc, char** argv) {
  std::string runtime_dir;
  bool have_runtime = platform::RuntimeDir(&runtime_dir);

  // One instance at a time. A lock that cannot be made at all does not stop the run.
  CMutexHandler instance;
  if (have_runtime) {
    std::unique_ptr<platform::LockFile> lock;
    std::string lock_path = runtime_dir + "/" + kInstanceName + ".lock";
    platform::LockFile::Result r = platform::LockFile::TryExclusive(lock_path, &lock);
    if (r == platform::LockFile::kBusy) {
      platform::DebugOutput("이미 ToviFiltering 프로그램이 작동 중입니다.\n");
      return 1;
    }
    if (r == platform::LockFile::kLocked) instance.Hold(kInstanceName, std::shared_ptr<platform::LockFile>(std::move(lock)));
  }

  CToviFilteringApp app;
  app.SetRuntimeDir(runtime_dir);
  if (!have_runtime || !platform::HostPresent(runtime_dir)) {
    platform::DebugOutput("ToviFilter 프로그램을 시작하기 위해서는 Tovi가 실행 되어야 합니다. \n");
    return 1;
  }
  if (argc != 3) {
    platform::DebugOutput("ToviFilter 프로그램을 시작하기 위한 파라미터 값의 수가 틀립니다. \n");
    return 1;
  }
  std::string exe_dir = platform::ExecutableDir();
  AddonSettings settings;
  std::string error;
  if (!LoadSettings(SettingsPath(exe_dir), &settings, &error)) {
    platform::DebugOutput("[Error ToviFiltering]\t\tSettings: " + error + "\n");
    return 1;
  }
  // Without an executor every file would come back unchecked; refuse to start instead.
  if (!ExecutorFound(&error)) {
    platform::DebugOutput("[Error ToviFiltering]\t\tSettings: " + error + "\n");
    return 1;
  }
  std::string share_db = argv[1];
  std::string temp_folder = settings.temp_dir.empty() ? DefaultTempFolder(exe_dir) : settings.temp_dir;
  if (!app.StartFiltering(ShareFolderOf(share_db), argv[2], temp_folder, share_db, settings)) return 1;
  app.WatchHost();
  if (!app.StopFiltering()) {
    // A serving thread is still inside a call that nothing here can cut short; releasing what it
    // uses would pull the ground from under it. The process ends with it instead.
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Run(argc, argv);
}
