// The inputs of ostrel-check: the files named on the command line or in path lists (folders walked
// recursively, in name order) and the site configuration string.
#ifndef OSTREL_TOOLS_CHECK_CHECK_INPUTS_H
#define OSTREL_TOOLS_CHECK_CHECK_INPUTS_H

#include <string>
#include <vector>

namespace check {

struct WalkOptions {
    int max_depth = -1;                 // levels entered below a named folder (1: its own files); -1 all
    std::vector<std::string> excludes;  // globs; an entry met in a walk whose name matches is skipped
    bool follow_links = false;          // enter links to folders (never one back into the walk)
};

// Whether a walked entry is left out: its name matches a glob, or, for a glob holding a '/', its
// path as walked does ('*' then also matches '/').
bool Excluded(const std::string& path, const WalkOptions& walk);

// Regular files under the given paths; unreadable folders are reported in `problems`. A named
// path that is not a folder is kept as it is, so its line shows the library's answer. In a walk,
// links to files are checked; links to folders are entered only with follow_links.
std::vector<std::string> ExpandPaths(const std::vector<std::string>& args, const WalkOptions& walk,
                                     std::vector<std::string>* problems);

// A list of paths: one per line (LF, kept byte for byte otherwise), or NUL-separated; empty
// entries are skipped.
std::vector<std::string> SplitPathList(const std::string& text, bool nul_separated);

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
