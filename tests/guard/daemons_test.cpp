// The guard against the real daemons: Transmission and qBittorrent from Debian, each in a private
// folder on loopback, and a real reference server with one registered clip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/fixture_dir.h"
#include "tests/support/media_fixture.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "tools/ostrel-guard/guard_state.h"
#include "tools/ostrel-guard/http.h"
#include "tools/ostrel-guard/torrent_client.h"

namespace guard {
namespace {

namespace fs = std::filesystem;

// The longest a WaitFor goes on by default. A condition that comes true ends the wait at once, so
// only a failing one costs the full 30 seconds.
constexpr int kWaitMs = 30000;
// A held download in the swarm: enough for its requests, far below a piece in the test's time.
constexpr long kSwarmHeldBps = 4096;
// Written both into the server's config and into the site string the guard is given, so that the
// two ends hold the same key.
constexpr char kHandshakeKey[] = "0011223344556677";

// access does not search PATH, so program has to be a full path.
bool Installed(const char* program) { return access(program, X_OK) == 0; }

// Binds to port 0, which makes the kernel choose an unused port, and reads the choice back with
// getsockname. The socket is closed before returning so that the daemon given the number can bind
// it itself.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Polls done every 100 ms, so done must be cheap and fit to be called many times.
bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return done();
}

// The stream is a temporary, closed at the end of the statement, so the text is written out before
// a process that reads the file is started. A file already there is replaced.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Keeps a path with spaces one word for the shell. The string itself must hold no single quote, as
// that would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// One clip registered as content 1001, one that is not, and a server on fixed ports, so that it
// can be stopped and started again where the guard's settings look for it.
class Refserver {
public:
    // The ports are drawn once and written to rs.conf, which is what lets Start after Stop come
    // back at the same address. Registration fills reg.db before any server opens it.
    explicit Refserver(const std::string& dir) : dir_(dir), video_(FreePort()), audio_(FreePort()) {
        registered_ = support::Mp4Clip(6);
        // A fractal picture with a 1 kHz tone, 6 seconds long. It is not passed to register, so
        // the server has no entry for it.
        clean_ = support::MakeMedia("guard_clean.mp4",
                                    "-f lavfi -i mandelbrot=size=160x120:rate=25 -t 6 -f lavfi -i "
                                    "sine=frequency=1000:sample_rate=44100:duration=6 -c:v libx264 -b:v 100k -c:a aac "
                                    "-b:a 32k -shortest");
        // EXPECT rather than ASSERT: gtest's fatal assertions return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(support::RunShell(Quote(OSTREL_BIN_DIR "/ostrel-refserver") + " register --db " +
                                      Quote(dir + "/reg.db") + " --id 1001 --set 1 " + Quote(registered_) +
                                      " >/dev/null 2>&1"));
        WriteFile(dir + "/rs.conf", "video_port=" + std::to_string(video_) + "\naudio_port=" + std::to_string(audio_) +
                                        "\ndb=" + dir + "/reg.db\nhandshake_key=" + kHandshakeKey + "\n");
    }
    void Start() {
        // The ready file of an earlier run must go first, or the wait below would see it and end
        // before the new server is up.
        fs::remove(dir_ + "/ready");
        ASSERT_TRUE(server_.Start(
            OSTREL_BIN_DIR "/ostrel-refserver",
            {"ostrel-refserver", "serve", "--config", dir_ + "/rs.conf", "--ready-file", dir_ + "/ready", "-q"}, -1));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ + "/ready"); }));
    }
    // The config and the database stay on disk, so a later Start serves the same registration.
    void Stop() { server_.Kill(); }
    // The ports and key of rs.conf again, in the form the guard's site setting takes; a change to
    // one needs the same change in the other.
    std::string Site() const {
        return "ospid=1;video_ip=127.0.0.1;video_port=" + std::to_string(video_) +
               ";audio_ip=127.0.0.1;audio_port=" + std::to_string(audio_) + ";apitype=3;handshake_key=" + kHandshakeKey;
    }
    const std::string& registered() const { return registered_; }
    const std::string& clean() const { return clean_; }

private:
    std::string dir_, registered_, clean_;
    int video_, audio_;
    platform::ChildProcess server_;
};

// A daemon in a folder of its own: started, torrents added, a torrent started by hand.
class Daemon {
public:
    // The tests own daemons through a pointer to this base, so deleting one has to reach the
    // derived class.
    virtual ~Daemon() = default;
    virtual bool Start() = 0;
    // Holds the default for stopped in one place, so that the virtual AddTorrent needs none;
    // defaults on virtual methods follow the static type, not the object.
    bool Add(const std::string& torrent, bool stopped = false) { return AddTorrent(torrent, stopped); }
    virtual bool AddTorrent(const std::string& torrent, bool stopped) = 0;
    // Starts the torrent behind the guard's back, as a user would in the client.
    virtual bool Resume(const Torrent& t) = 0;
    // A client with no way to be given a peer keeps this version, and its false fails the
    // assertion around the call.
    virtual bool AddPeer(const Torrent&, int /*port*/) { return false; }
    // The upload limit that ExpectTable takes as the sign of a held torrent.
    virtual long HeldLimit() const = 0;
    const ClientSettings& settings() const { return settings_; }
    const std::string& data() const { return data_; }
    int peer_port() const { return peer_; }
    // Builds a new client from the current settings on each call, so a caller sees the daemon's
    // present list and a held limit changed by set_held.
    std::unique_ptr<TorrentClient> Observer() const { return MakeClient(settings_); }

protected:
    // Filled in by the derived constructor. The name in it matters beyond messages: the guard's
    // state records are looked up by client name and torrent hash.
    ClientSettings settings_;
    std::string dir_, data_;
    // Drawn before the derived constructor's body runs, so the body can already write it into the
    // daemon's config.
    int peer_ = FreePort();
    platform::ChildProcess process_;
};

class TransmissionDaemon : public Daemon {
public:
    explicit TransmissionDaemon(const std::string& dir) {
        dir_ = dir;
        data_ = dir + "/data";
        fs::create_directories(data_);
        fs::create_directories(dir + "/cfg");
        port_ = FreePort();
        // The same user and password stand in settings.json below and in Remote, and the three
        // have to agree. The held limit is left at the default of ClientSettings.
        settings_ = {"tr", "transmission", "http://127.0.0.1:" + std::to_string(port_) + "/transmission/rpc", "guard",
                     "tr-secret"};
        // DHT, local discovery and peer exchange are off, so the daemon does not look for peers by
        // itself, and its RPC listens on loopback only.
        WriteFile(dir + "/cfg/settings.json",
                  "{\"rpc-port\": " + std::to_string(port_) +
                      ", \"rpc-bind-address\": \"127.0.0.1\", \"rpc-authentication-required\": true,"
                      " \"rpc-username\": \"guard\", \"rpc-password\": \"tr-secret\", \"rpc-whitelist-enabled\": true,"
                      " \"rpc-whitelist\": \"127.0.0.1\", \"peer-port\": " +
                      std::to_string(peer_) +
                      ", \"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,"
                      " \"port-forwarding-enabled\": false, \"incomplete-dir-enabled\": false,"
                      " \"download-dir\": \"" +
                      data_ + "\", \"message-level\": 0}\n");
    }
    // -f keeps the daemon in the foreground, so the child process is the daemon itself and not a
    // parent that exits at once. A list fetched through the RPC shows that it is up and takes the
    // login.
    bool Start() override {
        return process_.Start("/usr/bin/transmission-daemon", {"transmission-daemon", "-f", "-g", dir_ + "/cfg"}, -1) &&
               WaitFor([&] {
                   std::vector<Torrent> t;
                   std::string e;
                   return Observer()->List(&t, &e);
               });
    }
    // The option is spelled out both ways, so the daemon's own default does not decide whether the
    // torrent starts. -w points at the data folder, where a file copied in beforehand is found as
    // already downloaded.
    bool AddTorrent(const std::string& torrent, bool stopped) override {
        return Remote((stopped ? "--start-paused -a " : "--no-start-paused -a ") + Quote(torrent) + " -w " +
                      Quote(data_));
    }
    bool Resume(const Torrent& t) override { return Remote("-t " + t.hash + " -s"); }
    long HeldLimit() const override { return settings_.held; }

private:
    // Takes args as shell text, so callers quote paths themselves. Only standard output is
    // dropped; errors still show in the test log.
    bool Remote(const std::string& args) {
        return support::RunShell("transmission-remote " + std::to_string(port_) + " -n guard:tr-secret " + args +
                                 " >/dev/null");
    }
    int port_;
};

class QbittorrentDaemon : public Daemon {
public:
    // The name is a parameter because one test runs two of these daemons side by side.
    QbittorrentDaemon(const std::string& dir, const std::string& name) : http_(10000) {
        dir_ = dir;
        data_ = dir + "/data";
        fs::create_directories(data_);
        fs::create_directories(dir + "/qBittorrent/config");
        port_ = FreePort();
        // qBittorrent 4.5 logs in admin with adminadmin until a password is set.
        settings_ = {name, "qbittorrent", "http://127.0.0.1:" + std::to_string(port_), "admin", "adminadmin"};
        // What the guard is expected to apply when its config names no other figure; set_held
        // replaces it for a test that does.
        settings_.held = kQbittorrentHeldBps;
        // qbittorrent-nox asks for the legal notice on its first start, so it is accepted here
        // beforehand. The doubled backslashes come out as the single one inside keys such as
        // Session\Port. The folder is the one --profile makes qBittorrent read.
        WriteFile(dir + "/qBittorrent/config/qBittorrent.conf",
                  "[LegalNotice]\nAccepted=true\n\n[BitTorrent]\nSession\\Port=" + std::to_string(peer_) +
                      "\nSession\\DefaultSavePath=" + data_ +
                      "\nSession\\DHTEnabled=false\nSession\\LSDEnabled=false\nSession\\PeXEnabled=false\n"
                      "Session\\AnonymousModeEnabled=true\n\n[Preferences]\nWebUI\\Port=" +
                      std::to_string(port_) +
                      "\nWebUI\\Address=127.0.0.1\nWebUI\\HostHeaderValidation=false\nConnection\\UPnP=false\n"
                      "Advanced\\AnnounceToAllTrackers=false\n");
    }
    // HOME points into the daemon's folder too, which keeps the account's own files out of the
    // test. A login that succeeds is the sign that the web interface is up.
    bool Start() override {
        return process_.Start("/usr/bin/qbittorrent-nox", {"qbittorrent-nox", "--profile=" + dir_}, -1,
                              {"HOME=" + dir_}) &&
               WaitFor([&] { return Post("auth/login", "username=admin&password=adminadmin"); });
    }
    // Puts the multipart form together by hand: a line of two dashes and the boundary opens each
    // part, and the same line with two more dashes ends the form. The boundary must not occur
    // within the torrent's bytes, which go in unencoded.
    bool AddTorrent(const std::string& torrent, bool stopped) override {
        std::ifstream in(torrent, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string b = "guardtestboundary";
        std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"paused\"\r\n\r\n" +
                           (stopped ? "true" : "false") + "\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"savepath\"\r\n\r\n" + data_ + "\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"torrents\"; filename=\"t.torrent\"\r\n" +
                           "Content-Type: application/x-bittorrent\r\n\r\n" + bytes + "\r\n--" + b + "--\r\n";
        return Post("torrents/add", body, "multipart/form-data; boundary=" + b);
    }
    bool Resume(const Torrent& t) override { return Post("torrents/resume", "hashes=" + t.hash); }
    // Nothing else introduces the two daemons to each other, as discovery is off and the torrents
    // name no tracker. The torrent must already be in this client. One end's call is enough, since
    // a peer connection carries data both ways.
    bool AddPeer(const Torrent& t, int port) override {
        return Post("torrents/addPeers", "hashes=" + t.hash + "&peers=127.0.0.1:" + std::to_string(port));
    }
    long HeldLimit() const override { return settings_.held; }
    // Changes only what the tests compare with. GuardProcess does not write this value to the
    // guard's config, so a test that sets it must also pass qbittorrent_held_bps with the same
    // number.
    void set_held(long bps) { settings_.held = bps; }

private:
    bool Post(const std::string& method, const std::string& body,
              const std::string& type = "application/x-www-form-urlencoded") {
        HttpRequest rq;
        rq.url = settings_.url + "/api/v2/" + method;
        rq.post = true;
        rq.body = body;
        // qBittorrent compares the Referer with its own address to turn away cross-site requests.
        rq.headers = {"Content-Type: " + type, "Referer: " + settings_.url};
        HttpResponse rs = http_.Send(rq);
        // 403 means there is no valid session, so it logs in and sends the request once more.
        // Leaving auth/login out of this keeps a refused login from calling itself without end.
        if (rs.reached && rs.status == 403 && method != "auth/login" &&
            Post("auth/login", "username=admin&password=adminadmin"))
            rs = http_.Send(rq);
        // qBittorrent can refuse with status 200 and the body Fails., so the status alone does not
        // prove success.
        return rs.reached && rs.status == 200 && rs.body != "Fails.";
    }
    Http http_;
    int port_;
};

// The guard as a separate process, polling every 100 ms.
class GuardProcess {
public:
    // Writes the config but starts nothing, so an object can also serve just to put a guard.conf
    // in place. The more text is whole lines, each ending in a newline, because the client lines
    // follow it directly.
    GuardProcess(const std::string& dir, const std::string& site, const std::vector<ClientSettings>& clients,
                 const std::string& more = "")
        : dir_(dir) {
        // Retries wait only 200 to 400 ms, so a guard that failed to reach the server recovers
        // well within one WaitFor.
        std::string conf = "site=" + site + "\nstate=" + dir + "/state.db\npoll_ms=100\nretry_first_ms=200\n" +
                           "retry_max_ms=400\njobs=2\n" + more;
        for (const ClientSettings& c : clients)
            conf += "client." + c.name + ".type=" + c.type + "\nclient." + c.name + ".url=" + c.url + "\nclient." +
                    c.name + ".user=" + c.user + "\nclient." + c.name + ".password=" + c.password + "\n";
        WriteFile(dir + "/guard.conf", conf);
        // The file holds the clients' passwords, so it is readable and writable by its owner
        // alone.
        fs::permissions(dir + "/guard.conf", fs::perms::owner_read | fs::perms::owner_write);
    }
    // Returns once the process is launched, not when it has screened anything; the tests learn of
    // its progress through ExpectTable.
    void Start() {
        ASSERT_TRUE(
            process_.Start(OSTREL_BIN_DIR "/ostrel-guard", {"ostrel-guard", "run", "-c", dir_ + "/guard.conf"}, -1));
    }
    // Interrupts and then waits, so that exit_code is that of a finished process. The tests expect
    // 0, an orderly end, where Refserver simply kills its server.
    int Stop() {
        process_.Interrupt();
        process_.Wait();
        return process_.exit_code();
    }
    // The state file's record, as status shows it.
    bool Record(const std::string& client, const std::string& hash, TorrentRecord* r) const {
        // Opened afresh each time, while the guard may be writing, to see its latest records. A
        // null state, as when the file cannot be opened yet, counts as no record and lets a
        // WaitFor go on.
        std::string error;
        auto s = State::Open(dir_ + "/state.db", true, &error);
        return s && s->GetTorrent(client, hash, r);
    }

private:
    std::string dir_;
    platform::ChildProcess process_;
};

// False means either that the client could not be listed or that it has no such torrent; out is
// then left as it was.
bool Find(Daemon& d, const std::string& name, Torrent* out) {
    std::vector<Torrent> list;
    std::string error;
    if (!d.Observer()->List(&list, &error)) return false;
    for (const Torrent& t : list)
        if (t.name == name) {
            *out = t;
            return true;
        }
    return false;
}

// Puts the torrent at dir plus the file's name, so made/clean.mp4 gives made/clean.mp4.torrent, a
// path the swarm test builds again on its own. No tracker is named.
std::string MakeTorrent(const std::string& dir, const std::string& file) {
    const std::string out = dir + "/" + fs::path(file).filename().string() + ".torrent";
    EXPECT_TRUE(support::RunShell("transmission-create -o " + Quote(out) + " " + Quote(file) + " >/dev/null"));
    return out;
}

// What a torrent must come to, and how it looks in the client and in the state file.
struct Expected {
    std::string name;
    bool data;  // its file is in the client's folder
    TorrentState state;
    bool stopped, marked, held;
};

// Waits for the rows one after another, each with its own deadline. All conditions of a row must
// hold in the same look. Every row also demands that nothing was uploaded, so a torrent that has
// seeded to a peer can no longer be put in a table.
void ExpectTable(Daemon& d, const GuardProcess& g, const std::vector<Expected>& table) {
    for (const Expected& e : table) {
        bool ok = WaitFor([&] {
            Torrent t;
            TorrentRecord r;
            if (!Find(d, e.name, &t) || !g.Record(d.settings().name, t.hash, &r)) return false;
            // A limit that is on but has another value is the user's own and does not count. With
            // a held limit of 4096, a torrent limited to 5000 is not held.
            const bool held = t.limit_enabled && t.limit == d.HeldLimit();
            return r.state == e.state && t.stopped == e.stopped && t.marked == e.marked && held == e.held &&
                   t.uploaded == 0;
        });
        // Read again just to word the failure message, since the values inside the lambda are gone
        // by now.
        Torrent t;
        TorrentRecord r;
        Find(d, e.name, &t);
        g.Record(d.settings().name, t.hash, &r);
        EXPECT_TRUE(ok) << d.settings().type << " " << e.name << ": state " << StateName(r.state) << " (want "
                        << StateName(e.state) << "), stopped " << t.stopped << ", marked " << t.marked << ", limit "
                        << t.limit_enabled << "/" << t.limit << ", uploaded " << t.uploaded;
    }
}

// The parameter is the client's type; it chooses the daemon and names the temp folder and the
// test.
class GuardDaemons : public testing::TestWithParam<std::string> {};

// One story in order, in which each part needs what the one before left in the daemon and in
// state.db: first verdicts, a matched torrent restarted by hand, an outage of the server, and last
// a run of once against clients that fail.
TEST_P(GuardDaemons, MatchedStopsAndStaysStoppedCleanSeedsVerdictsSurviveAnOutage) {
    const char* program = GetParam() == "transmission" ? "/usr/bin/transmission-daemon" : "/usr/bin/qbittorrent-nox";
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
    const std::string dir = support::MakeTempDir(testing::TempDir() + "/guard_" + GetParam());
    fs::create_directories(dir + "/rs");
    fs::create_directories(dir + "/guard");
    Refserver rs(dir + "/rs");
    rs.Start();
    std::unique_ptr<Daemon> d;
    if (GetParam() == "transmission")
        d = std::make_unique<TransmissionDaemon>(dir + "/client");
    else
        d = std::make_unique<QbittorrentDaemon>(dir + "/client", "qb");
    ASSERT_TRUE(d->Start());

    // Files under names of their own, so each torrent is told apart by name.
    const std::pair<std::string, std::string> files[] = {
        {"registered.mp4", rs.registered()},     {"clean.mp4", rs.clean()},
        {"downloading.mp4", rs.clean()},         {"later.mp4", rs.clean()},
        {"added-stopped-clean.mp4", rs.clean()}, {"added-stopped-registered.mp4", rs.registered()}};
    fs::create_directories(dir + "/made");
    std::map<std::string, std::string> torrents;
    for (const auto& f : files) {
        const std::string copy = dir + "/made/" + f.first;
        fs::copy_file(f.second, copy);
        if (f.first == "later.mp4" || f.first == "added-stopped-clean.mp4") {  // another torrent than clean.mp4
            std::ofstream(copy, std::ios::app) << "tail";
        }
        torrents[f.first] = MakeTorrent(dir + "/made", copy);
        // A file put in place before its torrent is added makes the torrent complete from the
        // start. downloading.mp4 gets none and has no peer, so it stays a download for the whole
        // test.
        if (f.first != "downloading.mp4") fs::copy_file(copy, d->data() + "/" + f.first);
    }
    // These are added before the guard first runs. later.mp4 is kept back for the outage below.
    for (const char* name : {"registered.mp4", "clean.mp4", "downloading.mp4"}) ASSERT_TRUE(d->Add(torrents[name]));
    // A client set to add torrents stopped: the guard starts them once screened, or never.
    for (const char* name : {"added-stopped-clean.mp4", "added-stopped-registered.mp4"})
        ASSERT_TRUE(d->Add(torrents[name], true));

    GuardProcess g(dir + "/guard", rs.Site(), {d->settings()}, "start_added=yes\n");
    g.Start();
    // A matched torrent is stopped, marked and limited all at once; an unfinished one is only
    // limited and keeps running, so it can still download.
    const std::vector<Expected> first = {
        {"registered.mp4", true, TorrentState::kMatched, true, true, true},
        {"clean.mp4", true, TorrentState::kAllowed, false, false, false},
        {"downloading.mp4", false, TorrentState::kHeld, false, false, true},
        {"added-stopped-clean.mp4", true, TorrentState::kAllowed, false, false, false},
        {"added-stopped-registered.mp4", true, TorrentState::kMatched, true, true, true},
    };
    ExpectTable(*d, g, first);
    // status says the same from the state file alone.
    const std::string status = dir + "/status.json";
    // Runs while the guard is still working on the same state file.
    ASSERT_TRUE(support::RunShell(Quote(OSTREL_BIN_DIR "/ostrel-guard") + " status --json --state " +
                                  Quote(dir + "/guard/state.db") + " >" + Quote(status)));
    std::map<std::string, nlohmann::json> shown;
    std::ifstream status_lines(status);
    // The output is one JSON object to a line, not an array, so each line is parsed by itself.
    for (std::string line; std::getline(status_lines, line);) {
        nlohmann::json o = nlohmann::json::parse(line);
        shown[o.at("name").get<std::string>()] = o;
    }
    ASSERT_EQ(shown.size(), first.size());
    EXPECT_EQ(shown["registered.mp4"]["state"], "matched");
    // Content id and set joined by a slash: the clip was registered with --id 1001 --set 1.
    EXPECT_EQ(shown["registered.mp4"]["content"], "1001/1");
    EXPECT_EQ(shown["clean.mp4"]["state"], "allowed");
    EXPECT_EQ(shown["clean.mp4"]["held"], false);
    EXPECT_EQ(shown["downloading.mp4"]["state"], "held");
    EXPECT_EQ(shown["downloading.mp4"]["held"], true);

    // Started again by hand: stopped again.
    Torrent matched;
    ASSERT_TRUE(Find(*d, "registered.mp4", &matched));
    ASSERT_TRUE(d->Resume(matched));
    // The torrent has to be seen running first. Without this the table below could pass on the old
    // stopped state, before the client had acted on the resume.
    EXPECT_TRUE(WaitFor(
        [&] {
            Torrent t;
            return Find(*d, "registered.mp4", &t) && !t.stopped;
        },
        5000))
        << "the client did not start the torrent";
    ExpectTable(*d, g, {first[0]});
    EXPECT_EQ(g.Stop(), 0);

    // A restart with the server down: nothing screened is asked again, nothing new is let through.
    rs.Stop();
    // Added while both guard and server are down, so the next guard finds a torrent it has no
    // verdict for.
    ASSERT_TRUE(d->Add(torrents["later.mp4"]));
    g.Start();
    // A check that fails leaves the torrent running under the held limit, neither stopped nor
    // marked.
    ExpectTable(*d, g, {{"later.mp4", true, TorrentState::kFailed, false, false, true}});
    // The server cannot answer now, so these verdicts can only come from the state file.
    ExpectTable(*d, g, first);
    // Same ports as before, so the running guard's own retry reaches the server without a restart.
    rs.Start();
    ExpectTable(*d, g, {{"later.mp4", true, TorrentState::kAllowed, false, false, false}});
    EXPECT_EQ(g.Stop(), 0);

    // A wrong password and a client that does not answer: one line each, and once fails.
    ClientSettings wrong = d->settings(), away = d->settings();
    wrong.password = "not-the-password";
    away.name = "away";
    away.url = GetParam() == "transmission" ? "http://127.0.0.1:" + std::to_string(FreePort()) + "/transmission/rpc"
                                            : "http://127.0.0.1:" + std::to_string(FreePort());
    // Never started: constructing it overwrites guard.conf in the first guard's folder with the
    // two failing clients, and the command below uses that file.
    GuardProcess bad(dir + "/guard", rs.Site(), {wrong, away});
    const std::string lines = dir + "/once.txt";
    EXPECT_FALSE(support::RunShell(Quote(OSTREL_BIN_DIR "/ostrel-guard") + " once -c " +
                                   Quote(dir + "/guard/guard.conf") + " 2>" + Quote(lines)));
    std::ifstream in(lines);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string kind = GetParam() == "transmission" ? "Transmission" : "qBittorrent";
    // The whole text is compared, which fixes the wording, the order of the clients and that there
    // is no further line.
    EXPECT_EQ(text, "ostrel-guard: " + wrong.name + ": " + kind + " at " + wrong.url + " refuses the login of user " +
                        wrong.user + "\nostrel-guard: away: cannot reach " + kind + " at " + away.url +
                        ": Couldn't connect to server\n");
    // Follows from the match above, but a failure here says plainly that a password reached the
    // output.
    EXPECT_EQ(text.find("not-the-password"), std::string::npos);
}

// Names the cases after the client, where gtest would otherwise number them.
INSTANTIATE_TEST_SUITE_P(Clients, GuardDaemons, testing::Values("transmission", "qbittorrent"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// Two qBittorrent daemons on loopback, one guarded: it seeds its clean file and sends nothing of
// its matched one; what it downloads is held until it is complete and screened, and a download
// of registered content ends stopped and marked. Transmission is not a parameter: its 3.00 RPC
// cannot be given a peer and no tracker runs here, and a qBittorrent that adds it as a peer got
// through in only some runs.
class GuardSwarm : public testing::TestWithParam<std::string> {};

TEST_P(GuardSwarm, NothingOfAMatchedFileLeavesAndDownloadsAreHeldUntilScreened) {
    const char* program = GetParam() == "transmission" ? "/usr/bin/transmission-daemon" : "/usr/bin/qbittorrent-nox";
    // The second daemon is a qBittorrent whatever the parameter, so that program is needed in each
    // case.
    if (!Installed(program) || !Installed("/usr/bin/qbittorrent-nox")) GTEST_SKIP() << program << " is not installed";
    const std::string dir = support::MakeTempDir(testing::TempDir() + "/guard_swarm_" + GetParam());
    for (const char* sub : {"rs", "guard", "made"}) fs::create_directories(dir + "/" + sub);
    Refserver rs(dir + "/rs");
    rs.Start();
    std::unique_ptr<Daemon> guarded;
    if (GetParam() == "transmission")
        guarded = std::make_unique<TransmissionDaemon>(dir + "/guarded");
    else
        guarded = std::make_unique<QbittorrentDaemon>(dir + "/guarded", "qb");
    QbittorrentDaemon other(dir + "/other", "other");
    // qBittorrent's limit paces a download's requests too: held at 1 byte/s it would crawl.
    if (auto* qb = dynamic_cast<QbittorrentDaemon*>(guarded.get())) qb->set_held(kSwarmHeldBps);
    ASSERT_TRUE(guarded->Start());
    ASSERT_TRUE(other.Start());
    // Which end has the data; a copy of the registered clip under another name is another torrent
    // with the same content.
    const struct {
        const char* name;
        std::string source;
        bool guarded_has;
    } files[] = {
        {"registered.mp4", rs.registered(), true},
        {"clean.mp4", rs.clean(), true},
        {"fetched-registered.mp4", rs.registered(), false},
        {"fetched-clean.mp4", rs.clean(), false},
    };
    for (const auto& f : files) {
        const std::string copy = dir + "/made/" + f.name;
        fs::copy_file(f.source, copy);
        fs::copy_file(copy, (f.guarded_has ? guarded->data() : other.data()) + "/" + f.name);
        const std::string torrent = MakeTorrent(dir + "/made", copy);
        // Only the end that has the data gets the torrent for now. The cast gives both arms of the
        // choice the type Daemon&.
        ASSERT_TRUE((f.guarded_has ? *guarded : static_cast<Daemon&>(other)).Add(torrent));
    }
    GuardProcess g(dir + "/guard", rs.Site(), {guarded->settings()},
                   "qbittorrent_held_bps=" + std::to_string(kSwarmHeldBps) + "\n");
    g.Start();
    // Both verdicts must stand before the other daemon learns of these torrents; only then does
    // any upload of the matched file count against the guard.
    ExpectTable(*guarded, g,
                {{"registered.mp4", true, TorrentState::kMatched, true, true, true},
                 {"clean.mp4", true, TorrentState::kAllowed, false, false, false}});
    for (const auto& f : files) {
        if (f.guarded_has)
            ASSERT_TRUE(other.Add(dir + "/made/" + f.name + ".torrent"));
        else
            ASSERT_TRUE(guarded->Add(dir + "/made/" + f.name + ".torrent"));
        Torrent t;
        // Both ends must list the torrent before a peer can be added to it. t ends up with the
        // guarded end's copy, but AddPeer uses only the hash, which is the same at both.
        ASSERT_TRUE(WaitFor([&] { return Find(other, f.name, &t) && Find(*guarded, f.name, &t); }));
        ASSERT_TRUE(other.AddPeer(t, guarded->peer_port()));
    }
    // The clean file arrives, so the peers reached each other; the matched one sent nothing.
    EXPECT_TRUE(WaitFor([&] {
        Torrent t;
        return Find(other, "clean.mp4", &t) && t.complete;
    })) << "the clean file did not arrive";
    // registered.mp4 is checked again because its uploaded count now means something, with a peer
    // asking for it. clean.mp4 is left out, having uploaded to that peer.
    ExpectTable(*guarded, g,
                {{"fetched-registered.mp4", true, TorrentState::kMatched, true, true, true},
                 {"fetched-clean.mp4", true, TorrentState::kAllowed, false, false, false},
                 {"registered.mp4", true, TorrentState::kMatched, true, true, true}});
    // The same proof from the receiving side: the other daemon holds no finished file of the
    // matched torrent.
    Torrent got;
    ASSERT_TRUE(Find(other, "registered.mp4", &got));
    EXPECT_FALSE(got.complete);
    for (const TorrentFile& f : got.files) EXPECT_FALSE(f.done) << f.path;
    EXPECT_EQ(g.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, GuardSwarm, testing::Values("qbittorrent"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace guard
