/*
 * Builds candidate paths in a fixed order and returns the first that is a runnable regular file,
 * or an empty string; a path named by the environment variable is returned without that test.
 * FindCompanionProgram passes its own address to FindCompanionProgramOf, which turns it into a
 * folder through dladdr. An empty folder string from the helpers means there is nothing to search
 * there, and the loop skips it.
 */
#include "platform/process_lookup.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace platform {

namespace {

bool Runnable(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a program passes. The regular-file test is needed because
    // folders usually carry execute permission as well.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string RealPath(const char* path) {
    char buffer[PATH_MAX];
    // Links are resolved first, so a program started through a link in another folder is still
    // searched for beside its real file.
    return (path != nullptr && realpath(path, buffer) != nullptr) ? std::string(buffer) : std::string();
}

// The shared object or program that `code` was linked into (libostrelapi.so for the library).
std::string ObjectDirOf(const void* code) {
    Dl_info info{};
    if (dladdr(code, &info) == 0) return {};
    return DirOf(RealPath(info.dli_fname));
}

std::string ProgramDir() { return DirOf(RealPath("/proc/self/exe")); }

}  // namespace

bool IsRunnableProgram(const std::string& path) { return Runnable(path); }

std::string FindCompanionProgram(const std::string& name, const char* env_var, const CompanionInstall& installed) {
    return FindCompanionProgramOf(name, env_var, reinterpret_cast<const void*>(&FindCompanionProgram), installed);
}

std::string FindCompanionProgramOf(const std::string& name, const char* env_var, const void* code,
                                   const CompanionInstall& installed) {
    if (env_var != nullptr) {
        const char* named = getenv(env_var);
        if (named != nullptr && named[0] != '\0') return named;
    }
    const std::string object_dir = ObjectDirOf(code);
    const std::string program_dir = ProgramDir();
    // A null second pointer means the folder itself; otherwise the relative part is appended as it
    // stands, so /opt/a/bin with ../libexec tries /opt/a/bin/../libexec/ plus the name.
    const std::pair<const std::string*, const std::string*> places[] = {{&object_dir, nullptr},
                                                                        {&object_dir, &installed.from_object},
                                                                        {&program_dir, nullptr},
                                                                        {&program_dir, &installed.from_program}};
    for (const auto& [base, relative] : places) {
        if (base->empty()) continue;
        std::string dir = *base;
        if (relative != nullptr) {
            if (relative->empty()) continue;
            dir += "/" + *relative;
        }
        const std::string candidate = dir + "/" + name;
        if (Runnable(candidate)) return candidate;
    }
    const char* path = getenv("PATH");
    std::string list = path != nullptr ? path : "";
    size_t begin = 0;
    // For "/a:/b" (5 characters) begin goes 0, 3, 6 and the loop stops; an empty list gives one
    // empty element, which is skipped. Relative elements are skipped too, since they depend on the
    // current folder.
    while (begin <= list.size()) {
        size_t end = list.find(':', begin);
        if (end == std::string::npos) end = list.size();
        const std::string dir = list.substr(begin, end - begin);
        // An empty PATH element means the current folder; a library should not run programs from it.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + name;
            if (Runnable(candidate)) return candidate;
        }
        begin = end + 1;
    }
    return {};
}

}  // namespace platform
