// The box a job's process runs in: it dies with its caller, its resources are capped and, once the
// job's file is open, a system-call filter leaves it reading, mapping memory, running threads and
// writing its result (an unpack job may also create files below its unpack folder). A forbidden
// call ends the process, which the caller sees as a job that died.
//
// Every facility is used unless the kernel refuses it; the job then runs without that facility
// (the caller logs the refusal once, see JobBoxNotes). Any other failure keeps the job from
// running. A job process writes nothing to standard error: with its file-size limit, a line to a
// standard error that is a file would end it.
#ifndef OSTREL_PLATFORM_JOB_BOX_H
#define OSTREL_PLATFORM_JOB_BOX_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What jobs of this machine and build run without, one note each; empty when the box is whole.
// The library logs these once.
std::vector<std::string> JobBoxNotes();

// Environment the caller hands a job process: its own process id (so the job can tell that its
// caller has already gone) and the CPU seconds the job may use.
constexpr char kJobParentEnv[] = "OSTREL_JOB_PARENT";
constexpr char kJobCpuSecondsEnv[] = "OSTREL_JOB_CPU_SECONDS";
std::vector<std::string> JobEnvironment(int64_t cpu_seconds);

// Asks for SIGKILL when the caller goes, then looks whether it went before that: false when the
// caller named in the environment is no longer our parent (the job must not run). Call first.
// A job process forked without exec names its caller itself.
bool TieToCaller();
bool TieToCaller(pid_t caller);

struct JobBoxSpec {
    uint64_t address_space_bytes = 0;  // 0 = no cap
    uint64_t cpu_seconds = 0;          // 0 = no cap
    uint64_t file_size_bytes = 0;      // largest file the job may write; 0 = none at all
    uint64_t open_files = 0;           // 0 = no cap
    int unpack_dir_fd = -1;            // >= 0: files may be created relative to this folder only
};

// Applies the limits and installs the filter. False when the box could not be built; the job
// must then not run.
bool EnterJobBox(const JobBoxSpec& spec);

// The CPU seconds named in the environment by the caller, or `fallback`.
uint64_t JobCpuSecondsFromEnvironment(uint64_t fallback);

// The job's file, opened before the box closes. The openers of the media and archive code take
// it by its path, since once the box is closed they can no longer open anything.
class JobFile {
public:
    JobFile() = default;
    ~JobFile();  // closes and unregisters
    JobFile(const JobFile&) = delete;
    JobFile& operator=(const JobFile&) = delete;
    // Opens `path` for reading and registers it. A path that cannot be opened, or that names a
    // special file (pipe, socket, device), is registered with its error, so the openers report
    // what they would have reported opening it themselves.
    void Open(const std::string& path);
};

// What the openers get for `path`: kNotJobFile when it is not the registered job file, otherwise
// a new descriptor of it positioned at 0 (the caller closes it), or -errno.
constexpr int kNotJobFile = -100000;
int OpenJobFile(const char* path);

// Whether process `pid` still runs (a zombie counts as running). A pid we may not signal runs.
bool ProcessRuns(uint32_t pid);

// Opens folder `name` below `parent_fd`, creating it 0700 when missing, and returns its
// descriptor, or -1 when it cannot be had or is not private to us: a link, not a folder, or
// owned by someone else. An existing folder of ours loses any group and other rights.
int OpenPrivateFolder(int parent_fd, const char* name);
// The same for a full path (the parent is opened as it is).
int OpenPrivateFolder(const std::string& path);

// Creates (or truncates) file `name` directly below folder `dir_fd` for writing, never through a
// link and never outside the folder (RESOLVE_BENEATH where the kernel has it). The descriptor,
// or -1.
int CreateFileBelow(int dir_fd, const char* name);

}  // namespace platform

#endif
