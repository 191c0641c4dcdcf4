// The inputs of ostrel-check: the files named on the command line (folders walked recursively,
// in name order) and the site configuration string.
#ifndef OSTREL_TOOLS_CHECK_CHECK_INPUTS_H
#define OSTREL_TOOLS_CHECK_CHECK_INPUTS_H

#include <string>
#include <vector>

namespace check {

// Regular files under the given paths; unreadable entries are reported in `problems`.
std::vector<std::string> ExpandPaths(const std::vector<std::string>& args, std::vector<std::string>* problems);

// A site file holds either the string itself or key=value lines ('#' comment lines); both become
// one string of ';'-separated pairs. A folder or a file without any pair is refused.
bool ReadSiteFile(const std::string& path, std::string* site, std::string* error);

// Whether the site's apitype enables a server: without one every check would "pass" unasked.
bool NamesAServer(const std::string& site);

// The checker's own output goes to standard output, so the library's console log is switched off
// unless the configuration names a level itself.
std::string WithQuietConsole(const std::string& site);

// One line for a run whose checks found no executor: the one $OSTREL_TASKBAY names, or where
// the library looks for Taskbay.
std::string ExecutorProblem();

}  // namespace check

#endif
