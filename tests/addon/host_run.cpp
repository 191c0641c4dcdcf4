/*
 * Runs tovi-host through the shell in a scratch folder and returns its exit code and both output
 * streams. Setters choose the settings and the executor beforehand, and Run turns them into
 * environment variables.
 */
#include "tests/addon/host_run.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/fixture_dir.h"
#include "tests/support/stand_in_taskbay/stand_in.h"

namespace addontest {

// Needed before C++17 wherever the constant is bound to a reference.
constexpr char HostRun::kNotice[];

HostRun::HostRun() { mkdir(RuntimeDir().c_str(), 0700); }

HostResult HostRun::Run(const std::vector<std::string>& args) {
    std::string config = config_path_;
    if (config.empty()) {
        config = dir_.File("ToviFiltering.conf");
        // The settings accept only a notice of exactly 19 printable ASCII characters, so kNotice
        // must keep that length.
        WriteFile(config, "site=" + site_ + "\nstop_notice=" + kNotice + "\ntemp_dir=" + dir_.File("temp") + "\n");
    }
    std::string env = "TOVI_RUNTIME_DIR=" + Quote(RuntimeDir()) + " TOVI_CONFIG=" + Quote(config);
    if (!executor_.empty()) env += " OSTREL_TASKBAY=" + Quote(executor_);
    if (!stand_in_.empty()) {
        WriteFile(dir_.File("stand_in.script"), stand_in_);
        // Comes after any executor_ assignment, and env lets the later one win.
        env += " OSTREL_TASKBAY=" + Quote(support::StandInTaskbayPath()) +
               " OSTREL_STAND_IN_SCRIPT=" + Quote(dir_.File("stand_in.script")) +
               " OSTREL_STAND_IN_LOG=" + Quote(StandInLog());
    }
    std::string command = "cd " + Quote(dir_.path()) + " && env " + env + " " + Quote(OSTREL_BIN_DIR "/tovi-host");
    for (const std::string& a : args) command += " " + Quote(a);
    command += " >" + Quote(dir_.File("host.out")) + " 2>" + Quote(dir_.File("host.err")) + " </dev/null";
    int status = std::system(command.c_str());
    HostResult r;
    // -1 also covers a failed system() call.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir_.File("host.out"));
    r.err = ReadFile(dir_.File("host.err"));
    return r;
}

}  // namespace addontest
