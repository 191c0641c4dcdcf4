// What every program's command line shares: getopt_long (glibc) with its own messages off, one
// line for each problem it meets, and the version line.
#ifndef OSTREL_CLI_OPTIONS_H
#define OSTREL_CLI_OPTIONS_H

#include <getopt.h>

#include <string>

namespace cli {

// "PROGRAM MAJOR.MINOR.PATCH", the library's version: every program ships with it.
std::string VersionLine(const char* program);

// The option as the user wrote it for the problem getopt_long just answered with '?' or ':'
// (its own messages switched off with opterr = 0 and a leading ':' in the short options):
// "unknown option --bogus", "--site needs a value" or "--json takes no value".
std::string OptionProblem(char** argv, int c);

// The long name (without "--") of the option whose getopt value is `val`, or "-X" for a short one
// without a long name.
std::string OptionName(int val, const option* longs);

// The option getopt_long just returned as the user wrote it: "-q" or "--quiet".
std::string OptionWritten(char** argv, int val, const option* longs);

}  // namespace cli

#endif
