// ostrel-guard: keeps what Transmission and qBittorrent share screened, through the library's
// checks in worker processes of its own.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "platform/limits.h"
#include "platform/runtime_dir.h"
#include "tools/ostrel-check/check_messages.h"
#include "tools/ostrel-check/check_pool.h"
#include "tools/ostrel-check/interrupts.h"
#include "tools/ostrel-guard/guard.h"
#include "tools/ostrel-guard/guard_settings.h"
#include "tools/ostrel-guard/guard_state.h"

namespace {

const char kProgram[] = "ostrel-guard";

const char kUsage[] =
    "usage: ostrel-guard [run] [options]     screen what the clients share, until SIGINT/SIGTERM\n"
    "       ostrel-guard once [options]      screen what is there now, then exit\n"
    "       ostrel-guard status [options]    print what the state file says of every torrent\n"
    "\n"
    "Rule: nothing of a file that is not screened, or matched, is uploaded. A torrent is held (its\n"
    "upload limit at the least the client allows) until it is complete and every file passed; a\n"
    "matched torrent is stopped and tagged, and stopped again whenever it runs; a check that gives no\n"
    "verdict keeps the torrent held and is tried again with back-off.\n"
    "\n"
    "  -c, --config FILE  settings (default /etc/ostrel/ostrel-guard.conf): key=value lines, see\n"
    "                     ostrel-guard(1); keep the file private, it holds the clients' passwords\n"
    "  --state FILE       the state file (overrides the setting state)\n"
    "  -j, --jobs N       files screened at once, each in a worker process (overrides jobs; 1 to 64)\n"
    "  --poll-ms MS       time between two looks at the clients (overrides poll_ms)\n"
    "  --json             status: one JSON object per torrent and line\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "Exit code: run: 0 after SIGINT or SIGTERM, 2 for a settings or set-up error. once: 0 when every\n"
    "torrent is allowed or held while it downloads, 1 when a torrent matched, 2 when a client could\n"
    "not be asked or a torrent could not be screened (2 wins). status: 0, or 2 without a state file.\n";

// Values from 256 up lie above all character codes, so a long-only option can't be mistaken for a
// short option's letter.
enum LongOnly { kStateOpt = 256, kPollMs, kJson, kWorker };

const option kOptions[] = {
    {"config", required_argument, nullptr, 'c'},
    {"state", required_argument, nullptr, kStateOpt},
    {"jobs", required_argument, nullptr, 'j'},
    {"poll-ms", required_argument, nullptr, kPollMs},
    {"json", no_argument, nullptr, kJson},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"worker", no_argument, nullptr, kWorker},
    {nullptr, 0, nullptr, 0},
};

int Usage(const std::string& problem) { return cli::Refuse(kProgram, problem, 2); }

void Say(const std::string& line) { std::fprintf(stderr, "ostrel-guard: %s\n", line.c_str()); }

// The library's checks in -j worker processes (this program started again with --worker), kept
// connected between looks; started again when they could not start or one ended.
class PoolChecker : public guard::FileChecker {
public:
    // Copies what the two pools have in common; Check adds the direction and the work folder when
    // it starts one.
    PoolChecker(const guard::GuardSettings& s, int jobs) : jobs_(jobs) {
        settings_.site = s.site;
        settings_.archives = true;
        settings_.work_dir = s.work_dir;
        settings_.feature_timeout = s.feature_timeout;
        settings_.retry_for = 0;  // the guard backs off itself, torrent by torrent
    }

    // Starts the pool for this direction if there is none, then runs the paths through it. False
    // means that no pool could be started, with the reason's number in *code; true means the pool
    // ran, and each file's own result, even that of a worker that ended, is in *out.
    bool Check(const std::vector<std::string>& paths, bool download, std::vector<check::FileOutcome>* out, int* code,
               std::string* error) override {
        // The direction is part of the settings a pool starts with, so uploads and downloads each
        // need their own. This is a reference: assigning or resetting it below changes pools_
        // itself.
        std::unique_ptr<check::Pool>& pool = pools_[download ? 1 : 0];
        if (!pool) {
            // Built aside and stored after Start succeeds, so a failed start leaves the slot null
            // and the next Check tries again.
            auto fresh = std::make_unique<check::Pool>();
            check::CheckSettings mine = settings_;
            mine.download = download;
            // Each pool gets its own folder: a base of /srv/work gives /srv/work/upload and
            // /srv/work/download.
            mine.work_dir = settings_.work_dir + (download ? "/download" : "/upload");
            std::error_code ec;
            std::filesystem::create_directories(mine.work_dir, ec);
            std::string why;
            if (!fresh->Start(platform::ExecutableDir() + "/ostrel-guard", jobs_, mine, &why)) {
                *code = CodeOf(why);
                // Reported when the reason differs from the last one, so an outage that lasts over
                // many looks gives one line. *code is set each time, but *error stays as it was
                // for a repeat.
                if (why != last_error_) *error = "cannot screen: " + why;
                last_error_ = why;
                return false;
            }
            // An empty last_error_ means that no start failed before, so the first good start says
            // nothing. Both pools share the field, and whichever starts first clears it.
            if (!last_error_.empty()) Say("the matching servers answer again");
            last_error_.clear();
            // The lock covers just the hand-over; held across Start, it would make Interrupt wait
            // for the start to finish.
            std::lock_guard<std::mutex> lock(mutex_);
            pool = std::move(fresh);
        }
        out->clear();
        bool ended = false;
        pool->Run(paths, [&](const check::FileOutcome& o) {
            ended |= o.result == check::kWorkerEnded;
            out->push_back(o);
        });
        // The pool is dropped after Run has returned, since it must not be destroyed from inside
        // its own callback. The next Check in this direction starts a new one; the other pool is
        // kept.
        if (ended) {
            std::lock_guard<std::mutex> lock(mutex_);
            pool.reset();
        }
        return true;
    }

    // From the signal watcher's thread.
    void Interrupt() {
        // Check doesn't hold this lock while Run is working, so an interrupt gets through to
        // running checks; the lock keeps a pool from being reset during the loop.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& p : pools_)
            if (p) p->InterruptAll();
    }

private:
    // "cannot connect to the servers: -202 (...)" from a worker: its code; else a worker that did
    // not start.
    static int CodeOf(const std::string& why) {
        // atoi stops at the first character that is not part of the number, so "-202 (...)" after
        // the lead gives -202.
        const std::string lead = "cannot connect to the servers: ";
        if (why.rfind(lead, 0) == 0) return std::atoi(why.c_str() + lead.size());
        return check::kWorkerEnded;
    }

    check::CheckSettings settings_;
    int jobs_;
    std::mutex mutex_;                       // the pools against an interrupt while one is replaced
    std::unique_ptr<check::Pool> pools_[2];  // upload checks, download checks
    std::string last_error_;
};

// Opens the state file read-only, so asking for the status creates nothing and can go on beside a
// running guard.
int Status(const std::string& state_path, bool json) {
    std::string error;
    auto state = guard::State::Open(state_path, true, &error);
    if (!state) {
        Say(error);
        return 2;
    }
    for (const guard::TorrentRecord& r : state->Torrents()) {
        // The fourth column: a matched torrent shows its content, a failed one with code -202
        // shows "-202", and the other states show "-".
        std::string detail = r.state == guard::TorrentState::kMatched  ? r.content
                             : r.state == guard::TorrentState::kFailed ? std::to_string(r.code)
                                                                       : "-";
        if (json) {
            nlohmann::json o = {{"client", r.client},
                                {"hash", r.hash},
                                {"name", r.name},
                                {"state", guard::StateName(r.state)},
                                {"held", r.held}};
            if (r.state == guard::TorrentState::kMatched) o["content"] = r.content;
            if (r.state == guard::TorrentState::kFailed) {
                o["code"] = r.code;
                o["meaning"] = check::ReturnCodeMeaning(r.code);
                o["tries"] = r.tries;
            }
            // Torrent names may hold bytes that are not UTF-8, on which dump would throw by
            // default; replace puts a substitute character there. The indent of -1 keeps each
            // object on one line.
            std::printf("%s\n", o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            // The name comes last, so a tab inside it doesn't shift the other columns.
            std::printf("%s\t%s\t%s\t%s\t%s\n", r.client.c_str(), r.hash.c_str(), guard::StateName(r.state),
                        detail.c_str(), r.name.c_str());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before any option is read. With further arguments beside it, --worker reaches the
    // option loop and is refused there.
    if (argc == 2 && std::strcmp(argv[1], "--worker") == 0) return check::WorkerMain();

    std::string command = "run";
    int first = 1;
    // A first argument without a dash is the command: "once -j 4" starts the options at index 2,
    // while a plain "-j 4" means run and starts them at 1.
    if (argc > 1 && argv[1][0] != '-') {
        command = argv[1];
        if (command != "run" && command != "once" && command != "status") return Usage("unknown command " + command);
        first = 2;
    }
    std::string config = "/etc/ostrel/ostrel-guard.conf", state_path;
    // Zero stands for "not given"; it can't be a real value, as the accepted ranges start at 1 and
    // 10.
    int jobs = 0, poll_ms = 0;
    bool json = false;
    // getopt prints nothing itself, so problems are worded by Usage. The leading colon in the
    // option string makes a missing argument come back as ':' instead of '?'.
    opterr = 0;
    optind = first;
    int c;
    while ((c = getopt_long(argc, argv, ":hVc:j:", kOptions, nullptr)) != -1) {
        if (cli::AnswerHelpOrVersion(c, kUsage, kProgram)) return 0;
        long long n;
        switch (c) {
            case 'c': config = optarg; break;
            case kStateOpt: state_path = optarg; break;
            case 'j':
                if (!cli::ParseWhole(optarg, 1, limits::kCheckerMaxJobs, &n))
                    return Usage("--jobs takes 1 to " + std::to_string(limits::kCheckerMaxJobs));
                jobs = int(n);
                break;
            case kPollMs:
                if (!cli::ParseWhole(optarg, 10, 3600000, &n)) return Usage("--poll-ms takes 10 to 3600000");
                poll_ms = int(n);
                break;
            case kJson: json = true; break;
            case kWorker: return Usage("--worker is for the guard's own workers");
            default: return Usage(cli::OptionProblem(argv, c));
        }
    }
    if (optind < argc) return Usage(std::string("unexpected argument ") + argv[optind]);
    if (json && command != "status") return Usage("--json is for status");

    guard::GuardSettings settings;
    std::string error, warning;
    // A failure here is kept, not acted on yet: status can do without the settings, the other
    // commands can't.
    const bool have_settings = guard::ReadSettings(config, &settings, &error, &warning);
    if (command == "status") {
        // status needs only the state file: named, from the settings, or the default.
        if (state_path.empty())
            state_path = have_settings && !settings.state.empty() ? settings.state : guard::DefaultStatePath();
        return Status(state_path, json);
    }
    if (!have_settings) {
        Say(error);
        return 2;
    }
    if (!warning.empty()) Say(warning);
    // The command line wins over the settings, and the settings over the default. This has to be
    // settled before the work folder is derived from the state file's place.
    if (!state_path.empty()) settings.state = state_path;
    if (settings.state.empty()) settings.state = guard::DefaultStatePath();
    if (jobs) settings.jobs = jobs;
    if (poll_ms) settings.poll_ms = poll_ms;
    // /srv/guard/state.db gives the work folder /srv/guard/work; a bare state.db has no parent
    // path and gives ./work.
    const std::filesystem::path state_dir = std::filesystem::path(settings.state).parent_path();
    if (settings.work_dir.empty())
        settings.work_dir = (state_dir.empty() ? std::string(".") : state_dir.string()) + "/work";
    // The errors put in ec are not looked at: the directory test below decides for the work
    // folder, and State::Open for the state file's folder.
    std::error_code ec;
    if (!state_dir.empty()) std::filesystem::create_directories(state_dir, ec);
    std::filesystem::create_directories(settings.work_dir, ec);
    if (!std::filesystem::is_directory(settings.work_dir)) {
        Say("cannot make the work folder " + settings.work_dir);
        return 2;
    }
    auto state = guard::State::Open(settings.state, false, &error);
    if (!state) {
        Say(error);
        return 2;
    }

    check::Interrupts interrupts(true);
    PoolChecker checker(settings, settings.jobs);
    interrupts.SetAction([&checker] { checker.Interrupt(); });
    // The guard borrows the state and the checker by pointer, so both are declared before it and
    // outlive it.
    guard::Guard g(settings, state.get(), &checker, Say);
    int rc = 0;
    for (;;) {
        const guard::PassResult r = g.Pass();
        if (check::Interrupts::Signal()) break;
        if (command == "once") {
            // For one failed and one matched torrent this gives 2, as the first test wins. A run
            // that ends by a signal keeps rc at 0.
            rc = r.unreachable || r.failed ? 2 : r.matched ? 1 : 0;
            break;
        }
        check::Interrupts::Sleep(settings.poll_ms);
        // Asked again after the wait, so a signal that came during it doesn't start another pass.
        if (check::Interrupts::Signal()) break;
    }
    // The action refers to checker, which is destroyed before interrupts because it was declared
    // later; it has to be taken away first.
    interrupts.SetAction(nullptr);
    return rc;
}
