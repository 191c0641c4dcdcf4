// What every program's command line shares: getopt_long (glibc) with its own messages off, one
// line for each problem it meets, the help and version answers, and whole-number values.
#ifndef OSTREL_CLI_OPTIONS_H
#define OSTREL_CLI_OPTIONS_H

#include <getopt.h>

#include <string>

namespace cli {

// "PROGRAM MAJOR.MINOR.PATCH", the library's version: every program ships with it.
std::string VersionLine(const char* program);

// For the getopt value `c` of -h (`usage` on standard output) or -V (the version line): answers
// and returns true, and the program ends with exit code 0.
bool AnswerHelpOrVersion(int c, const char* usage, const char* program);

// "PROGRAM: PROBLEM (see --help)" on standard error; returns `code`, the program's exit code for a
// command line it refuses.
int Refuse(const char* program, const std::string& problem, int code);

// A base-10 whole number from lo to hi that is the whole of `text`.
bool ParseWhole(const char* text, long long lo, long long hi, long long* out);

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
