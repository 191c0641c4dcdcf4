/*
 * Splits a run of checks over worker processes and puts their outcomes back in file order. Start()
 * launches the processes one by one and waits for each to report its session ready. Run() gives
 * each worker a feeder thread that takes the next index, sends the path and stores the decoded
 * outcome in that index's slot, while the calling thread delivers the slots from the front.
 * WorkerMain() is the other end of the exchange: settings in, one answer out, then a path in and
 * an outcome out until the channel ends.
 */
#include "tools/ostrel-check/check_pool.h"

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "cli/options.h"
#include "platform/message_link.h"
#include "platform/process.h"
#include "tools/ostrel-check/interrupts.h"

namespace check {

namespace {
// The one answer that means a worker's session is open; Start() takes a different text as the
// error to print.
const char kReady[] = "ready";
}  // namespace

struct Pool::Worker {
    platform::ChildProcess child;
    std::unique_ptr<platform::MessageLink> link;
};

Pool::Pool() = default;

Pool::~Pool() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing the links before the waits below lets the workers wind down side by side; each then
    // gets up to 2 s (200 waits of 10 ms) before Kill().
    for (auto& w : workers_) w->link->Close();  // a worker ends at the end of its channel
    for (auto& w : workers_) {
        for (int i = 0; i < 200 && !w->child.HasEnded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        w->child.Kill();
    }
}

bool Pool::Start(const std::string& program, int count, const CheckSettings& settings, std::string* error) {
    for (int n = 1; n <= count; ++n) {
        auto w = std::make_unique<Worker>();
        std::unique_ptr<platform::MessageLink> theirs;
        if (!platform::MessageLink::Pair(&w->link, &theirs)) {
            *error = "cannot make a worker channel";
            return false;
        }
        if (!w->child.Start(program, {program, "--worker"}, theirs->fd())) {
            *error = "cannot start the worker " + program;
            return false;
        }
        // The parent gives up its copy of the worker's end, which it would otherwise hold open
        // itself after the worker has gone.
        theirs.reset();
        CheckSettings mine = settings;
        mine.work_dir = settings.work_dir + "/w" + std::to_string(n);
        std::error_code ec;
        std::filesystem::create_directories(mine.work_dir, ec);
        std::string answer;
        if (!w->link->Send(EncodeSettings(mine)) || !w->link->Receive(&answer)) {
            *error = "the worker " + program + " did not start";
            return false;
        }
        if (answer != kReady) {
            *error = answer;  // the worker's set-up error, as the program itself would say it
            return false;
        }
        // Locked because InterruptAll() may walk the vector from the watcher thread while it grows
        // here.
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.push_back(std::move(w));
    }
    return true;
}

void Pool::InterruptAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& w : workers_) w->child.Interrupt();
}

void Pool::Run(const std::vector<std::string>& files, const std::function<void(const FileOutcome&)>& deliver) {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::unique_ptr<FileOutcome>> done(files.size());
    size_t next = 0, running = workers_.size();
    std::vector<std::thread> feeders;
    for (auto& wp : workers_) {
        platform::MessageLink* link = wp->link.get();
        feeders.emplace_back([&, link] {
            for (;;) {
                size_t i;
                {
                    std::lock_guard<std::mutex> lock(m);
                    if (next >= files.size() || Interrupts::Signal()) break;
                    i = next++;
                }
                auto o = std::make_unique<FileOutcome>();
                std::string answer;
                // The path echoed in the outcome must match the one sent, so an answer to another
                // request is not stored under this index.
                bool ok = link->Send(files[i]) && link->Receive(&answer) && DecodeOutcome(answer, o.get()) &&
                          o->path == files[i];
                if (!ok) {
                    *o = FileOutcome();
                    o->path = files[i];
                    o->result = kWorkerEnded;
                }
                std::lock_guard<std::mutex> lock(m);
                done[i] = std::move(o);
                changed.notify_all();
                if (!ok) break;  // this worker is gone; the others go on
            }
            std::lock_guard<std::mutex> lock(m);
            --running;
            changed.notify_all();
        });
    }
    for (size_t i = 0; i < files.size(); ++i) {
        std::unique_lock<std::mutex> lock(m);
        // Indexes are handed out in rising order and a feeder fills its slot before it counts
        // itself out, so once running is 0 an empty slot was never handed out, nor were those
        // after it.
        changed.wait(lock, [&] { return done[i] || running == 0; });
        if (!done[i]) {
            // Every worker ended: a file never handed out is still not lost silently, unless a
            // signal stopped the run.
            if (Interrupts::Signal()) break;
            done[i] = std::make_unique<FileOutcome>();
            done[i]->path = files[i];
            done[i]->result = kWorkerEnded;
        }
        std::unique_ptr<FileOutcome> o = std::move(done[i]);
        // Unlocked first, so that slow output in deliver does not hold up the feeders.
        lock.unlock();
        deliver(*o);
    }
    for (auto& t : feeders) t.join();
}

int WorkerMain() {
    platform::MessageLink link(platform::ChildProcess::kChannelFd);
    std::string message;
    CheckSettings settings;
    if (!link.Receive(&message) || !DecodeSettings(message, &settings)) {
        return cli::Refuse("ostrel-check", "--worker is for the checker's own workers", 2);
    }
    Interrupts interrupts(false);
    Session session(settings, &interrupts);
    std::string error;
    if (!session.Open(&error)) {
        link.Send(error);
        return 2;
    }
    if (!link.Send(kReady)) return 2;
    while (!Interrupts::Signal() && link.Receive(&message)) {
        if (!link.Send(EncodeOutcome(session.Check(message)))) break;
    }
    // 128 plus the signal's number, as in the main program: 130 after SIGINT (2), 143 after
    // SIGTERM (15).
    return Interrupts::Signal() ? 128 + Interrupts::Signal() : 0;
}

}  // namespace check
