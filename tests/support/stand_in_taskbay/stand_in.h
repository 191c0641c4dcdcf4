// Tests that run jobs against the scripted stand-in executor (stand_in_taskbay.cpp says how to
// script it).
#ifndef OSTREL_TESTS_SUPPORT_STAND_IN_TASKBAY_STAND_IN_H
#define OSTREL_TESTS_SUPPORT_STAND_IN_TASKBAY_STAND_IN_H

#include <fstream>
#include <string>

namespace support {

// The stand-in program of this build.
inline std::string StandInTaskbayPath() { return OSTREL_STAND_IN_TASKBAY; }

// Writes `script` to `path` (overwriting) and returns `path`; point $OSTREL_STAND_IN_SCRIPT at it.
inline std::string WriteStandInScript(const std::string& path, const std::string& script) {
    std::ofstream(path, std::ios::trunc) << script;
    return path;
}

}  // namespace support

#endif
