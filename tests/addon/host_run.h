// Runs tovi-host (and so ToviFiltering) for an end-to-end test in a scratch folder of its own,
// with its own runtime folder, settings and, when asked, the scripted stand-in executor.
#ifndef OSTREL_TESTS_ADDON_HOST_RUN_H
#define OSTREL_TESTS_ADDON_HOST_RUN_H

#include <string>
#include <vector>

#include "tests/addon/addon_test_util.h"

namespace addontest {

struct HostResult {
    int exit_code = -1;
    std::string out;  // tovi-host's standard output (the printed filter database)
    std::string err;  // standard error: the add-on's diagnostics
};

class HostRun {
public:
    static constexpr char kNotice[] = "TOVI_FILTERING_STOP";

    HostRun();
    const ScratchDir& dir() const { return dir_; }
    std::string RuntimeDir() const { return dir_.File("rt"); }

    // The site configuration of the settings file (default: no server at all).
    void SetSite(const std::string& site) { site_ = site; }
    // Stand-in executor lines (see stand_in_taskbay.cpp); empty: the real Taskbay.
    void SetStandIn(const std::string& script) { stand_in_ = script; }
    // Where the stand-in logs its runs: exists once the first job has started.
    std::string StandInLog() const { return dir_.File("stand_in.log"); }
    // Extra "NAME=value" settings of the environment, or a replacement settings path.
    void SetConfigPath(const std::string& path) { config_path_ = path; }
    // The executor the add-on is told to use ($OSTREL_TASKBAY); empty: its own lookup.
    void SetExecutor(const std::string& path) { executor_ = path; }

    // tovi-host with these arguments, run in the scratch folder.
    HostResult Run(const std::vector<std::string>& args);

private:
    ScratchDir dir_;
    std::string site_ = "ospid=0;console_level=OFF;file_level=OFF;apitype=0";
    std::string stand_in_;
    std::string config_path_;
    std::string executor_;
};

}  // namespace addontest

#endif
