// A test whose jobs run in the scripted stand-in executor, answering from a script this process
// writes.
#ifndef OSTREL_TESTS_JOBS_STAND_IN_FIXTURE_H
#define OSTREL_TESTS_JOBS_STAND_IN_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/support/fixture_dir.h"
#include "jobs/jobs.h"
#include "tests/support/stand_in_taskbay/stand_in.h"

namespace jobtest {

class StandInTest : public ::testing::Test {
protected:
    // The script's file name in the fixture folder, made this process's own.
    explicit StandInTest(const char* script_name) : script_name_(script_name) {}

    void SetUp() override {
        settings_.executor = support::StandInTaskbayPath();
        script_ = support::FixtureDir() + "/" + script_name_ + "." + std::to_string(getpid());
        setenv("OSTREL_STAND_IN_SCRIPT", script_.c_str(), 1);
        unsetenv("OSTREL_STAND_IN_LOG");
    }
    void TearDown() override {
        unsetenv("OSTREL_STAND_IN_SCRIPT");
        unlink(script_.c_str());
    }
    void Script(const std::string& text) { support::WriteStandInScript(script_, text); }

    std::string script_;
    // What this test's jobs run with: the stand-in, no cap.
    jobs::JobSettings settings_;

private:
    const char* script_name_;
};

}  // namespace jobtest

#endif
