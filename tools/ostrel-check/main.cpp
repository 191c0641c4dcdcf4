// ostrel-check: upload (or download) checks of files and folders against a site's matching
// servers, through the public library only.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check_inputs.h"
#include "check_output.h"
#include "ostrelapi.h"

namespace {

const char kUsage[] =
    "usage: ostrel-check [options] PATH...\n"
    "Checks every file (folders are walked) against the matching servers of a site and prints one\n"
    "line per file: path, verdict code, its meaning, matched content ids (id/set).\n"
    "\n"
    "  --site STRING        site configuration, e.g.\n"
    "                       \"ospid=1;video_ip=127.0.0.1;video_port=7001;audio_ip=127.0.0.1;\n"
    "                        audio_port=7002;apitype=3;handshake_key=0011223344556677\"\n"
    "  --site-file FILE     the same from a file (one string, or key=value lines)\n"
    "  --download           run download checks (hashes only) in place of upload checks\n"
    "  --no-archives        do not look into archives (they get verdict 8)\n"
    "  --key KEY            the caller's key for every file (default: none, no key registration)\n"
    "  --url URL            the URL sent with the key\n"
    "  --json               one JSON object per line\n"
    "  --work-dir DIR       the library's base folder (log/api.log, archive_temp); default: a\n"
    "                       temporary folder removed at the end\n"
    "  --feature-timeout S  seconds one fingerprint job may take (default 60)\n"
    "  --no-progress        no progress line on standard error\n"
    "Jobs run in the executor Taskbay: $OSTREL_TASKBAY, else beside libostrelapi.so, beside this\n"
    "program or on PATH.\n"
    "Exit code: 0 when every check completed, 1 when some did not, 2 for a usage or set-up error\n"
    "(an executor that cannot be started included),\n"
    "128 + the signal's number after Ctrl-C or SIGTERM (the running check is stopped first).\n";

constexpr int32_t kExecutorUnavailable = -501;

struct Options {
    std::string site;
    bool have_site = false;
    bool download = false;
    bool archives = true;
    bool json = false;
    bool progress = true;
    const char* key = nullptr;
    const char* url = nullptr;
    std::string work_dir;
    int feature_timeout = 60;
    std::vector<std::string> paths;
};

int Usage(const char* problem) {
    std::fprintf(stderr, "ostrel-check: %s (see --help)\n", problem);
    return 2;
}

std::string Title(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary base folder owned by this run.
class WorkDir {
public:
    explicit WorkDir(const std::string& given) {
        if (!given.empty()) {
            // The library makes its folders inside the base folder, not the base folder itself.
            std::error_code ec;
            std::filesystem::create_directories(given, ec);
            if (!ec || std::filesystem::is_directory(given))
                path_ = given;
            else
                error_ = given + ": " + ec.message();
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-check.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) {
            path_ = buf.data();
            owned_ = true;
        } else {
            error_ = templ + ": " + std::strerror(errno);
        }
    }
    ~WorkDir() {
        if (owned_) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::string path_, error_;
    bool owned_ = false;
};

// Ctrl-C or SIGTERM stops the running check through the library, so that its jobs end and the
// work folder is removed as after a normal run; a second signal ends the process at once.
class Interrupts {
public:
    Interrupts() {
        if (pipe2(wake_, O_CLOEXEC) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        watcher_ = std::thread([this] {
            char c = 0;
            while (read(wake_[0], &c, 1) < 0 && errno == EINTR) {
            }
            if (c != kQuit) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (api_) OstrelAPIStopUploadCheck(api_);
            }
        });
    }
    ~Interrupts() {
        if (!watcher_.joinable()) return;
        char c = kQuit;
        if (write(wake_[1], &c, 1) != 1) watcher_.detach();
        if (watcher_.joinable()) watcher_.join();
    }
    // The handle that a signal stops; swapped under the lock so the stop never meets a deleted one.
    void SetHandle(OstrelAPI* api) {
        std::lock_guard<std::mutex> lock(mutex_);
        api_ = api;
    }
    static int Signal() { return signal_.load(); }

private:
    static constexpr char kQuit = 1;
    static void OnSignal(int sig) {
        signal_.store(sig);
        char c = 0;
        if (write(wake_[1], &c, 1) < 0) {
        }
    }
    static inline std::atomic<int> signal_{0};
    static inline int wake_[2] = {-1, -1};
    std::mutex mutex_;
    OstrelAPI* api_ = nullptr;
    std::thread watcher_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)name;
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--site" || a == "--site-file" || a == "--key" || a == "--url" || a == "--work-dir" ||
                   a == "--feature-timeout") {
            const char* v = value(a.c_str());
            if (!v) return Usage((a + " needs a value").c_str());
            if (a == "--site") {
                o.site = v;
                o.have_site = true;
            } else if (a == "--site-file") {
                std::string error;
                if (!check::ReadSiteFile(v, &o.site, &error)) return Usage(error.c_str());
                o.have_site = true;
            } else if (a == "--key") {
                o.key = v;
            } else if (a == "--url") {
                o.url = v;
            } else if (a == "--work-dir") {
                o.work_dir = v;
            } else {
                char* end = nullptr;
                long s = std::strtol(v, &end, 10);
                if (!*v || *end || s < 1 || s > 3600) return Usage("--feature-timeout takes 1 to 3600 seconds");
                o.feature_timeout = int(s);
            }
        } else if (a == "--download") {
            o.download = true;
        } else if (a == "--no-archives") {
            o.archives = false;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--no-progress") {
            o.progress = false;
        } else if (a == "--") {
            for (++i; i < argc; ++i) o.paths.push_back(argv[i]);
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else {
            o.paths.push_back(a);
        }
    }
    if (!o.have_site) return Usage("no site configuration (--site or --site-file)");
    if (o.paths.empty()) return Usage("nothing to check");

    std::vector<std::string> problems;
    std::vector<std::string> files = check::ExpandPaths(o.paths, &problems);
    for (const auto& p : problems) std::fprintf(stderr, "ostrel-check: %s\n", p.c_str());
    if (files.empty() && problems.empty()) {
        std::fprintf(stderr, "ostrel-check: nothing to check: the folders hold no files\n");
        return 2;
    }

    WorkDir work(o.work_dir);
    if (work.path().empty()) {
        std::fprintf(stderr, "ostrel-check: cannot make a work folder: %s\n", work.error().c_str());
        return 2;
    }
    OstrelAPISetEnv(work.path().c_str(), o.feature_timeout);
    int32_t rc = OstrelAPIInit(check::WithQuietConsole(o.site).c_str());
    if (rc != 0) {
        std::fprintf(stderr, "ostrel-check: site configuration refused (%d)\n", rc);
        return 2;
    }
    if (!check::NamesAServer(o.site)) {
        std::fprintf(stderr, "ostrel-check: the site configuration names no server (apitype 1, 2 or 3)\n");
        return 2;
    }
    OstrelAPI* api = OstrelAPINew();
    if (!api) {
        std::fprintf(stderr, "ostrel-check: no API handle\n");
        return 2;
    }
    rc = OstrelAPIConnect(api);
    if (rc != 0) {
        std::fprintf(stderr, "ostrel-check: cannot connect to the servers: %d (%s)\n", rc,
                     check::ReturnCodeMeaning(rc));
        OstrelAPIDelete(api);
        return 2;
    }

    Interrupts interrupts;
    interrupts.SetHandle(api);
    const bool tty = isatty(2);
    const bool show_progress = o.progress && files.size() > 1;
    int failed = problems.empty() ? 0 : 1;
    bool hinted = false;  // the handshake hint is given once, at the first lost connection
    size_t i = 0;
    for (; i < files.size() && !Interrupts::Signal(); ++i) {
        const std::string& f = files[i];
        if (show_progress) {
            if (tty)
                std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i + 1, files.size(), f.c_str());
            else
                std::fprintf(stderr, "[%zu/%zu] %s\n", i + 1, files.size(), f.c_str());
        }
        OstrelReport* report = NewReport();
        std::string title = Title(f);
        int32_t result = o.download
                             ? OstrelAPIDownloadCheck(api, o.key, f.c_str(), title.c_str(), o.url, report)
                             : OstrelAPIUploadCheck(api, o.key, f.c_str(), title.c_str(), o.url, report, o.archives);
        check::FileOutcome outcome = check::FromReport(f, result, *report);
        DeleteReport(report);
        // Without an executor no file can be checked: a set-up error, said once.
        if (result == kExecutorUnavailable) {
            if (show_progress && tty) std::fprintf(stderr, "\r\033[K");
            std::fprintf(stderr, "ostrel-check: %s\n", check::ExecutorProblem().c_str());
            interrupts.SetHandle(nullptr);
            OstrelAPIDisconnect(api);
            OstrelAPIDelete(api);
            return 2;
        }
        if (result < 0) failed = 1;
        if (show_progress && tty) std::fprintf(stderr, "\r\033[K");
        std::string line = o.json ? check::FormatJson(outcome) : check::FormatLine(outcome);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        // A lost connection would fail every later check the same way. A server that drops us
        // right after the handshake most likely refused our answer.
        if (result == -300 || result == -301 || result == -203) {
            if (!hinted)
                std::fprintf(stderr,
                             "ostrel-check: the server closed the connection; is handshake_key the one the server "
                             "uses?\n");
            hinted = true;
            // A fresh handle, since a half-closed pair cannot be reopened through the old one.
            interrupts.SetHandle(nullptr);
            OstrelAPIDisconnect(api);
            OstrelAPIDelete(api);
            api = OstrelAPINew();
            int32_t again = api ? OstrelAPIConnect(api) : -101;
            if (again != 0) {
                std::fprintf(stderr, "ostrel-check: cannot connect again (%d, %s); stopping\n", again,
                             check::ReturnCodeMeaning(again));
                if (api) OstrelAPIDelete(api);
                return 1;
            }
            interrupts.SetHandle(api);
        }
    }
    interrupts.SetHandle(nullptr);
    OstrelAPIDisconnect(api);
    OstrelAPIDelete(api);
    if (int sig = Interrupts::Signal()) {
        std::fprintf(stderr, "ostrel-check: interrupted after %zu of %zu files\n", i, files.size());
        return 128 + sig;
    }
    return failed;
}
