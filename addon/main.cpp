// ToviFiltering: started by the host with the path of its share database and the base name of the
// filter database; checks every shared video file and writes the verdicts for the host to read.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Common_Src/EventChecker/MutexHandler.h"
#include "addon/app_paths.h"
#include "addon/settings.h"
#include "addon/tovi_filtering_app.h"
#include "cli/options.h"
#include "jobs/job_kinds.h"
#include "platform/debug_output.h"
#include "platform/host_presence.h"
#include "ostrelapi.h"
#include "platform/lock_file.h"
#include "platform/process_lookup.h"
#include "platform/runtime_dir.h"

namespace {

// The run ended, but some files that reached the filter have no verdict row.
constexpr int kExitSomeWithoutVerdict = 2;

const char kInstanceName[] = "TOVIFILTERING-{153343A-13A0-1cd4-CE23-1A31RA312C18}";

const char kUsage[] =
    "usage: ToviFiltering SHARE_DB FILTER_NAME\n"
    "\n"
    "Started by the host while it runs. Reads the host's share database SHARE_DB (table\n"
    "tblShareFile), checks every shared MPEG, AVI, MP4 and MKV file with the filtering library, one\n"
    "at a time, and writes the verdicts to FILTER_NAME.FilterDB.DB beside SHARE_DB. Ends at the end\n"
    "of the list, on the host's stop notice, or when the host goes away.\n"
    "\n"
    "Settings: the file named by $TOVI_CONFIG, else ToviFiltering.conf beside the program, else\n"
    "/etc/ostrel/ToviFiltering.conf.\n"
    "Runtime folder (lock files, stop-notice socket): $TOVI_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tovi,\n"
    "else /tmp/tovi-<uid> (or /tmp/tovi-<uid>.1 ... .9 when that name is another user's); made 0700,\n"
    "and refused unless it is this user's folder with mode 0700. Diagnostics go to standard error.\n"
    "\n"
    "A check that fails because a matching-server link dropped is no verdict: the link is made again\n"
    "(waits from 1 s doubling to 30 s) and the file checked again, up to 4 times. A file that still\n"
    "cannot be checked, or whose verdict cannot be written, is named by its key on standard error and\n"
    "the run goes on. While the host holds a database, the add-on waits for it until the stop notice\n"
    "or the host's going away.\n"
    "\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n"
    "\n"
    "Exit codes: 0 after a run; 1 when refused or when the start-up failed; 2 after a run in which\n"
    "some files could not be checked or their verdicts could not be written.\n";

// The executor the library will start: where it looks (its own folder first), and runnable.
bool ExecutorFound(std::string* error) {
    const std::string found = platform::FindCompanionProgramOf(
        jobs::kTaskbayName, jobs::kTaskbayEnv, reinterpret_cast<const void*>(&OstrelAPIInit),
        {OSTREL_TASKBAY_FROM_LIBDIR, OSTREL_TASKBAY_FROM_BINDIR});
    if (!found.empty() && platform::IsRunnableProgram(found)) return true;
    *error = found.empty()
                 ? "no job executor: no runnable Taskbay beside libostrelapi.so, beside ToviFiltering or on PATH"
                 : "no job executor: " + found + " cannot be run (OSTREL_TASKBAY)";
    return false;
}

int Run(int argc, char** argv) {
    std::string runtime_dir;
    std::string runtime_error;
    // The locks and the stop-notice socket would be open to whoever controls the folder.
    if (!platform::RuntimeDir(&runtime_dir, &runtime_error)) {
        platform::DebugOutput("[Error ToviFiltering]\t\t" + runtime_error + "\n");
        return 1;
    }

    // One instance at a time. A lock that cannot be made at all does not stop the run.
    CMutexHandler instance;
    {
        std::unique_ptr<platform::LockFile> lock;
        std::string lock_path = runtime_dir + "/" + kInstanceName + ".lock";
        platform::LockFile::Result r = platform::LockFile::TryExclusive(lock_path, &lock);
        if (r == platform::LockFile::kBusy) {
            platform::DebugOutput("이미 ToviFiltering 프로그램이 작동 중입니다.\n");
            return 1;
        }
        if (r == platform::LockFile::kLocked)
            instance.Hold(kInstanceName, std::shared_ptr<platform::LockFile>(std::move(lock)));
    }

    CToviFilteringApp app;
    app.SetRuntimeDir(runtime_dir);
    if (!platform::HostPresent(runtime_dir)) {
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
    bool stopped = app.StopFiltering();
    int code = app.FilesWithoutVerdict() > 0 ? kExitSomeWithoutVerdict : 0;
    if (!stopped) {
        // A serving thread is still inside a call that nothing here can cut short; releasing what it
        // uses would pull the ground from under it. The process ends with it instead.
        std::fflush(nullptr);
        _exit(code);
    }
    return code;
}

const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
    // The host starts us with two paths; options are only for a person asking, and never permuted
    // past those paths.
    if (argc >= 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        opterr = 0;
        const int c = getopt_long(argc, argv, "+:hV", kOptions, nullptr);
        if (cli::AnswerHelpOrVersion(c, kUsage, "ToviFiltering")) return 0;
        if (c != -1) return cli::Refuse("ToviFiltering", cli::OptionProblem(argv, c), 1);
        // "--" alone: the paths follow it.
        argv[optind - 1] = argv[0];
        return Run(argc - optind + 1, argv + optind - 1);
    }
    return Run(argc, argv);
}
