// ostrel-refserver: the reference matching server (both roles) and its registration commands.
#include <getopt.h>
#include <log4cplus/loggingmacros.h>
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/options.h"
#include "tools/ostrel-refserver/config.h"
#include "tools/ostrel-refserver/enroll.h"
#include "tools/ostrel-refserver/index.h"
#include "tools/ostrel-refserver/ingest.h"
#include "tools/ostrel-refserver/log.h"
#include "tools/ostrel-refserver/probe.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/request_handler.h"
#include "tools/ostrel-refserver/server.h"
#include "tools/ostrel-refserver/store_open.h"

namespace {

using refserver::Settings;

// The defaults and limits in this text are plain words, not taken from the code, so a change to an
// option, its default or the commands that take it has to be repeated here.
const char kUsage[] =
    "usage: ostrel-refserver [serve] [options]          serve both roles until SIGINT/SIGTERM\n"
    "       ostrel-refserver register [options] FILE...  fingerprint and register media files\n"
    "       ostrel-refserver list [options]              print the registered content\n"
    "       ostrel-refserver match [options] FILE...     fingerprint files as a client would and\n"
    "                                                    print the best candidates (no server needed)\n"
    "\n"
    "common options:\n"
    "  --config FILE        key=value settings: the options below without their dashes, '-' as '_'\n"
    "                       (bind, video_port, db, handshake_key, store, postgresql, ...)\n"
    "  --db PATH            registry database (default refserver.db)\n"
    "  --store KIND         where windows and their index live: sqlite (the registry file, default)\n"
    "                       or postgresql\n"
    "  --postgresql CONN    libpq connection string of the postgresql store (passwords belong in\n"
    "                       the password file)\n"
    "serve options:\n"
    "  --bind ADDR          IPv4 address to listen on (default 127.0.0.1)\n"
    "  --video-port N       port of the video role (default 7001; 0 = any free port)\n"
    "  --audio-port N       port of the audio role, codes + 10000 (default 7002; 0 = any)\n"
    "  --handshake-key HEX  the 8-byte handshake constant as 16 hex digits; prefer the config\n"
    "                       file, flags are visible to other users. serve refuses to start\n"
    "                       without one unless told:\n"
    "  --allow-zero-handshake-key  use the library's default of eight zero bytes\n"
    "  --metrics-port N     serve Prometheus text metrics on 127.0.0.1:N/metrics (0 = any free\n"
    "                       port; default none)\n"
    "  --key-file FILE      per-site constants, lines SITE=HEX (or SITE=off), mode 0600; read at\n"
    "                       start and on SIGHUP. Sites it does not list use handshake_key, or are\n"
    "                       refused when there is none\n"
    "  --max-connections N  authenticated connections served at once (default 10000)\n"
    "  --max-connections-per-site N  authenticated ones of one site (default 1024)\n"
    "  --max-handshaking N  connections not through the handshake yet (default 2000)\n"
    "  --max-connections-per-peer N  of those, from one address (default 128); over a limit a\n"
    "                       client hears \"server busy\" (library code -206)\n"
    "  --handshake-wait-s S drop a client that has not answered the greeting by then (default 10)\n"
    "  --idle-wait-s S      drop a connection without a request for that long (default 120)\n"
    "  --tls-cert FILE      serve inside TLS with this certificate (chain), PEM\n"
    "  --tls-key FILE       and this private key, PEM; clients then need tls=1 and tls_ca in\n"
    "                       their site settings\n"
    "  --threads N          threads answering requests, each with its own connections to the\n"
    "                       registry (default twice the processors, at most 64; 0 = the loop)\n"
    "  --ready-file FILE    once listening, write \"VIDEO_PORT AUDIO_PORT\" to FILE\n"
    "  -q, --quiet          log only errors (a back-end outage, a key file that cannot be reloaded)\n"
    "register options:\n"
    "  --id N               content id (default: next free; reuse an id to add another file of it)\n"
    "  --set N              set number answered with the id (default 1)\n"
    "  --audio-id TEXT      id the audio role answers (default: the content id)\n"
    "  --title TEXT         title (default: the file name)\n"
    "  --pass               known and allowed: its exact files pass (hash codes 220/10220)\n"
    "  --stride S           seconds between fingerprinted windows (default 1)\n"
    "  --workers N          jobs run at once (default 4)\n"
    "  --from-list FILE     also register the files of FILE ('-': standard input), one a line:\n"
    "                       path, then optionally content id and set, tab-separated; a file\n"
    "                       registered already is skipped, one that fails is reported and\n"
    "                       skipped; a progress line on a terminal, a summary at the end\n"
    "  --per-window         extract every video window by a job of its own, not from one\n"
    "                       decode of the file (the reference; slower)\n"
    "  --no-variants        enrol only the video as it is, not also its mirrored and gray\n"
    "                       renderings (which find copies made with hflip or hue=s=0)\n"
    "match options:\n"
    "  --exhaustive         compare with every registered window instead of the index's candidates\n"
    "other options:\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n"
    "Options are taken with a space or '=' (--db=reg.db); an option of another command is refused.\n"
    "Logs one line per connection event and request on standard error; what strangers cause\n"
    "(refused handshakes, bad requests, refusals over a limit) once per kind every 10 s with a count.\n"
    "\n"
    "Exit code: 0 on success (serve: after SIGINT or SIGTERM); 1 when serving failed, a file could\n"
    "not be registered or matched, or the registry is missing; 2 for a usage or settings error.\n";

// Signal handlers receive nothing but the signal number, so this is how they reach the server.
// Serve sets it before installing them and clears it once Run has returned.
refserver::Server* g_server = nullptr;

void OnSignal(int) {
    if (g_server) g_server->Stop();
}

void OnHangUp(int) {
    if (g_server) g_server->Reload();
}

// Returns 2 for settings that cannot work, found before the registry is opened, and 1 for what
// fails afterwards. The order matters: the index is brought up to date, the ports are opened, the
// ready file is written, the handlers are installed, and only then is systemd told.
int Serve(Settings& s, const std::string& ready_file, bool quiet) {
    refserver::SetupLogging(quiet);
    // Starting without a constant has to be asked for: one of a handshake key, a key file or
    // explicit leave to use zero bytes must be there.
    if (!s.key_set && !s.allow_zero_key && s.server.key_file.empty()) {
        std::fprintf(stderr,
                     "ostrel-refserver: no handshake constant (handshake_key or key_file); --allow-zero-handshake-key "
                     "serves with eight zero bytes, which every client knows\n");
        return 2;
    }
    // A trial read: the ring is dropped at the end of the block and the server is given only the
    // path. A bad key file thus ends the start with a settings error before any port is opened.
    if (!s.server.key_file.empty()) {
        refserver::KeyRing ring;
        std::string error;
        if (!ring.LoadFile(s.server.key_file, &error)) {
            std::fprintf(stderr, "ostrel-refserver: %s\n", error.c_str());
            return 2;
        }
    }
    // With a key file alone, only its sites get in.
    s.server.key_is_default = s.key_set || s.allow_zero_key;
    if (!s.key_set && s.allow_zero_key)
        LOG4CPLUS_WARN(refserver::Log(), "no handshake constant set: using eight zero bytes");
    try {
        const std::unique_ptr<refserver::Registry> registry = refserver::OpenRegistry(s.store, s.db, s.postgresql);
        auto store = refserver::OpenStore(s.store, s.db, s.postgresql);
        {
            // Done before listening, so that files registered while the store was unreachable can
            // be found from the first request on.
            size_t added = refserver::SyncIndex(*registry, *store);
            if (added) LOG4CPLUS_INFO(refserver::Log(), "indexed " << added << " registered file(s)");
        }
        // Every worker answers through connections of its own: no lock between them.
        refserver::StoreHealth health([](const std::string& line) { LOG4CPLUS_ERROR(refserver::Log(), line); });
        // Builds one handler with a registry and store connection of its own at each call.
        // Settings and health are captured by reference; both are declared before the server and
        // so outlive it. The health object is common to the handlers, and its lines go out at
        // ERROR, which the quiet mode keeps.
        auto factory = [&s, &health]() -> refserver::HandleFn {
            std::shared_ptr<refserver::Registry> reg = refserver::OpenRegistry(s.store, s.db, s.postgresql);
            std::shared_ptr<refserver::WindowStore> st = refserver::OpenStore(s.store, s.db, s.postgresql);
            auto h = std::make_shared<refserver::RequestHandler>(*reg, st.get(), &health);
            // The handler holds only a reference to the registry and a raw pointer to the store,
            // so the returned function keeps shared ownership of all three. Shared pointers also
            // let the function be copied.
            return [reg, st, h](refserver::Role role, const std::string& peer, const refserver::RequestHeader& header,
                                const uint8_t* p, size_t n) { return h->Handle(role, peer, header, p, n); };
        };
        // Declared last among these objects and therefore destroyed first, while the registry,
        // store and factory it was given still exist.
        refserver::Server server(s.server, *registry, store.get(), factory);
        server.Listen();
        if (!ready_file.empty()) {
            // Writing beside the target and renaming means a waiting reader sees either no new
            // file or the complete one, not half a line. The temporary file sits in the same
            // directory, since a rename cannot cross file systems.
            std::string tmp = ready_file + ".tmp";
            bool written;
            {
                std::ofstream out(tmp);
                out << server.VideoPort() << " " << server.AudioPort() << "\n";
                // Closed by hand because buffered output may fail only when it is flushed; the
                // stream state read afterwards then includes that failure.
                out.close();
                written = bool(out);
            }
            // Whoever waits for the file would wait forever: better not to serve at all.
            if (!written || std::rename(tmp.c_str(), ready_file.c_str()) != 0) {
                std::remove(tmp.c_str());
                throw std::runtime_error("cannot write the ready file " + ready_file);
            }
        }
        g_server = &server;
        // Cleared to zero, so SA_RESTART is not set and an interrupted system call returns with
        // EINTR instead of starting over. The same structure serves all three signals, with only
        // the handler exchanged for SIGHUP.
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sa.sa_handler = OnHangUp;
        sigaction(SIGHUP, &sa, nullptr);
        // Writing to a connection the client has closed would otherwise end the process; ignored,
        // it becomes an ordinary EPIPE error of that write.
        signal(SIGPIPE, SIG_IGN);
        // After the ready file and the handlers, so whoever systemd starts next finds the ports
        // open and a reload never ends the server.
        sd_notifyf(0, "READY=1\nSTATUS=serving video on %d, audio on %d", server.VideoPort(), server.AudioPort());
        // Holds this thread until the server is stopped, so what follows is the shutdown.
        server.Run();
        sd_notify(0, "STOPPING=1");
        g_server = nullptr;
    } catch (const std::exception& e) {
        // Failures to open the registry or store, to listen or to write the ready file end up
        // here. They go to the log, which is set up at the top of the function.
        LOG4CPLUS_ERROR(refserver::Log(), e.what());
        return 1;
    }
    return 0;
}

// Takes the files named on the command line first, then those of the list, and brings the index up
// to date once for all of them. A file that fails is counted and the rest go on; the exit code is
// 1 if any failed.
int Register(Settings& s, const refserver::EnrollOptions& opt, const std::vector<std::string>& files,
             const std::string& from_list) {
    std::vector<refserver::IngestEntry> listed;
    // The whole list is read before the registry is opened, so a mistake on its last line costs no
    // half-finished registration.
    if (!from_list.empty()) {
        std::string error;
        std::ifstream file;
        if (from_list != "-") {
            file.open(from_list);
            if (!file) {
                std::fprintf(stderr, "ostrel-refserver: cannot read the list %s\n", from_list.c_str());
                return 2;
            }
        }
        // Both streams are used through their common base, so no copy is made. For standard input
        // the file stream above simply stays unopened.
        if (!refserver::ReadIngestList(from_list == "-" ? std::cin : file, &listed, &error)) {
            std::fprintf(stderr, "ostrel-refserver: %s: %s\n", from_list.c_str(), error.c_str());
            return 2;
        }
    }
    // Tests the name of the list, not its content: a list with nothing but comments is accepted
    // and registers nothing.
    if (files.empty() && from_list.empty()) {
        std::fprintf(stderr, "ostrel-refserver: register needs at least one file\n");
        return 2;
    }
    try {
        const std::unique_ptr<refserver::Registry> registry = refserver::OpenRegistry(s.store, s.db, s.postgresql);
        refserver::JobFingerprintSource source;
        int failed = 0;
        for (const std::string& f : files) {
            refserver::EnrollResult r;
            std::string error;
            // The progress line rewrites itself with carriage returns, which would only clutter a
            // redirected error stream.
            bool tty = isatty(2);
            auto progress = [&](int done, int total) {
                if (tty) std::fprintf(stderr, "\r%s: %d/%d windows", f.c_str(), done, total);
            };
            // The same options go to each file, so an id given on the command line makes all of
            // them files of one content.
            bool ok = refserver::Enroll(*registry, source, f, opt, &r, &error, progress);
            // Moves off the progress line before the error or description is written.
            if (tty) std::fprintf(stderr, "\n");
            if (!ok) {
                std::fprintf(stderr, "ostrel-refserver: %s: %s\n", f.c_str(), error.c_str());
                ++failed;
                continue;
            }
            std::fputs(refserver::DescribeEnrollment(f, opt.set, r).c_str(), stdout);
        }
        if (!from_list.empty()) {
            // Uses the same options and fingerprint source; ids and sets in the list take
            // precedence over the options for their own line.
            refserver::IngestSummary sum = refserver::Ingest(*registry, source, listed, opt, isatty(2), stdout, stderr);
            std::fputs(refserver::DescribeIngest(sum).c_str(), stdout);
            failed += sum.failed;
        }
        // Running servers find the new files through the index at once; a file left out here (the
        // store was down) is indexed when the next server starts or the next registration runs.
        try {
            // Runs even if some files failed, as the others still need indexing. It has a try
            // block of its own so that a store failure is not reported as a failed registration.
            auto store = refserver::OpenStore(s.store, s.db, s.postgresql);
            refserver::SyncIndex(*registry, *store);
        } catch (const std::exception& e) {
            std::fprintf(stderr,
                         "ostrel-refserver: registered, but not indexed yet (%s); the next register or serve "
                         "indexes it\n",
                         e.what());
            return 1;
        }
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel-refserver: %s\n", e.what());
        return 1;
    }
}

// Reading commands never make a registry: a mistyped path would list nothing and leave a new file.
// A PostgreSQL registry has no file; it is made by the first registration like the SQLite one.
bool RegistryExists(const Settings& s) {
    // Answers yes without asking the database, so an unreachable one shows up as an error when it
    // is opened.
    if (s.store == "postgresql") return true;
    struct stat st;
    // Only existence is checked; a file that is no registry is left for the opening to refuse.
    if (stat(s.db.c_str(), &st) == 0) return true;
    std::fprintf(stderr, "ostrel-refserver: no registry %s (register files first, or name it with --db)\n",
                 s.db.c_str());
    return false;
}

// Prints a row for each entry of the registry's list, with video and audio window counts; content
// with several files can therefore show its id more than once.
int List(Settings& s) {
    if (!RegistryExists(s)) return 1;
    try {
        const std::unique_ptr<refserver::Registry> registry = refserver::OpenRegistry(s.store, s.db, s.postgresql);
        std::printf("%-6s %-4s %-10s %-5s %-8s %-8s %s\n", "id", "set", "audio_id", "pass", "v.win", "a.win", "file");
        // The column widths are the same as in the heading above and have to change together. Ids
        // and counts are cast to long long because the type behind int64_t differs between
        // platforms, while the format does not.
        for (const auto& l : registry->List())
            std::printf("%-6lld %-4d %-10s %-5s %-8lld %-8lld %s (%llu bytes)\n", static_cast<long long>(l.content.id),
                        l.content.set, l.content.audio_id.c_str(), l.content.passes ? "yes" : "no",
                        static_cast<long long>(l.video_windows), static_cast<long long>(l.audio_windows),
                        l.file_name.c_str(), static_cast<unsigned long long>(l.identity.size));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel-refserver: %s\n", e.what());
        return 1;
    }
    return 0;
}

// One line per file: decision, best video and audio candidates with their bit error rates.
int Match(Settings& s, const std::vector<std::string>& files, bool exhaustive) {
    if (files.empty()) {
        std::fprintf(stderr, "ostrel-refserver: match needs at least one file\n");
        return 2;
    }
    if (!RegistryExists(s)) return 1;
    int failed = 0;
    try {
        const std::unique_ptr<refserver::Registry> registry = refserver::OpenRegistry(s.store, s.db, s.postgresql);
        refserver::JobFingerprintSource source;
        std::unique_ptr<refserver::WindowStore> store;
        // The store stays null in exhaustive mode, and that is what the choice below goes by.
        // Otherwise the index is completed first, so this command can write to the store although
        // it only answers questions.
        if (!exhaustive) {
            store = refserver::OpenStore(s.store, s.db, s.postgresql);
            refserver::SyncIndex(*registry, *store);
        }
        for (const std::string& f : files) {
            struct stat st;
            // Directories and devices are turned away here, before a fingerprint job is started on
            // them.
            if (stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                std::fprintf(stderr, "ostrel-refserver: %s: not a readable file\n", f.c_str());
                ++failed;
                continue;
            }
            refserver::Probe p = refserver::ProbeFile(source, f);
            // A file without a duration counts as failed, which keeps it apart from a media file
            // that was compared and found nothing.
            if (p.duration <= 0) {
                std::fprintf(stderr, "ostrel-refserver: %s: no media duration (not a media file?)\n", f.c_str());
                ++failed;
                continue;
            }
            // Both branches give the same kind of decision. The indexed one compares only voted
            // candidates, the other reads all registered windows afresh for each file, which is
            // slow but shows whether the index missed something.
            refserver::Decision d =
                store ? refserver::DecideIndexed(*store, p.video, p.audio,
                                                 [&](int64_t id) {
                                                     // An id the registry does not know is refused like
                                                     // content registered as passing, so a stale index
                                                     // entry cannot produce a match.
                                                     auto c = registry->FindContent(id);
                                                     return c && !c->passes;
                                                 })
                      : refserver::Decide(p.video, p.audio, registry->VideoWindows(), registry->AudioWindows());
            std::string variant;
            // Applied to both branches, so the printed decision obeys the limits on mirrored and
            // gray renderings either way.
            d = refserver::HoldVariants(*registry, d, &variant);
            // Content 12, a window starting at 30 and offset -3 print as 12@30-3; the sign is
            // written for positive offsets too, which keeps the two numbers apart.
            auto show = [](const refserver::Candidate& c) {
                if (!c.found) return std::string("-");
                char buf[96];
                std::snprintf(buf, sizeof buf, "%lld@%d%+d ber=%.3f live=%.3f/%d", static_cast<long long>(c.content_id),
                              c.start, c.alignment.offset, c.alignment.ber, c.alignment.live_ber,
                              c.alignment.live_bits);
                // The text is copied out before the optional parts are added, because they are
                // formatted in the same buffer.
                std::string out(buf);
                if (c.alignment.span) {  // sound: live pairs compared of the pairs overlapping, and the
                                         // threshold that many words are held to
                    std::snprintf(buf, sizeof buf, " words=%zu/%zu thr=%.3f", c.alignment.evidence, c.alignment.span,
                                  refserver::AudioThreshold(c.alignment.evidence));
                    out += buf;
                }
                // A sound aligned at another tempo says so, in per cent.
                if (c.alignment.tempo != 0.0) {
                    std::snprintf(buf, sizeof buf, " tempo=%+.1f%%", 100.0 * c.alignment.tempo);
                    out += buf;
                }
                return out;
            };
            // The fields are separated by tabs for scripts. Without a match the id is 0, though
            // the best candidates are still shown to tell how close they came. The numbers in
            // parentheses count the windows taken from the file, not candidates.
            std::printf("%s\t%s\t%lld\tvideo %s (%zu)\taudio %s (%zu)\n", f.c_str(), d.matched ? "match" : "none",
                        static_cast<long long>(d.matched ? d.content_id : 0), show(d.video).c_str(), p.video.size(),
                        show(d.audio).c_str(), p.audio.size());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel-refserver: %s\n", e.what());
        return 1;
    }
    // Only files that could not be examined count as failures; a file that matches nothing still
    // gives 0.
    return failed ? 1 : 0;
}

// Which subcommands take an option: a bit per command.
enum Command { kServe = 1, kRegister = 2, kList = 4, kMatch = 8, kAll = 15 };

// Starts at 256, above any character, so a long option cannot be mistaken for a short one such as
// 'q', and main can recognise long ones by comparing with kConfig. A new option needs a value
// here, a row in both tables below and a case in main.
enum OptionId {
    kConfig = 256,
    kDb,
    kBind,
    kVideoPort,
    kAudioPort,
    kHandshakeKey,
    kReadyFile,
    kId,
    kSet,
    kAudioId,
    kTitle,
    kPass,
    kStride,
    kWorkers,
    kStore,
    kPostgresql,
    kMaxConnections,
    kMaxConnectionsPerPeer,
    kMaxConnectionsPerSite,
    kMaxHandshaking,
    kKeyFile,
    kMetricsPort,
    kThreads,
    kTlsCert,
    kTlsKey,
    kHandshakeWait,
    kIdleWait,
    kAllowZeroKey,
    kExhaustive,
    kFromList,
    kPerWindow,
    kNoVariants,
};

// Ties an option to the commands that accept it; the id is a value of OptionId or the letter of a
// short option.
struct OptionUse {
    int id;
    int commands;
};

// With a null flag pointer getopt_long returns the last column, so the long and short forms of
// quiet, help and version give the same letter. The row of zeros ends the table and must stay
// last.
const option kOptions[] = {
    {"config", required_argument, nullptr, kConfig},
    {"db", required_argument, nullptr, kDb},
    {"bind", required_argument, nullptr, kBind},
    {"video-port", required_argument, nullptr, kVideoPort},
    {"audio-port", required_argument, nullptr, kAudioPort},
    {"handshake-key", required_argument, nullptr, kHandshakeKey},
    {"ready-file", required_argument, nullptr, kReadyFile},
    {"quiet", no_argument, nullptr, 'q'},
    {"id", required_argument, nullptr, kId},
    {"set", required_argument, nullptr, kSet},
    {"audio-id", required_argument, nullptr, kAudioId},
    {"title", required_argument, nullptr, kTitle},
    {"pass", no_argument, nullptr, kPass},
    {"stride", required_argument, nullptr, kStride},
    {"workers", required_argument, nullptr, kWorkers},
    {"store", required_argument, nullptr, kStore},
    {"postgresql", required_argument, nullptr, kPostgresql},
    {"max-connections", required_argument, nullptr, kMaxConnections},
    {"max-connections-per-peer", required_argument, nullptr, kMaxConnectionsPerPeer},
    {"max-connections-per-site", required_argument, nullptr, kMaxConnectionsPerSite},
    {"max-handshaking", required_argument, nullptr, kMaxHandshaking},
    {"key-file", required_argument, nullptr, kKeyFile},
    {"metrics-port", required_argument, nullptr, kMetricsPort},
    {"threads", required_argument, nullptr, kThreads},
    {"tls-cert", required_argument, nullptr, kTlsCert},
    {"tls-key", required_argument, nullptr, kTlsKey},
    {"handshake-wait-s", required_argument, nullptr, kHandshakeWait},
    {"idle-wait-s", required_argument, nullptr, kIdleWait},
    {"allow-zero-handshake-key", no_argument, nullptr, kAllowZeroKey},
    {"exhaustive", no_argument, nullptr, kExhaustive},
    {"from-list", required_argument, nullptr, kFromList},
    {"per-window", no_argument, nullptr, kPerWindow},
    {"no-variants", no_argument, nullptr, kNoVariants},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// An option left out of this table is accepted by all commands, as TakenBy treats unlisted ids as
// common.
const OptionUse kUses[] = {
    {kConfig, kAll},
    {kDb, kAll},
    {kBind, kServe},
    {kVideoPort, kServe},
    {kAudioPort, kServe},
    {kHandshakeKey, kServe},
    {kReadyFile, kServe},
    {'q', kServe},
    {kId, kRegister},
    {kSet, kRegister},
    {kAudioId, kRegister},
    {kTitle, kRegister},
    {kPass, kRegister},
    {kStride, kRegister},
    {kWorkers, kRegister},
    {kStore, kServe | kRegister | kMatch},
    {kPostgresql, kServe | kRegister | kMatch},
    {kMaxConnections, kServe},
    {kMaxConnectionsPerPeer, kServe},
    {kMaxConnectionsPerSite, kServe},
    {kMaxHandshaking, kServe},
    {kKeyFile, kServe},
    {kMetricsPort, kServe},
    {kThreads, kServe},
    {kTlsCert, kServe},
    {kTlsKey, kServe},
    {kHandshakeWait, kServe},
    {kIdleWait, kServe},
    {kAllowZeroKey, kServe},
    {kExhaustive, kMatch},
    {kFromList, kRegister},
    {kPerWindow, kRegister},
    {kNoVariants, kRegister},
};

// The stride option carries kRegister, 2; against kServe, 1, the bits do not meet and it is
// refused. The database option carries 15 and passes for each command.
bool TakenBy(int id, int command) {
    for (const OptionUse& u : kUses)
        if (u.id == id) return (u.commands & command) != 0;
    return true;  // --help, --version
}

// Gives usage errors one form and the exit code 2.
int Refuse(const std::string& problem) { return cli::Refuse("ostrel-refserver", problem, 2); }

}  // namespace

// Reads the options in one pass, applies the collected settings after it and then runs the
// command. The delay lets a flag win over the config file wherever it stands: --db a.db before
// --config still uses a.db.
int main(int argc, char** argv) {
    std::string command = "serve";
    int first = 1;
    // Without a first word, or with an option in its place, the command is serve. A file name put
    // there is taken for a command and refused as unknown.
    if (argc > 1 && argv[1][0] != '-') {
        command = argv[1];
        first = 2;
    }
    // Zero marks an unknown word. The refusal waits until the options are read, so that a request
    // for help is still answered.
    const int which = command == "serve"      ? kServe
                      : command == "register" ? kRegister
                      : command == "list"     ? kList
                      : command == "match"    ? kMatch
                                              : 0;
    Settings s;
    refserver::EnrollOptions opt;
    std::string ready_file;
    bool quiet = false;
    bool exhaustive = false;
    std::string from_list;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> flags;  // applied after the config file
    // getopt_long sees the words after the subcommand, under the program's name.
    std::vector<char*> args{argv[0]};
    // Leaves out the command word: match --exhaustive a.ts becomes the program name, --exhaustive
    // and a.ts. The null at the end mirrors argv and is not part of the count, here 3.
    for (int i = first; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    const int count = int(args.size()) - 1;
    // Silences getopt's own messages, since the errors are worded below.
    opterr = 0;
    int c;
    // The leading colon makes a missing value come back as ':' instead of '?', so the two can be
    // told apart. GNU getopt moves other words behind the options, which allows files to stand
    // before them.
    while ((c = getopt_long(count, args.data(), ":hVq", kOptions, nullptr)) != -1) {
        // Comes before the checks on commands, so help and version work with any of them. Options
        // are handled in order, however, and a faulty one standing earlier is refused first.
        if (cli::AnswerHelpOrVersion(c, kUsage, "ostrel-refserver")) return 0;
        // An option of another command is named as such, even when its value is missing too.
        if (c == ':' && which && optopt >= kConfig && !TakenBy(optopt, which))
            return Refuse(cli::OptionName(optopt, kOptions) + " is not an option of " + command);
        if (c == '?' || c == ':') return Refuse(cli::OptionProblem(args.data(), c));
        if (!which) continue;  // the unknown command is named below, once the options are read
        if (!TakenBy(c, which))
            return Refuse(cli::OptionWritten(args.data(), c, kOptions) + " is not an option of " + command);
        std::string error;
        long long v;
        switch (c) {
            case kConfig:
                // Read at once, while the flags wait in their list; several config files are
                // therefore loaded in the order given.
                if (!refserver::LoadSettingsFile(optarg, &s, &error)) {
                    std::fprintf(stderr, "ostrel-refserver: %s\n", error.c_str());
                    return 2;
                }
                break;
            case kDb:
            case kBind:
            case kVideoPort:
            case kAudioPort:
            case kHandshakeKey:
            case kStore:
            case kPostgresql:
            case kMaxConnections:
            case kMaxConnectionsPerPeer:
            case kMaxConnectionsPerSite:
            case kMaxHandshaking:
            case kKeyFile:
            case kMetricsPort:
            case kThreads:
            case kTlsCert:
            case kTlsKey:
            case kHandshakeWait:
            case kIdleWait: {
                // The setting's name is derived from the option's: --video-port loses its dashes
                // in front and becomes video_port. An option added to this group must therefore
                // have a setting of exactly that name.
                std::string key = cli::OptionName(c, kOptions).substr(2);
                for (char& ch : key)
                    if (ch == '-') ch = '_';
                // The value is not checked here; ApplySetting does that after the loop, for flags
                // in the order they were written.
                flags.emplace_back(key, optarg);
                break;
            }
            case kReadyFile: ready_file = optarg; break;
            case 'q': quiet = true; break;
            case kId:
            case kSet:
            case kStride:
            case kWorkers: {
                // A set may be 0, the other three start at 1, and workers end at 16. The upper
                // bound for the rest is the largest 32-bit integer, so the casts below lose
                // nothing.
                long long lo = c == kSet ? 0 : 1;
                long long hi = c == kWorkers ? 16 : 2147483647LL;
                if (!cli::ParseWhole(optarg, lo, hi, &v)) {
                    std::fprintf(stderr, "ostrel-refserver: bad value for %s: %s\n",
                                 cli::OptionName(c, kOptions).c_str(), optarg);
                    return 2;
                }
                if (c == kId)
                    opt.id = v;
                else if (c == kSet)
                    opt.set = int32_t(v);
                else if (c == kStride)
                    opt.stride_s = int32_t(v);
                else
                    opt.workers = int(v);
                break;
            }
            case kAudioId: opt.audio_id = optarg; break;
            case kTitle: opt.title = optarg; break;
            case kPass: opt.passes = true; break;
            // Takes no value of its own, so it is queued as a setting with the value yes and
            // follows the same path as the flags above.
            case kAllowZeroKey: flags.emplace_back("allow_zero_handshake_key", "yes"); break;
            case kExhaustive: exhaustive = true; break;
            case kFromList: from_list = optarg; break;
            case kPerWindow: opt.one_pass = false; break;
            case kNoVariants: opt.variants = false; break;
        }
    }
    if (!which) return Refuse("unknown command " + command);
    // After the loop optind points at the first word that is not an option, and the remaining
    // words up to the count are file names.
    for (int i = optind; i < count; ++i) files.push_back(args[i]);
    // A value that is refused ends the program here, before a registry is opened or a port bound.
    for (const auto& [key, value] : flags) {
        std::string error;
        if (!refserver::ApplySetting(key, value, &s, &error)) {
            std::fprintf(stderr, "ostrel-refserver: %s\n", error.c_str());
            return 2;
        }
    }
    if (command == "serve") {
        if (!files.empty()) {
            std::fprintf(stderr, "ostrel-refserver: serve takes no files\n");
            return 2;
        }
        return Serve(s, ready_file, quiet);
    }
    if (command == "register") return Register(s, opt, files, from_list);
    if (command == "match") return Match(s, files, exhaustive);
    // Only list is left at this point, since unknown commands were turned away above and the other
    // three have returned.
    if (!files.empty()) {
        std::fprintf(stderr, "ostrel-refserver: list takes no files\n");
        return 2;
    }
    return List(s);
}
