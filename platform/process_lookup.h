// Finding a companion program: the one named by an environment variable, else the one beside the
// shared object (or program) that holds this code, else in its install location relative to that
// object, else beside the running program, else in its install location relative to the program,
// else on PATH. Relative install locations keep a moved installation working.
#ifndef OSTREL_PLATFORM_PROCESS_LOOKUP_H
#define OSTREL_PLATFORM_PROCESS_LOOKUP_H

#include <string>

namespace platform {

// Where an installed companion lives, relative to the folder of the object holding this code and
// to the running program's folder (e.g. "../../libexec/ostrel"); "" skips the step.
struct CompanionInstall {
    std::string from_object;
    std::string from_program;
};

// The path of program `name`, or "" when none is found. A set, non-empty `env_var` wins outright,
// even when it names nothing runnable (then starting it fails, as it should).
std::string FindCompanionProgram(const std::string& name, const char* env_var, const CompanionInstall& installed = {});

// The same search, with "beside the shared object or program holding `code`" in place of this
// code's own object (a program asking where a library it links will look).
std::string FindCompanionProgramOf(const std::string& name, const char* env_var, const void* code,
                                   const CompanionInstall& installed = {});

// A regular file we may execute.
bool IsRunnableProgram(const std::string& path);

// The same search, with "beside the shared object or program holding `code`" in place of this
// code's own object (a program asking where a library it links will look).
std::string FindCompanionProgramOf(const std::string& name, const char* env_var, const void* code);

// A regular file we may execute.
bool IsRunnableProgram(const std::string& path);

}  // namespace platform

#endif
