#include "platform/job_box.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/openat2.h>
#include <sched.h>
#include <seccomp.h>

// libseccomp's argument macros leave the second operand to zero-initialisation, which clang's
// -Wextra names at every rule.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREL_BOX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_BOX_SANITIZED 1
#endif

// Newer kernels than our headers know of handle truncation too (third version of the ABI).
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace {
// The leak checker stops the world with ptrace at exit, which the filter forbids; a boxed job
// leaves that check out.
bool g_boxed = false;
}  // namespace

#if defined(OSTREL_BOX_SANITIZED)
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() { return g_boxed ? 1 : 0; }
#endif

namespace platform {

namespace {

// The kernel refuses a facility it lacks or that the environment forbids; anything else is a
// fault of ours.
bool KernelRefused(int error) { return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP; }

bool ParseUnsigned(const char* text, uint64_t* value) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *value = v;
    return true;
}

bool SetLimit(int resource, uint64_t soft, uint64_t hard) {
    struct rlimit current;
    if (getrlimit(resource, &current) != 0) return false;
    // Never above what we already have: an unprivileged process cannot raise a hard limit.
    rlim_t new_hard = hard;
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < new_hard) new_hard = current.rlim_max;
    rlim_t new_soft = soft < new_hard ? soft : new_hard;
    struct rlimit limit = {new_soft, new_hard};
    return setrlimit(resource, &limit) == 0 || KernelRefused(errno);
}

// The file-size limit comes last: once it is 0, a line to a standard error that is a file would
// end the process, so every note is written before it.
bool ApplyLimits(const JobBoxSpec& spec) {
    if (!SetLimit(RLIMIT_CORE, 0, 0)) return false;
    if (spec.open_files > 0 && !SetLimit(RLIMIT_NOFILE, spec.open_files, spec.open_files)) return false;
    // The soft limit sends SIGXCPU; a job that catches it meets the hard limit a second later.
    if (spec.cpu_seconds > 0 && !SetLimit(RLIMIT_CPU, spec.cpu_seconds, spec.cpu_seconds + 1)) return false;
#if !defined(OSTREL_BOX_SANITIZED)
    // Sanitizer runtimes reserve terabytes of shadow memory up front: no cap there (see JobBoxNotes).
    if (spec.address_space_bytes > 0 && !SetLimit(RLIMIT_AS, spec.address_space_bytes, spec.address_space_bytes)) {
        return false;
    }
#endif
    return SetLimit(RLIMIT_FSIZE, spec.file_size_bytes, spec.file_size_bytes);
}

// Path rules: the system-call filter cannot read the path an openat names, so an absolute path
// would slip past the unpack folder's descriptor. With these, nothing is reachable by name
// except, for an unpack job, new files below its folder.
bool ApplyPathRules(int unpack_dir_fd) {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return KernelRefused(errno);
    uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // every right of the first version
    uint64_t truncate = 0;
    if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) {
        truncate = LANDLOCK_ACCESS_FS_TRUNCATE;
        handled |= truncate;
    }
    struct landlock_ruleset_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.handled_access_fs = handled;
    const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
    if (ruleset < 0) return false;
    bool ok = true;
    if (unpack_dir_fd >= 0) {
        struct landlock_path_beneath_attr beneath;
        std::memset(&beneath, 0, sizeof beneath);
        beneath.allowed_access =
            LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE | truncate;
        beneath.parent_fd = unpack_dir_fd;
        ok = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
    }
    ok = ok && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    close(static_cast<int>(ruleset));
    return ok;
}

// The filter of a media job, and of an unpack job when `unpack_dir_fd` >= 0. Anything not named
// here ends the process; opening or inspecting files by name fails with an error instead, since
// libraries probe optional files and must see a plain refusal.
class Filter {
public:
    Filter() : ctx_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {}
    ~Filter() {
        if (ctx_ != nullptr) seccomp_release(ctx_);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    bool Build(int unpack_dir_fd) {
        if (ctx_ == nullptr) return false;
        static const int kAllowed[] = {
            // reading the job's file and writing the result
            SCMP_SYS(read),
            SCMP_SYS(readv),
            SCMP_SYS(pread64),
            SCMP_SYS(preadv),
            SCMP_SYS(preadv2),
            SCMP_SYS(write),
            SCMP_SYS(writev),
            SCMP_SYS(lseek),
            SCMP_SYS(close),
            SCMP_SYS(fstat),
            SCMP_SYS(fcntl),
            // memory
            SCMP_SYS(brk),
            SCMP_SYS(mmap),
            SCMP_SYS(munmap),
            SCMP_SYS(mremap),
            SCMP_SYS(mprotect),
            SCMP_SYS(madvise),
            SCMP_SYS(membarrier),
            // threads and their waits
            SCMP_SYS(futex),
            SCMP_SYS(set_robust_list),
            SCMP_SYS(get_robust_list),
            SCMP_SYS(rseq),
            SCMP_SYS(set_tid_address),
            SCMP_SYS(sched_yield),
            SCMP_SYS(sched_getaffinity),
            SCMP_SYS(gettid),
            SCMP_SYS(getpid),
            SCMP_SYS(getppid),
            SCMP_SYS(restart_syscall),
            // signals, time, ending
            SCMP_SYS(rt_sigaction),
            SCMP_SYS(rt_sigprocmask),
            SCMP_SYS(rt_sigreturn),
            SCMP_SYS(sigaltstack),
            SCMP_SYS(clock_gettime),
            SCMP_SYS(clock_getres),
            SCMP_SYS(clock_nanosleep),
            SCMP_SYS(nanosleep),
            SCMP_SYS(gettimeofday),
            SCMP_SYS(time),
            SCMP_SYS(getrandom),
            SCMP_SYS(getrusage),
            SCMP_SYS(sysinfo),
            SCMP_SYS(uname),
            SCMP_SYS(exit),
            SCMP_SYS(exit_group),
        };
        for (int call : kAllowed) Allow(call);
#if defined(OSTREL_BOX_SANITIZED)
        // The sanitizer runtimes' own needs when a thread starts.
        for (int call : {SCMP_SYS(pipe2), SCMP_SYS(pipe)}) Allow(call);
#endif
        // Threads only: a clone that makes a new process is no decoder thread. Without clone3 the C
        // library falls back to clone, whose flags the filter can see.
        Add(SCMP_ACT_ALLOW, SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
        Add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
        // Signals to ourselves only (abort, a thread's own cancel).
        Add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid())));
        // Reading a limit, never setting one.
        Add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), SCMP_A2(SCMP_CMP_EQ, 0));
        // fstat of an open descriptor, the C library's way.
        Add(SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
        Add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0));
        static const int kRefused[] = {
            SCMP_SYS(open),     SCMP_SYS(creat),      SCMP_SYS(stat),      SCMP_SYS(lstat),
            SCMP_SYS(statx),    SCMP_SYS(access),     SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
            SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getcwd),    SCMP_SYS(prctl),
        };
        for (int call : kRefused) Add(SCMP_ACT_ERRNO(EACCES), call);
        Add(SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl));
        if (unpack_dir_fd < 0) {
            Add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat));
            Add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat2));
        } else {
            const scmp_datum_t dir = static_cast<scmp_datum_t>(unpack_dir_fd);
            // Relative to the unpack folder and never through a link; the code names only plain
            // member numbers there. Any other folder is refused.
            Add(SCMP_ACT_ALLOW, SCMP_SYS(openat), SCMP_A0(SCMP_CMP_EQ, dir),
                SCMP_A2(SCMP_CMP_MASKED_EQ, O_NOFOLLOW, O_NOFOLLOW));
            Add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), SCMP_A0(SCMP_CMP_NE, dir));
            Add(SCMP_ACT_ALLOW, SCMP_SYS(openat2), SCMP_A0(SCMP_CMP_EQ, dir));
            Add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat2), SCMP_A0(SCMP_CMP_NE, dir));
            // A member that did not come out whole is removed, so the walk never takes it for one.
            Add(SCMP_ACT_ALLOW, SCMP_SYS(unlinkat), SCMP_A0(SCMP_CMP_EQ, dir), SCMP_A2(SCMP_CMP_EQ, 0));
            Add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(unlinkat), SCMP_A0(SCMP_CMP_NE, dir));
        }
        return ok_;
    }

    // 0, or the errno of the load.
    int Load() { return -seccomp_load(ctx_); }

private:
    void Allow(int call) { Add(SCMP_ACT_ALLOW, call); }
    template <typename... Cmp>
    void Add(uint32_t action, int call, Cmp... cmp) {
        const int rc = seccomp_rule_add(ctx_, action, call, sizeof...(Cmp), cmp...);
        // A call this architecture does not have needs no rule; anything else is a broken filter.
        if (rc != 0 && rc != -EDOM && rc != -EOPNOTSUPP) ok_ = false;
    }

    scmp_filter_ctx ctx_;
    bool ok_ = true;
};

std::mutex g_job_file_mutex;
std::string g_job_file_path;
int g_job_file_fd = -1;
int g_job_file_error = 0;
bool g_job_file_set = false;

}  // namespace

std::vector<std::string> JobBoxNotes() {
    std::vector<std::string> notes;
    const auto note = [&notes](const char* facility, int error) {
        notes.push_back(std::string(facility) + " not available (" + std::strerror(error) + "); jobs run without it");
    };
    if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL) note("system-call filter", EINVAL);
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1) {
        note("path rules", errno);
    }
    if (syscall(SYS_openat2, -1, "", nullptr, 0) < 0 && errno == ENOSYS) {
        note("resolution beneath a folder", ENOSYS);
    }
#if defined(OSTREL_BOX_SANITIZED)
    notes.push_back("address space limit skipped in a sanitizer build");
#endif
    return notes;
}

std::vector<std::string> JobEnvironment(int64_t cpu_seconds) {
    std::vector<std::string> env = {std::string(kJobParentEnv) + "=" + std::to_string(getpid())};
    if (cpu_seconds > 0) env.push_back(std::string(kJobCpuSecondsEnv) + "=" + std::to_string(cpu_seconds));
    return env;
}

bool TieToCaller(pid_t caller) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 && !KernelRefused(errno)) return false;
    // The caller may have gone between starting us and the line above; we were then handed to
    // another parent and no signal will come.
    return caller <= 0 || getppid() == caller;
}

bool TieToCaller() {
    uint64_t parent = 0;
    if (!ParseUnsigned(std::getenv(kJobParentEnv), &parent) || parent > INT32_MAX) parent = 0;
    return TieToCaller(static_cast<pid_t>(parent));
}

uint64_t JobCpuSecondsFromEnvironment(uint64_t fallback) {
    uint64_t seconds = 0;
    return ParseUnsigned(std::getenv(kJobCpuSecondsEnv), &seconds) && seconds > 0 ? seconds : fallback;
}

bool EnterJobBox(const JobBoxSpec& spec) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 && !KernelRefused(errno)) return false;
    if (!ApplyPathRules(spec.unpack_dir_fd)) return false;
    const bool filters = prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0 || errno != EINVAL;
    Filter filter;
    if (filters && !filter.Build(spec.unpack_dir_fd)) return false;
    if (!ApplyLimits(spec)) return false;
    if (!filters) return true;
    g_boxed = true;
    if (filter.Load() != 0) {
        g_boxed = false;
        return false;
    }
    return true;
}

JobFile::~JobFile() {
    std::lock_guard<std::mutex> lock(g_job_file_mutex);
    if (g_job_file_fd >= 0) close(g_job_file_fd);
    g_job_file_fd = -1;
    g_job_file_set = false;
    g_job_file_path.clear();
}

void JobFile::Open(const std::string& path) {
    // Non-blocking, so a named pipe cannot hold the job before it is refused.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    int error = fd < 0 ? errno : 0;
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))) {
        error = EINVAL;
    }
    if (fd >= 0 && error == 0) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0 && fd >= 0) {
        close(fd);
        fd = -1;
    }
    std::lock_guard<std::mutex> lock(g_job_file_mutex);
    if (g_job_file_fd >= 0) close(g_job_file_fd);
    g_job_file_path = path;
    g_job_file_fd = fd;
    g_job_file_error = error;
    g_job_file_set = true;
}

int OpenJobFile(const char* path) {
    std::lock_guard<std::mutex> lock(g_job_file_mutex);
    if (!g_job_file_set || path == nullptr || g_job_file_path != path) return kNotJobFile;
    if (g_job_file_fd < 0) return -g_job_file_error;
    const int fd = fcntl(g_job_file_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -errno;
    // The copies share one position; each opener starts from the beginning.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        close(fd);
        return -error;
    }
    return fd;
}

bool ProcessRuns(uint32_t pid) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

int OpenPrivateFolder(int parent_fd, const char* name) {
    if (mkdirat(parent_fd, name, 0700) != 0 && errno != EEXIST) return -1;
    const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int OpenPrivateFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    const int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return -1;
    const int fd = OpenPrivateFolder(parent_fd, name.c_str());
    const int error = errno;
    close(parent_fd);
    errno = error;
    return fd;
}

int CreateFileBelow(int dir_fd, const char* name) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    how.mode = 0600;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    return openat(dir_fd, name, flags, 0600);
}

}  // namespace platform
