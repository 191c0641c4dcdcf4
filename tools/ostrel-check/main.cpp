// ostrel-check: upload (or download) checks of files and folders against a site's matching
// servers, through the public library.
#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "keyvalue/key_value.h"
#include "platform/limits.h"
#include "platform/runtime_dir.h"
#include "tools/ostrel-check/check_inputs.h"
#include "tools/ostrel-check/check_output.h"
#include "tools/ostrel-check/check_pool.h"
#include "tools/ostrel-check/check_session.h"
#include "tools/ostrel-check/interrupts.h"

namespace {

// Parses the command line, gathers the files and runs their checks, either through one Session in
// this process or through a Pool of workers, then turns the counts into an exit code.
// ParseOptions() fills an Options; main() expands its paths and lists into one ordered file list,
// makes the work folder and the log, and hands the outcomes to one deliver lambda that counts,
// logs and prints them. The order of the locals in main() matters: the work folder is made before
// the interrupts, session and pool, so it is removed after they are gone.
const char kUsage[] =
    "usage: ostrel-check [options] PATH...\n"
    "Checks every file (folders are walked) against the matching servers of a site and prints one\n"
    "line per file: path, verdict code, its meaning, matched content ids (id/set).\n"
    "\n"
    "  --site STRING          site configuration, e.g.\n"
    "                         \"ospid=1;video_ip=127.0.0.1;video_port=7001;audio_ip=127.0.0.1;\n"
    "                          audio_port=7002;apitype=3;handshake_key=0011223344556677\"\n"
    "  --site-file FILE       the same from a file (one string, or key=value lines)\n"
    "  --download             run download checks (hashes only) in place of upload checks\n"
    "  --no-archives          do not look into archives (they get verdict 8)\n"
    "  --key KEY              the caller's key for every file (default: none, no key registration)\n"
    "  --url URL              the URL sent with the key\n"
    "  -                      read paths from standard input (as --files-from -)\n"
    "  -f, --files-from FILE  read paths from FILE, one per line (- for standard input); they come\n"
    "                         after the PATH arguments\n"
    "  -0, --null             the path lists are separated by NUL bytes, not line ends\n"
    "  --exclude GLOB         skip entries of folder walks whose name matches GLOB (or whose path\n"
    "                         does, when GLOB holds a /; * then matches / too); repeatable; named\n"
    "                         files are always checked\n"
    "  --max-depth N          enter folders at most N levels deep (1: only a named folder's own files)\n"
    "  --follow-links         enter symbolic links to folders in walks (default: links to files are\n"
    "                         checked, links to folders are not entered); a link back into the walk\n"
    "                         is never entered\n"
    "  --max-filesize SIZE    do not check files larger than SIZE bytes (suffix K, M or G: 1024-based);\n"
    "                         they get verdict 1001 and count as not checked (default: no limit)\n"
    "  -j, --jobs N           check N files at once, each worker a process of its own (default 1,\n"
    "                         at most 64); the lines keep the order of the files\n"
    "  --retry-for S          when a server is busy, not up yet or its link drops, try to connect\n"
    "                         again for up to S seconds (1 s, doubling to 8 s) before a file is\n"
    "                         given up (default 30; 0: once); the first connect too\n"
    "  --json                 one JSON object per line; a path that is not UTF-8 shows U+FFFD in\n"
    "                         \"path\" and its exact bytes in \"path_hex\"\n"
    "  -q, --quiet            print only matches and failed checks; no progress, no summary\n"
    "  --matches-only         print only matches; failed checks get a line on standard error\n"
    "  --work-dir DIR         the library's base folder (log/api.log, archive_temp); default: a\n"
    "                         temporary folder removed at the end\n"
    "  --feature-timeout S    seconds one fingerprint job may take (default 60)\n"
    "  --no-progress          no progress line on standard error\n"
    "  --log FILE             also write every result line to FILE (replaced), after a header line\n"
    "                         naming the run and followed by the summary\n"
    "  --list-verdicts        print every verdict code and its meaning, one tab-separated line\n"
    "                         each, and exit\n"
    "  -h, --help             this text\n"
    "  -V, --version          the version\n"
    "Jobs run in the executor Taskbay: $OSTREL_TASKBAY, else beside libostrelapi.so, beside this\n"
    "program or on PATH; without one the run stops with exit code 2.\n"
    "A summary line goes to standard error at the end: files checked, matched, passed, not checked\n"
    "(verdicts 5, 7, 8, 1001: no server verdict), failed, elapsed time.\n"
    "\n"
    "Exit code: 0 when every file was checked and none matches; 1 when at least one file matches\n"
    "registered content (verdict 1 or 2, archive members included); 2 when a check could not be\n"
    "completed, a folder could not be read, or for a usage or set-up error; 2 wins over 1, since a\n"
    "run with a failed check has not screened everything; 128 + the signal's number after Ctrl-C or\n"
    "SIGTERM (the running checks are stopped first), whatever came before.\n";

// Values start at 256, above the character codes getopt_long() returns for short options, so the
// two kinds cannot collide in the switch.
enum LongOnly {
    kSite = 256,
    kSiteFile,
    kDownload,
    kNoArchives,
    kKey,
    kUrl,
    kExclude,
    kMaxDepth,
    kRetryFor,
    kJson,
    kMatchesOnly,
    kWorkDir,
    kFeatureTimeout,
    kNoProgress,
    kWorker,
    kListVerdicts,
    kFollowLinks,
    kMaxFilesize,
    kLog,
};

// An entry whose last field is a letter shares the case of that short option, as --null does with
// -0; the rest return a LongOnly value. getopt_long() needs the zeroed entry to find the end.
const option kOptions[] = {
    {"site", required_argument, nullptr, kSite},
    {"site-file", required_argument, nullptr, kSiteFile},
    {"download", no_argument, nullptr, kDownload},
    {"no-archives", no_argument, nullptr, kNoArchives},
    {"key", required_argument, nullptr, kKey},
    {"url", required_argument, nullptr, kUrl},
    {"files-from", required_argument, nullptr, 'f'},
    {"null", no_argument, nullptr, '0'},
    {"exclude", required_argument, nullptr, kExclude},
    {"max-depth", required_argument, nullptr, kMaxDepth},
    {"jobs", required_argument, nullptr, 'j'},
    {"retry-for", required_argument, nullptr, kRetryFor},
    {"json", no_argument, nullptr, kJson},
    {"quiet", no_argument, nullptr, 'q'},
    {"matches-only", no_argument, nullptr, kMatchesOnly},
    {"work-dir", required_argument, nullptr, kWorkDir},
    {"feature-timeout", required_argument, nullptr, kFeatureTimeout},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"list-verdicts", no_argument, nullptr, kListVerdicts},
    {"follow-links", no_argument, nullptr, kFollowLinks},
    {"max-filesize", required_argument, nullptr, kMaxFilesize},
    {"log", required_argument, nullptr, kLog},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"worker", no_argument, nullptr, kWorker},  // internal: a -j worker
    {nullptr, 0, nullptr, 0},
};

struct Options {
    check::CheckSettings check;
    bool have_site = false;
    bool json = false;
    bool progress = true;
    bool quiet = false;
    bool matches_only = false;
    bool nul = false;
    int jobs = 1;
    check::WalkOptions walk;
    std::string work_dir;
    std::string log;
    std::vector<std::string> paths;  // "-" stands for standard input
    std::vector<std::string> lists;
};

int Usage(const std::string& problem) { return cli::Refuse("ostrel-check", problem, 2); }

// Leaves *out as it was on failure. The bounds have to fit an int, since the parsed value is
// narrowed to one.
bool ParseNumber(const char* v, long lo, long hi, int* out) {
    long long n;
    if (!cli::ParseWhole(v, lo, hi, &n)) return false;
    *out = int(n);
    return true;
}

// Bytes from "N", "NK", "NM" or "NG" (1024-based); at least 1.
bool ParseSize(const std::string& text, uint64_t* out) {
    static const struct {
        char suffix;
        int shift;
    } kUnits[] = {{'K', 10}, {'M', 20}, {'G', 30}};
    std::string digits = text;
    int shift = 0;
    for (const auto& u : kUnits) {
        // Adding 'a' - 'A' (32) to the capital gives the small letter, so "64k" and "64K" both
        // leave "64" with shift 10, which makes 65536 bytes.
        if (!digits.empty() && (digits.back() == u.suffix || digits.back() == u.suffix + ('a' - 'A'))) {
            digits.pop_back();
            shift = u.shift;
        }
    }
    long long n;
    // The upper bound shrinks with the unit so that the shifted result stays below 2^62: for G the
    // number may go up to 2^32 - 1, and shifting that by 30 cannot overflow.
    if (!cli::ParseWhole(digits.c_str(), 1, (1LL << (62 - shift)) - 1, &n)) return false;
    *out = uint64_t(n) << shift;
    return true;
}

// Columns of the terminal on standard error, for the progress line.
size_t TerminalWidth() {
    // Asked again for each progress line, so a resized window is followed. COLUMNS is the fallback
    // when standard error is no terminal or reports no width, then 80.
    winsize ws{};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    long long n;
    const char* columns = std::getenv("COLUMNS");
    if (columns && cli::ParseWhole(columns, 1, 10000, &n)) return size_t(n);
    return 80;
}

// The --log file: a header naming the run, the result lines, the summary.
class RunLog {
public:
    // Replaces an existing file. Without a call to Open() the other methods do nothing and Close()
    // reports success, so main() calls them without asking whether --log was given.
    bool Open(const std::string& path, std::string* error) {
        file_.reset(std::fopen(path.c_str(), "w"));
        if (!file_) *error = "--log " + path + ": " + std::strerror(errno);
        return bool(file_);
    }
    explicit operator bool() const { return bool(file_); }
    void Header(const Options& o, size_t files) {
        if (!file_) return;
        char when[64] = "";
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        if (gmtime_r(&now, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
        char host[256] = "";
        // One byte less than the buffer, which starts zeroed, so a host name that is cut short
        // still ends in a NUL.
        gethostname(host, sizeof host - 1);
        // The site string is not written: it may hold the handshake key.
        std::string named;
        for (const auto& p : o.paths) named += " " + p;
        for (const auto& l : o.lists) named += " --files-from " + l;
        std::fprintf(file_.get(), "# %s, %s check of %zu file%s, started %s on %s, pid %d:%s\n",
                     cli::VersionLine("ostrel-check").c_str(), o.check.download ? "download" : "upload", files,
                     files == 1 ? "" : "s", when, host, int(getpid()), named.c_str());
    }
    void Line(const std::string& line) {
        if (file_) std::fprintf(file_.get(), "%s\n", line.c_str());
    }
    // False when the file could not be written whole.
    bool Close() {
        if (!file_) return true;
        // Read before fclose(), which ends the stream. fclose() writes out what is still buffered,
        // so its result counts too, and release() keeps the deleter from closing the file a second
        // time.
        const bool ok = std::ferror(file_.get()) == 0;
        return std::fclose(file_.release()) == 0 && ok;
    }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

// A temporary base folder owned by this run.
class WorkDir {
public:
    // An empty `given` asks for a temporary folder. A failure leaves path() empty with the reason
    // in error(), which is what main() tests.
    explicit WorkDir(const std::string& given) {
        if (!given.empty()) {
            // The library makes its folders inside the base folder, not the base folder itself.
            std::error_code ec;
            std::filesystem::create_directories(given, ec);
            // A folder that is there after all is good enough, even when create_directories()
            // reported an error.
            if (!ec || std::filesystem::is_directory(given))
                path_ = given;
            else
                error_ = given + ": " + ec.message();
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; it would otherwise put the folder in the root.
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-check.XXXXXX";
        // mkdtemp() writes the final name over the X's, so it needs a writable buffer with its own
        // NUL.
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
        // Only a folder made here is removed; one given with --work-dir stays with what the
        // library left in it.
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

// Reads a path list; standard input is read once, however often it is named.
bool ReadList(const std::string& name, bool nul, bool* stdin_read, std::vector<std::string>* out, std::string* error) {
    std::string text;
    if (name == "-") {
        // A second "-" succeeds and adds nothing, as the first one has already read the input to
        // its end.
        if (*stdin_read) return true;
        *stdin_read = true;
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            *error = "cannot read the path list on standard input";
            return false;
        }
    } else if (!keyvalue::ReadFile(name, "path list", &text, error)) {
        return false;
    }
    for (std::string& p : check::SplitPathList(text, nul)) out->push_back(std::move(p));
    return true;
}

// Returns 0 with *done false when the run should go on, 0 with *done true when the option was
// itself the whole request, and the result of Usage() after a problem.
int ParseOptions(int argc, char** argv, Options* o, bool* done) {
    *done = false;
    // Silences getopt's own messages, since OptionProblem() words them here. The leading ':' in
    // the option string makes a missing value come back as ':' and not as '?'.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":hVqj:f:0", kOptions, nullptr)) != -1) {
        if (cli::AnswerHelpOrVersion(c, kUsage, "ostrel-check")) {
            *done = true;
            return 0;
        }
        switch (c) {
            case kListVerdicts:
                // Answered at once, so it needs no site or path, and options after it are not
                // looked at.
                std::fputs(check::VerdictTable().c_str(), stdout);
                *done = true;
                return 0;
            case kSite:
                o->check.site = optarg;
                o->have_site = true;
                break;
            case kSiteFile: {
                std::string error;
                if (!check::ReadSiteFile(optarg, &o->check.site, &error)) return Usage(error);
                o->have_site = true;
                break;
            }
            case kDownload: o->check.download = true; break;
            case kNoArchives: o->check.archives = false; break;
            case kKey:
                // The flag is kept beside the text so that an empty --key still counts as given.
                o->check.has_key = true;
                o->check.key = optarg;
                break;
            case kUrl:
                o->check.has_url = true;
                o->check.url = optarg;
                break;
            case 'f': o->lists.push_back(optarg); break;
            // Applies to every list wherever it stands, because the lists are read only after
            // parsing.
            case '0': o->nul = true; break;
            case kExclude: o->walk.excludes.push_back(optarg); break;
            case kMaxDepth:
                if (!ParseNumber(optarg, 1, 100000, &o->walk.max_depth))
                    return Usage("--max-depth takes a number from 1");
                break;
            case 'j':
                if (!ParseNumber(optarg, 1, limits::kCheckerMaxJobs, &o->jobs))
                    return Usage("--jobs takes 1 to " + std::to_string(limits::kCheckerMaxJobs));
                break;
            case kRetryFor:
                if (!ParseNumber(optarg, 0, 86400, &o->check.retry_for))
                    return Usage("--retry-for takes 0 to 86400 seconds");
                break;
            case kJson: o->json = true; break;
            case 'q': o->quiet = true; break;
            case kMatchesOnly: o->matches_only = true; break;
            case kWorkDir: o->work_dir = optarg; break;
            case kFeatureTimeout:
                if (!ParseNumber(optarg, 1, 3600, &o->check.feature_timeout))
                    return Usage("--feature-timeout takes 1 to 3600 seconds");
                break;
            case kNoProgress: o->progress = false; break;
            case kFollowLinks: o->walk.follow_links = true; break;
            case kMaxFilesize:
                if (!ParseSize(optarg, &o->check.max_filesize))
                    return Usage("--max-filesize takes a size from 1 byte (suffix K, M or G)");
                break;
            case kLog: o->log = optarg; break;
            // A lone --worker never gets here, as main() takes it before parsing; beside other
            // arguments it is refused.
            case kWorker: return Usage("--worker is for the checker's own workers");
            default: return Usage(cli::OptionProblem(argv, c));
        }
    }
    // By default getopt_long() moves the plain arguments to the end, so paths between options are
    // found too, and a lone "-" is one of them.
    for (int i = optind; i < argc; ++i) o->paths.push_back(argv[i]);
    if (!o->have_site) return Usage("no site configuration (--site or --site-file)");
    if (o->paths.empty() && o->lists.empty()) return Usage("nothing to check");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A worker of -j: started by this program, never by a user.
    if (argc == 2 && std::strcmp(argv[1], "--worker") == 0) return check::WorkerMain();

    const auto started = std::chrono::steady_clock::now();
    Options o;
    o.check.retry_for = limits::kCheckerDefaultRetryForS;
    bool done = false;
    if (int rc = ParseOptions(argc, argv, &o, &done); rc != 0 || done) return rc;

    std::vector<std::string> named;
    // Shared by both loops below: standard input named as a PATH and again with --files-from is
    // read once.
    bool stdin_read = false;
    std::string error;
    for (const std::string& p : o.paths) {
        // "-" is expanded where it stands: for a.mp4 - b.mp4 the paths read from standard input
        // come between the two.
        if (p != "-") {
            named.push_back(p);
        } else if (!ReadList("-", o.nul, &stdin_read, &named, &error)) {
            std::fprintf(stderr, "ostrel-check: %s\n", error.c_str());
            return 2;
        }
    }
    for (const std::string& l : o.lists) {
        if (!ReadList(l, o.nul, &stdin_read, &named, &error)) {
            std::fprintf(stderr, "ostrel-check: %s\n", error.c_str());
            return 2;
        }
    }
    std::vector<std::string> problems;
    std::vector<std::string> files = check::ExpandPaths(named, o.walk, &problems);
    // A problem met while expanding does not stop the run; the files that were found are still
    // checked, and the list is kept for the exit code.
    for (const auto& p : problems) std::fprintf(stderr, "ostrel-check: %s\n", p.c_str());
    if (files.empty() && problems.empty()) {
        std::fprintf(stderr, named.empty() ? "ostrel-check: nothing to check: the path lists are empty\n"
                                           : "ostrel-check: nothing to check: the folders hold no files\n");
        return 2;
    }

    WorkDir work(o.work_dir);
    if (work.path().empty()) {
        std::fprintf(stderr, "ostrel-check: cannot make a work folder: %s\n", work.error().c_str());
        return 2;
    }
    o.check.work_dir = work.path();
    RunLog log;
    if (!o.log.empty() && !log.Open(o.log, &error)) {
        std::fprintf(stderr, "ostrel-check: %s\n", error.c_str());
        return 2;
    }
    // Written before the connect, so the log names the run even when the set-up fails.
    log.Header(o, files.size());

    // Declared before the session, whose destructor still calls SetAction() on it.
    check::Interrupts interrupts(true);
    // No more workers than files: -j 8 with 3 files starts 3, and with one file the check runs in
    // this process. The inner max keeps the number at 1 when the list is empty.
    const int jobs = int(std::min<size_t>(size_t(o.jobs), std::max<size_t>(files.size(), 1)));
    std::unique_ptr<check::Session> session;
    std::unique_ptr<check::Pool> pool;
    if (jobs == 1) {
        session = std::make_unique<check::Session>(o.check, &interrupts);
        if (!session->Open(&error)) {
            std::fprintf(stderr, "ostrel-check: %s\n", error.c_str());
            return 2;
        }
    } else {
        pool = std::make_unique<check::Pool>();
        check::Pool* p = pool.get();
        // Set before Start(), so a signal during the set-up is already passed on to the workers
        // that have reported ready.
        interrupts.SetAction([p] { p->InterruptAll(); });
        if (!pool->Start(platform::ExecutableDir() + "/ostrel-check", jobs, o.check, &error)) {
            // The action holds a plain pointer to the pool, so it is taken away before the pool is
            // destroyed.
            interrupts.SetAction(nullptr);
            pool.reset();
            std::fprintf(stderr, "ostrel-check: %s\n", error.c_str());
            return 2;
        }
    }

    const bool tty = isatty(2);
    const bool show_progress = o.progress && !o.quiet && files.size() > 1;
    check::Tally tally;
    bool executor_missing = false;
    // Called on the main thread in both modes, so the tally and the output need no lock.
    auto deliver = [&](const check::FileOutcome& outcome) {
        // Without an executor no file can be checked: a set-up error, said once at the end.
        if (outcome.result == OSTREL_EXECUTOR_UNAVAILABLE) {
            executor_missing = true;
            return;
        }
        const check::Kind kind = check::KindOf(outcome);
        tally.Add(kind);
        // Goes back to the first column and clears to the end of the line, so the result does not
        // land behind the progress text.
        if (show_progress && tty) std::fprintf(stderr, "\r\033[K");
        // Matches always print. Other outcomes need --matches-only to be off, and with --quiet
        // only failures are left, so --quiet with --matches-only prints matches alone.
        bool print = kind == check::Kind::kMatched || (!o.matches_only && (!o.quiet || kind == check::Kind::kFailed));
        const std::string line = o.json ? check::FormatJson(outcome) : check::FormatLine(outcome);
        // Logged before the choice of what to print takes effect, so --quiet and --matches-only do
        // not thin out the log.
        log.Line(line);
        if (print) {
            std::printf("%s\n", line.c_str());
            // Flushed line by line, so a program reading a pipe sees each result as it is ready.
            std::fflush(stdout);
        } else if (kind == check::Kind::kFailed) {
            // Reached only with --matches-only, since a failure is otherwise printed above.
            std::fprintf(stderr, "ostrel-check: %s: not checked: %d (%s)\n", outcome.path.c_str(), outcome.result,
                         check::ReturnCodeMeaning(outcome.result));
        }
        // Outcomes arrive in file order, so the number counted is also the index of the file
        // awaited next: after 3 of 10, files[3] is shown as [4/10]. With -j that file may already
        // be in work or finished.
        if (show_progress && tally.files() < files.size()) {
            const std::string& next = files[tally.files()];
            if (tty)
                std::fprintf(stderr, "\r\033[K%s",
                             check::ProgressLine(tally.files() + 1, files.size(), next, TerminalWidth()).c_str());
            else
                std::fprintf(stderr, "[%zu/%zu] %s\n", tally.files() + 1, files.size(), next.c_str());
        }
    };
    if (show_progress) {
        if (tty)
            std::fprintf(stderr, "\r\033[K%s", check::ProgressLine(1, files.size(), files[0], TerminalWidth()).c_str());
        else
            std::fprintf(stderr, "[1/%zu] %s\n", files.size(), files[0].c_str());
    }
    if (session) {
        // The executor flag and the signal are tested before each file, so the first such event
        // ends the loop.
        for (size_t i = 0; i < files.size() && !executor_missing && !check::Interrupts::Signal(); ++i)
            deliver(session->Check(files[i]));
        session.reset();
    } else {
        pool->Run(files, deliver);
        // Same order as after a failed Start(): no signal may find a pool half gone.
        interrupts.SetAction(nullptr);
        pool.reset();
    }
    if (show_progress && tty) std::fprintf(stderr, "\r\033[K");
    // Tested first, so a signal outranks failures and matches: 130 after Ctrl-C (2), 143 after
    // SIGTERM (15).
    if (int sig = check::Interrupts::Signal()) {
        std::fprintf(stderr, "ostrel-check: interrupted after %zu of %zu files\n", tally.files(), files.size());
        log.Line("# interrupted after " + std::to_string(tally.files()) + " of " + std::to_string(files.size()) +
                 " files");
        log.Close();
        return 128 + sig;
    }
    if (executor_missing) {
        std::fprintf(stderr, "ostrel-check: %s\n", check::ExecutorProblem().c_str());
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!o.quiet) std::fprintf(stderr, "ostrel-check: %s\n", check::SummaryLine(tally, seconds).c_str());
    log.Line("# " + check::SummaryLine(tally, seconds));
    // A log that is cut short gives 2 even when files matched.
    if (!log.Close()) {
        std::fprintf(stderr, "ostrel-check: --log %s could not be written whole\n", o.log.c_str());
        return 2;
    }
    // Tested before the matches: with 10 files, 2 matched and 1 failed, the code is 2, not 1. A
    // path problem counts like a failed check although the tally does not hold it.
    if (tally.failed || !problems.empty()) return 2;
    return tally.matched ? 1 : 0;
}
