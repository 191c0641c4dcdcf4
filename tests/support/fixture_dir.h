// Where tests keep what they generate (media, archives): a folder in the build tree, made on first
// use and kept between runs as a cache.
#ifndef OSTREL_TESTS_SUPPORT_FIXTURE_DIR_H
#define OSTREL_TESTS_SUPPORT_FIXTURE_DIR_H

#include <string>

namespace support {

// The cache folder, created if missing.
std::string FixtureDir();

// Runs a shell command line built only from test-controlled text; true when it exited 0.
bool RunShell(const std::string& command);

// A fixture file made by `command` (with {out} replaced by its path) unless it is already cached.
// Generation writes to a temporary name first, so a run that was cut short leaves no half file.
std::string MakeFixture(const std::string& name, const std::string& command);

}  // namespace support

#endif
