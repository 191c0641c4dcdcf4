// The tools as a user meets them: bad command lines and unusable inputs end with one clear line,
// the documented exit code and no file left behind; an interrupted check cleans up after itself.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_dir.h"
#include "ostrelapi.h"
#include "tests/support/media_fixture.h"
#include "platform/scoped_fd.h"
#include "tests/support/scripted_server.h"

namespace {

namespace fs = std::filesystem;

// exit_code stays -1 when the program did not end by itself, so death by a signal never looks like
// an exit code the tests expect.
struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names relative to dir, at every depth; two listings are equal when the same names exist,
// whatever the files hold.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
    return names;
}

// A program of the build run in `dir` with standard output and error in files of `dir`'s parent.
class Program {
public:
    // `tag` names the output files, for a second program running beside the first.
    Program(const std::string& name, const fs::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}, const std::string& input = "/dev/null",
            const std::string& tag = "")
        : out_(dir.parent_path() / (dir.filename().string() + tag + ".out")),
          err_(dir.parent_path() / (dir.filename().string() + tag + ".err")) {
        // Worked out before the fork and used by execv after the child has changed folder, so
        // OSTREL_BIN_DIR has to be an absolute path. The output files sit beside dir and not in
        // it, which keeps them out of Listing(dir).
        std::string path = std::string(OSTREL_BIN_DIR) + "/" + name;
        pid_ = fork();
        // The child leaves this block only through execv or _exit, so it never returns into the
        // test program. Code 126 means that its folder or streams could not be set up and 127 that
        // the program could not be started; both differ from the codes the tests expect.
        if (pid_ == 0) {
            // After this a relative input is looked up in dir. The output paths are opened from
            // here too, so dir itself must be absolute for Wait to find them.
            if (chdir(dir.c_str()) != 0) _exit(126);
            // putenv keeps the pointer and makes no copy; the strings live until execv has passed
            // them on.
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            if (!freopen(input.c_str(), "r", stdin) || !freopen(out_.c_str(), "w", stdout) ||
                !freopen(err_.c_str(), "w", stderr))
                _exit(126);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Program() {
        // Has work to do only when Wait was not called, as when an assertion leaves a test early:
        // the program is then killed and reaped and its output files are removed.
        if (pid_ > 0) Wait(true);
    }
    pid_t pid() const { return pid_; }
    // Waits for the end; kill_first ends a program that a failed test left running.
    Outcome Wait(bool kill_first = false) {
        int status = 0;
        Outcome o;
        if (kill_first) kill(pid_, SIGKILL);
        // A program ended by a signal fails WIFEXITED and keeps -1. A tool that catches the signal
        // and exits with a code of its own is reported with that code, as the 130 of an
        // interrupted check.
        if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
        // Marks the program as reaped, so that the destructor does not wait again. Wait is for one
        // call only: with -1, kill and waitpid would no longer mean this program.
        pid_ = -1;
        o.out = ReadAll(out_);
        o.err = ReadAll(err_);
        fs::remove(out_);
        fs::remove(err_);
        return o;
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
};

Outcome RunTool(const std::string& name, const fs::path& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, const std::string& input = "/dev/null") {
    // The temporary Program lives until Wait returns. There is no time limit, so a tool that fails
    // to end holds up the test.
    return Program(name, dir, args, env, input).Wait();
}

// A site of one video server on `port` of this machine.
std::string VideoSite(int port) { return "ospid=0;apitype=1;video_ip=127.0.0.1;video_port=" + std::to_string(port); }

// Waits up to a minute for a request on each of the first `connections` of `server`.
bool RequestsReached(const support::ScriptedServer& server, int connections) {
    auto reached = [&] {
        for (int i = 0; i < connections; ++i)
            if (server.Requests(i).empty()) return false;
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked once more, so a request that came during the last pause still counts.
    return reached();
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name give each test a folder of its own, so tests can run
        // side by side in several processes.
        dir_ = fs::path(support::FixtureDir()) / ("cli-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        fs::create_directories(dir_ / "tmp");
        std::ofstream(dir_ / "empty.conf");
        std::ofstream(dir_ / "comments.conf") << "# nothing here\n\n";
        std::ofstream(dir_ / "notes.txt") << "a user's notes\n";
        std::ofstream(dir_ / "open.keys") << "1=0011223344556677\n";
        // Set outright since the umask could otherwise narrow the mode; the test of the key file
        // needs it readable by others.
        fs::permissions(dir_ / "open.keys", fs::perms(0644));
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The checker with `args`, its work folder in tmp, against `server`, whose first `stalled`
    // connections take a request and never answer it.
    std::unique_ptr<Program> StartStalledCheck(support::ScriptedServer* server, int stalled,
                                               const std::vector<std::string>& args) {
        // The scripts are in place before the checker starts, so its first connections find them
        // waiting.
        for (int i = 0; i < stalled; ++i) server->Add(support::Script().Greet().ReadHandshake().ReadRequest().Stall());
        std::vector<std::string> all = {"--site", VideoSite(server->port()), "--no-progress"};
        all.insert(all.end(), args.begin(), args.end());
        // TMPDIR moves the checker's work folder into tmp, which starts empty, so a test can see
        // it appear and see it gone.
        return std::make_unique<Program>("ostrel-check", dir_, all,
                                         std::vector<std::string>{"TMPDIR=" + (dir_ / "tmp").string()});
    }
    // Ctrl-C while `jobs` checks of jobs + 1 files each hold a request the server never answers.
    void ExpectInterruptStopsChecks(int jobs) {
        // One file more than there are jobs, so that the signal arrives while a file is still
        // waiting. For two jobs that is three files: two lines of -303, none for the third, and
        // "after 2 of 3 files" on standard error.
        const std::string clip = support::Mp4Clip(5);
        support::ScriptedServer server;
        std::vector<std::string> args;
        if (jobs > 1) args.push_back("-j" + std::to_string(jobs));
        args.insert(args.end(), size_t(jobs + 1), clip);
        std::unique_ptr<Program> check = StartStalledCheck(&server, jobs, args);
        // The signal must not be sent before each job holds a request, or the checker could end
        // before it had any check to stop. On failure the message also kills the checker, because
        // Wait(true) is evaluated for its text.
        ASSERT_TRUE(RequestsReached(server, jobs))
            << ::testing::PrintToString(server.Errors()) << check->Wait(true).err;
        EXPECT_FALSE(fs::is_empty(dir_ / "tmp"));  // the work folder of the running check
        // Sent to the main process alone, unlike a terminal's Ctrl-C, which reaches the whole
        // foreground group; it has to pass the stop on to its workers.
        kill(check->pid(), SIGINT);
        Outcome o = check->Wait();
        // 128 + 2 = 130, the shell's way to report a program ended by SIGINT; the checker returns
        // it as an ordinary exit code, or Wait would give -1.
        EXPECT_EQ(o.exit_code, 128 + SIGINT);
        std::string stopped;
        for (int i = 0; i < jobs; ++i) stopped += clip + "\t-303\terror: stopped\t-\n";
        EXPECT_EQ(o.out, stopped);
        EXPECT_EQ(o.err, "ostrel-check: interrupted after " + std::to_string(jobs) + " of " + std::to_string(jobs + 1) +
                             " files\n");
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    }
    fs::path dir_;
};

struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;       // the whole of standard error
    std::string out = "";  // the whole of standard output
};

const std::string kVersion = std::to_string(OSTRELAPI_VERSION_MAJOR) + "." + std::to_string(OSTRELAPI_VERSION_MINOR) +
                             "." + std::to_string(OSTRELAPI_VERSION_PATCH) + "\n";

void ExpectCases(const std::string& program, const fs::path& dir, const std::vector<Case>& cases) {
    // Taken once, before the first case, and compared after each, so a leftover file is reported
    // with the command that made it. tmp lies inside dir, so a forgotten work folder shows as
    // well.
    const std::set<std::string> before = Listing(dir);
    for (const Case& c : cases) {
        std::string label = program;
        for (const std::string& a : c.args) label += " '" + a + "'";
        Outcome o = RunTool(program, dir, c.args, {"TMPDIR=" + (dir / "tmp").string()});
        EXPECT_EQ(o.exit_code, c.exit_code) << label;
        EXPECT_EQ(o.err, c.err) << label;
        EXPECT_EQ(o.out, c.out) << label;
        EXPECT_EQ(Listing(dir), before) << label << " left files behind";
        // Listing sees names only; this catches a tool that wrote into an existing file.
        EXPECT_EQ(ReadAll(dir / "notes.txt"), "a user's notes\n") << label;
    }
}

TEST_F(CommandLineTest, CheckerRefusesWhatItCannotUseInOneLine) {
    // A complete site string for a port where nothing is expected to listen. Cases refused for
    // another reason must fail before it is used, and those that get past the command line end
    // with -202.
    const std::string nobody = "apitype=1;video_ip=127.0.0.1;video_port=1";
    // Some cases are near misses: in -qZ the q is accepted and only Z is named, 99999999999G is
    // about 10^20 bytes and more than 64 bits can hold, and after -- the word -f is a file name,
    // so that run gets as far as connecting. The path list read from standard input is empty
    // because RunTool gives /dev/null. With three jobs a failed connection must still print one
    // line, not one per worker.
    ExpectCases(
        "ostrel-check", dir_,
        {
            {{}, 2, "ostrel-check: no site configuration (--site or --site-file) (see --help)\n"},
            {{"--bogus", "x"}, 2, "ostrel-check: unknown option --bogus (see --help)\n"},
            {{"--site"}, 2, "ostrel-check: --site needs a value (see --help)\n"},
            {{"--site", nobody}, 2, "ostrel-check: nothing to check (see --help)\n"},
            {{"--site-file", "missing.conf", "x"}, 2, "ostrel-check: cannot read missing.conf (see --help)\n"},
            {{"--site-file", "folder", "x"}, 2, "ostrel-check: folder is a folder, not a site file (see --help)\n"},
            {{"--site-file", "empty.conf", "x"},
             2,
             "ostrel-check: empty.conf holds no site configuration (see --help)\n"},
            {{"--site-file", "comments.conf", "x"},
             2,
             "ostrel-check: comments.conf holds no site configuration (see --help)\n"},
            // Without a server every file would seem to pass.
            {{"--site", "", "notes.txt"},
             2,
             "ostrel-check: the site configuration names no server (apitype 1, 2 or 3)\n"},
            {{"--site", "ospid=1;apitype=0", "notes.txt"},
             2,
             "ostrel-check: the site configuration names no server (apitype 1, 2 or 3)\n"},
            {{"--site", nobody, "folder"}, 2, "ostrel-check: nothing to check: the folders hold no files\n"},
            {{"--site", nobody, "notes.txt"},
             2,
             "ostrel-check: cannot connect to the servers: -202 (server could not be reached)\n"},
            {{"--site", nobody, "--feature-timeout", "0", "x"},
             2,
             "ostrel-check: --feature-timeout takes 1 to 3600 seconds (see --help)\n"},
            // getopt_long: '=' or a space, short forms, values checked
            {{"--version"}, 0, "", "ostrel-check " + kVersion},
            {{"-V"}, 0, "", "ostrel-check " + kVersion},
            // the demo builds its filter database listing from this
            {{"--list-verdicts"},
             0,
             "",
             "1\tmatches registered video content\n"
             "2\tmatches registered audio content\n"
             "3\tpasses (video server)\n"
             "4\tpasses (audio server)\n"
             "5\tnot checked: smaller than 10240 bytes, unreadable or not media\n"
             "6\tarchive checked: no member violates\n"
             "7\tdownload: the hashes did not settle the file\n"
             "8\tarchive not checked (archive checking off)\n"
             "1001\tnot checked: larger than --max-filesize\n"},
            {{"--site", nobody, "--max-filesize=0", "x"},
             2,
             "ostrel-check: --max-filesize takes a size from 1 byte (suffix K, M or G) (see --help)\n"},
            {{"--site", nobody, "--max-filesize", "2T", "x"},
             2,
             "ostrel-check: --max-filesize takes a size from 1 byte (suffix K, M or G) (see --help)\n"},
            {{"--site", nobody, "--max-filesize", "99999999999G", "x"},
             2,
             "ostrel-check: --max-filesize takes a size from 1 byte (suffix K, M or G) (see --help)\n"},
            {{"--site-file=missing.conf", "x"}, 2, "ostrel-check: cannot read missing.conf (see --help)\n"},
            {{"--site=" + nobody, "--feature-timeout=0", "x"},
             2,
             "ostrel-check: --feature-timeout takes 1 to 3600 seconds (see --help)\n"},
            {{"--site", nobody, "--json=yes", "x"}, 2, "ostrel-check: --json takes no value (see --help)\n"},
            {{"--site", nobody, "-Z", "x"}, 2, "ostrel-check: unknown option -Z (see --help)\n"},
            {{"--site", nobody, "-qZ", "x"}, 2, "ostrel-check: unknown option -Z (see --help)\n"},
            {{"--site", nobody, "-j"}, 2, "ostrel-check: -j needs a value (see --help)\n"},
            {{"--site", nobody, "--jobs=0", "x"}, 2, "ostrel-check: --jobs takes 1 to 64 (see --help)\n"},
            {{"--site", nobody, "-j", "65", "x"}, 2, "ostrel-check: --jobs takes 1 to 64 (see --help)\n"},
            {{"--site", nobody, "--max-depth", "0", "x"},
             2,
             "ostrel-check: --max-depth takes a number from 1 (see --help)\n"},
            {{"--site", nobody, "--retry-for=-1", "x"},
             2,
             "ostrel-check: --retry-for takes 0 to 86400 seconds (see --help)\n"},
            {{"--site", nobody, "--worker", "x"},
             2,
             "ostrel-check: --worker is for the checker's own workers (see --help)\n"},
            {{"--worker"}, 2, "ostrel-check: --worker is for the checker's own workers (see --help)\n"},
            // path lists
            {{"--site", nobody, "--files-from", "missing.list"}, 2, "ostrel-check: cannot read missing.list\n"},
            {{"--site", nobody, "-f", "folder"}, 2, "ostrel-check: folder is a folder, not a path list\n"},
            {{"--site", nobody, "-f", "empty.conf"}, 2, "ostrel-check: nothing to check: the path lists are empty\n"},
            {{"--site", nobody, "-0", "-"}, 2, "ostrel-check: nothing to check: the path lists are empty\n"},
            {{"--site", nobody, "--", "-f"},
             2,
             "ostrel-check: cannot connect to the servers: -202 (server could not be reached)\n"},
            {{"--site", nobody, "-j", "3", "notes.txt", "notes.txt"},
             2,
             "ostrel-check: cannot connect to the servers: -202 (server could not be reached)\n"},
        });
}

TEST_F(CommandLineTest, ReferenceServerRefusesWhatItCannotUseInOneLine) {
    // Code 2 stands for a command line or setting that cannot be used and 1 for a registry that
    // does not exist. Options without a command belong to serve, which is why --pass alone is
    // refused as no option of serve. The listing taken by ExpectCases shows that no typo.db is
    // made, also by the serve case that stops for want of a handshake constant.
    ExpectCases(
        "ostrel-refserver", dir_,
        {
            {{"bogus"}, 2, "ostrel-refserver: unknown command bogus (see --help)\n"},
            {{"serve", "--bogus"}, 2, "ostrel-refserver: unknown option --bogus (see --help)\n"},
            {{"serve", "--video-port", "70000"}, 2, "ostrel-refserver: bad port for video_port: 70000\n"},
            // Checked before the registry is opened, so no database appears.
            {{"serve", "--bind", "localhost"}, 2, "ostrel-refserver: bind must be a dotted IPv4 address: localhost\n"},
            {{"serve", "--config", "folder"}, 2, "ostrel-refserver: folder is a folder, not a settings file\n"},
            {{"serve", "--config", "missing.conf"}, 2, "ostrel-refserver: cannot read missing.conf\n"},
            {{"serve", "--db", "typo.db"},
             2,
             "ostrel-refserver: no handshake constant (handshake_key or key_file); --allow-zero-handshake-key "
             "serves with eight zero bytes, which every client knows\n"},
            {{"serve", "--key-file", "open.keys"},
             2,
             "ostrel-refserver: the key file open.keys has mode 0644: others may read it (chmod 600)\n"},
            {{"serve", "--max-connections", "0"},
             2,
             "ostrel-refserver: max_connections must be a count from 1 to 1000000: 0\n"},
            {{"serve", "--store", "mysql"}, 2, "ostrel-refserver: store must be sqlite or postgresql: mysql\n"},
            {{"serve", "--threads", "300"}, 2, "ostrel-refserver: threads must be a count from 0 to 256: 300\n"},
            {{"serve", "--metrics-port", "70000"}, 2, "ostrel-refserver: bad port for metrics_port: 70000\n"},
            {{"serve", "--max-connections-per-site", "0"},
             2,
             "ostrel-refserver: max_connections_per_site must be a count from 1 to 1000000: 0\n"},
            {{"register"}, 2, "ostrel-refserver: register needs at least one file\n"},
            {{"match"}, 2, "ostrel-refserver: match needs at least one file\n"},
            // Reading commands never make a registry of a mistyped name.
            {{"list", "--db", "typo.db"},
             1,
             "ostrel-refserver: no registry typo.db (register files first, or name it with --db)\n"},
            {{"match", "--db", "typo.db", "notes.txt"},
             1,
             "ostrel-refserver: no registry typo.db (register files first, or name it with --db)\n"},
            {{"match", "--db=typo.db", "notes.txt"},
             1,
             "ostrel-refserver: no registry typo.db (register files first, or name it with --db)\n"},
            {{"--version"}, 0, "", "ostrel-refserver " + kVersion},
            {{"list", "-V"}, 0, "", "ostrel-refserver " + kVersion},
            // an option of another command
            {{"serve", "--id", "7"}, 2, "ostrel-refserver: --id is not an option of serve (see --help)\n"},
            {{"--pass"}, 2, "ostrel-refserver: --pass is not an option of serve (see --help)\n"},
            {{"register", "--bind=127.0.0.1", "x"},
             2,
             "ostrel-refserver: --bind is not an option of register (see --help)\n"},
            {{"list", "--video-port"}, 2, "ostrel-refserver: --video-port is not an option of list (see --help)\n"},
            {{"match", "-q", "x"}, 2, "ostrel-refserver: -q is not an option of match (see --help)\n"},
            {{"match", "--quiet", "x"}, 2, "ostrel-refserver: --quiet is not an option of match (see --help)\n"},
            {{"serve", "--video-port=70000"}, 2, "ostrel-refserver: bad port for video_port: 70000\n"},
            {{"serve", "--quiet=1"}, 2, "ostrel-refserver: --quiet takes no value (see --help)\n"},
            {{"serve", "--db"}, 2, "ostrel-refserver: --db needs a value (see --help)\n"},
            {{"register", "--id=0", "x"}, 2, "ostrel-refserver: bad value for --id: 0\n"},
            {{"list", "x"}, 2, "ostrel-refserver: list takes no files\n"},
            {{"serve", "x"}, 2, "ostrel-refserver: serve takes no files\n"},
        });
}

TEST_F(CommandLineTest, HostAddOnAndExecutorCommandLines) {
    // --entry is given two of its three values and --send one of its two, so the parser has to
    // count them before it acts.
    ExpectCases("tovi-host", dir_,
                {
                    {{"--version"}, 0, "", "tovi-host " + kVersion},
                    {{"--bogus"}, 2, "tovi-host: unknown option --bogus (see --help)\n"},
                    {{"--print=1"}, 2, "tovi-host: --print takes no value (see --help)\n"},
                    {{"--stop"}, 2, "tovi-host: --stop needs a value (see --help)\n"},
                    {{"--stop=soon"}, 2, "tovi-host: bad milliseconds \"soon\" (see --help)\n"},
                    {{"--entry", "K", "dir/"}, 2, "tovi-host: --entry needs 3 values (see --help)\n"},
                    {{"--send", "5"}, 2, "tovi-host: --send needs 2 values (see --help)\n"},
                });
    // Unlike ostrel-check, ostrel-refserver and tovi-host, this program answers an unknown option
    // with 1.
    ExpectCases("ToviFiltering", dir_,
                {
                    {{"--version"}, 0, "", "ToviFiltering " + kVersion},
                    {{"-V"}, 0, "", "ToviFiltering " + kVersion},
                    {{"--bogus", "a"}, 1, "ToviFiltering: unknown option --bogus (see --help)\n"},
                });
    ExpectCases("Taskbay", dir_, {{{"--version"}, 0, "", "Taskbay " + kVersion}});
    // Each of the five programs must describe its exit codes in the help text, print it to
    // standard output and leave standard error empty.
    for (const char* program : {"ostrel-check", "ostrel-refserver", "tovi-host", "ToviFiltering", "Taskbay"}) {
        Outcome o = RunTool(program, dir_, {"--help"});
        EXPECT_EQ(o.exit_code, 0) << program;
        EXPECT_NE(o.out.find("Exit code"), std::string::npos) << program;
        EXPECT_EQ(o.err, "") << program;
    }
}

TEST_F(CommandLineTest, MatchNamesTheFilesItCannotFingerprint) {
    ASSERT_EQ(RunTool("ostrel-refserver", dir_, {"list", "--db", "reg.db"}).exit_code, 1);
    {  // a file without media is registered by its hashes alone, and says so
        Outcome o = RunTool("ostrel-refserver", dir_, {"register", "--db", "reg.db", "notes.txt"});
        ASSERT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(o.out.find("registered notes.txt as content 1 (set 1): no media duration, by its hashes alone\n"
                             "  hashes "),
                  std::string::npos)
            << o.out;
    }
    ASSERT_TRUE(fs::exists(dir_ / "reg.db"));
    // One bad file does not end the run: each of the three gets its own line in the order given,
    // and the run ends with 1.
    Outcome o = RunTool("ostrel-refserver", dir_, {"match", "--db", "reg.db", "missing.mp4", "folder", "notes.txt"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "ostrel-refserver: missing.mp4: not a readable file\n"
              "ostrel-refserver: folder: not a readable file\n"
              "ostrel-refserver: notes.txt: no media duration (not a media file?)\n");
}

TEST_F(CommandLineTest, ServerThatCannotAnnounceItsPortsDoesNotServe) {
    // --ready-file points into a folder that does not exist. The server must end by itself here,
    // because RunTool waits without a limit and a server that went on serving would hang the test.
    Outcome o = RunTool("ostrel-refserver", dir_,
                        {"serve", "--quiet", "--db", "reg.db", "--video-port", "0", "--audio-port", "0",
                         "--handshake-key", "0000000000000000", "--ready-file", "missing/ports"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("cannot write the ready file missing/ports"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Under systemd (Type=notify) the server says it is ready once both ports take connections, and
// that it is stopping when told to end.
TEST_F(CommandLineTest, ServerTellsTheServiceManagerWhenItIsReady) {
    // A socket path must fit 108 bytes, which a deep build folder may not.
    std::string tmp = (fs::temp_directory_path() / "ostrel-notify-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmp.data()), nullptr);
    // Removes the socket folder on every way out, also when an assertion returns early; it lies
    // outside dir_, so TearDown does not reach it.
    struct Gone {
        fs::path p;
        ~Gone() { fs::remove_all(p); }
    } gone{tmp};
    const fs::path sock = fs::path(tmp) / "notify";
    // A datagram socket keeps each notification apart, so one recv gives one message. It is bound
    // before the server starts, since a message sent to a path without a socket would be lost.
    platform::ScopedFd listener(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, so that strcpy has room for the closing NUL.
    ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Program server("ostrel-refserver", dir_,
                   {"serve", "--quiet", "--db", "reg.db", "--video-port", "0", "--audio-port", "0", "--handshake-key",
                    "0000000000000000"},
                   {"NOTIFY_SOCKET=" + sock.string()});
    // Gives the next message, or an empty string after 20 seconds of silence, so a server that
    // says nothing fails the checks below instead of blocking them.
    auto next = [&] {
        pollfd p{listener.get(), POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return std::string();
        char buf[512];
        ssize_t n = recv(listener.get(), buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    };
    const std::string ready = next();
    EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
    int video = 0, audio = 0;
    const size_t at = ready.find("STATUS=serving video on ");
    ASSERT_NE(at, std::string::npos) << ready;
    // Port 0 let the system choose, so the numbers are known only from this status text; both must
    // be read.
    ASSERT_EQ(std::sscanf(ready.c_str() + at, "STATUS=serving video on %d, audio on %d", &video, &audio), 2);
    for (int port : {video, audio}) {
        platform::ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        ASSERT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
        char greeting[22];
        // A completed connect proves only that the kernel took the connection. Receiving the 22
        // bytes of greeting shows that the server itself is answering on the port; MSG_WAITALL
        // gathers them even if they come in pieces.
        EXPECT_EQ(recv(fd.get(), greeting, sizeof greeting, MSG_WAITALL), 22);
    }
    kill(server.pid(), SIGTERM);
    EXPECT_NE(next().find("STOPPING=1"), std::string::npos);
    EXPECT_EQ(server.Wait().exit_code, 0);
}

// A server that takes the handshake and then never answers holds the check in its first request;
// Ctrl-C must end it through the library and remove the checker's temporary work folder.
TEST_F(CommandLineTest, InterruptedCheckStopsAndRemovesItsWorkFolder) { ExpectInterruptStopsChecks(1); }

// The same with -j 2: the signal reaches both workers, each running check is stopped and answered,
// the lines keep their order and no worker or work folder is left.
TEST_F(CommandLineTest, InterruptedWorkersStopTheirChecksAndClean) { ExpectInterruptStopsChecks(2); }

// Workers that die leave no file without a line: their files, and those never handed out, are
// reported as not checked and the run fails.
TEST_F(CommandLineTest, WorkersThatDieLeaveNoFileUnreported) {
    const std::string clip = support::Mp4Clip(5);
    support::ScriptedServer server;
    // Two workers and three files: each worker holds one, and the third has not been handed out
    // when they die.
    std::unique_ptr<Program> check = StartStalledCheck(&server, 2, {"-j2", clip, clip, clip});
    ASSERT_TRUE(RequestsReached(server, 2)) << ::testing::PrintToString(server.Errors()) << check->Wait(true).err;
    const std::string pid = std::to_string(check->pid());
    // Linux lists the child processes of a thread here, separated by spaces; the checker's main
    // thread is expected to have started its workers.
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    int killed = 0;
    // SIGKILL cannot be caught, so the workers get no chance to report or to tidy up, and both are
    // left to the main process. The count must come to 2, one for each worker of -j2.
    for (pid_t worker; children >> worker; ++killed) kill(worker, SIGKILL);
    ASSERT_EQ(killed, 2);
    Outcome o = check->Wait();
    EXPECT_EQ(o.exit_code, 2);
    const std::string lost = clip + "\t-1000\terror: the worker process checking it ended\t-\n";
    EXPECT_EQ(o.out, lost + lost + lost);
    EXPECT_NE(o.err.find("checked 3 files: 0 matched, 0 passed, 0 not checked, 3 failed"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// A server that drops the connection after the handshake points at the handshake constant, also
// when the first files needed no server.
TEST_F(CommandLineTest, DroppedConnectionHintsAtTheHandshakeKeyOnce) {
    const std::string clip = support::Mp4Clip(5);
    support::ScriptedServer server;
    // The server turns down the handshake whatever the checker answers, as it would with a
    // constant that differs from its own.
    server.SetHandshakeCheck([](const std::string&, const std::string&) { return false; });
    server.Add(support::Script().Greet().ReadHandshake());
    const std::string site = VideoSite(server.port());
    // notes.txt has 15 bytes, under the 10240 of code 5, so it gets its line without the server,
    // and the two clips after it run into the closed link.
    Outcome o = RunTool("ostrel-check", dir_, {"--site", site, "--no-progress", "notes.txt", clip, clip},
                        {"TMPDIR=" + (dir_ / "tmp").string()});
    EXPECT_EQ(o.exit_code, 2) << o.err;
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')),
              "notes.txt\t5\tnot checked: smaller than 10240 bytes, unreadable or not media\t-");
    const std::string hint =
        "ostrel-check: the server closed the connection; is handshake_key the one the server uses?\n";
    size_t at = o.err.find(hint);
    EXPECT_NE(at, std::string::npos) << o.err;
    // The search goes on behind the first hit, so the hint may not come a second time for the
    // second clip.
    EXPECT_EQ(o.err.find(hint, at + 1), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// A reference server of the build, serving a registry of one clip, on ports of its choosing
// (or the given video port, so that a restarted server is found where the old one was).
class ServedRegistry {
public:
    // Starts the server and returns when it has written its ready file or 20 seconds have passed.
    // reg.db must have been made by a register command in dir before. The tag names the ready file
    // and the output files, so two servers of one test need different tags.
    ServedRegistry(const fs::path& dir, const std::string& tag, int video_port = 0,
                   const std::vector<std::string>& more = {})
        : dir_(dir), ports_(dir / (tag + ".ports")) {
        // An old file would end the wait below at once and give the ports of an earlier server.
        fs::remove(ports_);
        std::vector<std::string> args{"serve",
                                      "--db=reg.db",
                                      "--video-port=" + std::to_string(video_port),
                                      "--audio-port=0",
                                      "--handshake-key=0000000000000000",
                                      "--ready-file=" + ports_.string()};
        args.insert(args.end(), more.begin(), more.end());
        server_ = std::make_unique<Program>("ostrel-refserver", dir_, args, std::vector<std::string>{}, "/dev/null", tag);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(ports_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If the file never came both ports stay 0, which a caller can tell by video_port().
        std::ifstream(ports_) >> video_ >> audio_;
    }
    ~ServedRegistry() { Stop(); }
    Outcome Stop() {
        // A second call finds no server and returns an empty Outcome, so a test may stop the
        // server for its log and the destructor can still call Stop.
        if (!server_) return {};
        kill(server_->pid(), SIGTERM);
        Outcome o = server_->Wait();
        server_.reset();
        return o;
    }
    // apitype=3 names both servers, with the two ports read from the ready file; VideoSite names
    // the video server alone.
    std::string Site() const {
        return "ospid=0;apitype=3;video_ip=127.0.0.1;video_port=" + std::to_string(video_) +
               ";audio_ip=127.0.0.1;audio_port=" + std::to_string(audio_);
    }
    int video_port() const { return video_; }

private:
    fs::path dir_, ports_;
    std::unique_ptr<Program> server_;
    int video_ = 0, audio_ = 0;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // The newline at the end of the text adds no empty entry, so the size of the result is the
    // number of lines printed.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The rest of a line after the path. 1001/1 is the id given to register with --id=1001, then its
// set.
const char kMatched[] = "\t1\tmatches registered video content\t1001/1";
const char kPassed[] = "\t3\tpasses (video server)\t-";
const char kSmall[] = "\t5\tnot checked: smaller than 10240 bytes, unreadable or not media\t-";
const char kMissing[] = "\t-401\terror: file could not be read or unpacked whole\t-";
const char kTooLarge[] = "\t1001\tnot checked: larger than --max-filesize\t-";

// A registered clip matches (1), another passes (0), a file that cannot be checked makes it 2; the
// output options choose the lines, and -j 4 gives the lines of -j 1 in the same order.
TEST_F(CommandLineTest, CheckerExitCodesOutputsAndJobsAgainstARealServer) {
    const fs::path media = dir_ / "media";
    fs::create_directories(media / "sub");
    fs::copy_file(support::Mp4Clip(5), media / "a.mp4");
    // This clip is never registered and must look unlike the one that is, or it could not stand
    // for a file that passes.
    fs::copy_file(support::MakeMedia("cli-other.mp4",
                                     "-f lavfi -i mandelbrot=size=160x120:rate=25 -t 5 -c:v libx264 "
                                     "-preset veryfast -pix_fmt yuv420p"),
                  media / "b.mp4");
    fs::copy_file(dir_ / "notes.txt", media / "c.txt");
    // The same bytes under another name and one folder deeper: it has to match by content, and
    // --max-depth=1 has to leave it out.
    fs::copy_file(media / "a.mp4", media / "sub" / "d.mp4");
    ASSERT_EQ(RunTool("ostrel-refserver", dir_, {"register", "--db", "reg.db", "--id=1001", "media/a.mp4"}).exit_code,
              0);
    ServedRegistry server(dir_, "serve");
    ASSERT_GT(server.video_port(), 0);
    const std::string site = "--site=" + server.Site();
    // The length is given because the text holds NULs: two names of 11 bytes and a NUL each make
    // 24.
    std::ofstream(dir_ / "list0") << std::string("media/b.mp4\0media/a.mp4\0", 24);
    std::ofstream(dir_ / "list") << "media/b.mp4\n";

    // Exit codes rank from the worst outcome down: 2 when a file failed, also beside a match, else
    // 1 for a match, else 0. A file that was not checked for its size or kind does not raise the
    // code, so c.txt and the clips over --max-filesize end with 0.
    struct {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> out;
        std::vector<std::string> err;  // lines before the summary
        // False for -q, which prints no summary when a run ends.
        bool summary = true;
        std::string input = "/dev/null";
    } cases[] = {
        {{"media/b.mp4"}, 0, {"media/b.mp4" + std::string(kPassed)}, {}},
        {{"media/c.txt", "media/b.mp4"},
         0,
         {"media/c.txt" + std::string(kSmall), "media/b.mp4" + std::string(kPassed)},
         {}},
        {{"media"},
         1,
         {"media/a.mp4" + std::string(kMatched), "media/b.mp4" + std::string(kPassed),
          "media/c.txt" + std::string(kSmall), "media/sub/d.mp4" + std::string(kMatched)},
         {}},
        {{"media/b.mp4", "missing.mp4", "media/a.mp4"},
         2,
         {"media/b.mp4" + std::string(kPassed), "missing.mp4" + std::string(kMissing),
          "media/a.mp4" + std::string(kMatched)},
         {}},
        {{"-q", "media/b.mp4", "missing.mp4", "media/a.mp4"},
         2,
         {"missing.mp4" + std::string(kMissing), "media/a.mp4" + std::string(kMatched)},
         {},
         false},
        {{"--matches-only", "media/b.mp4", "missing.mp4", "media/a.mp4"},
         2,
         {"media/a.mp4" + std::string(kMatched)},
         {"ostrel-check: missing.mp4: not checked: -401 (file could not be read or unpacked whole)"}},
        {{"--max-depth=1", "--exclude", "*.txt", "media"},
         1,
         {"media/a.mp4" + std::string(kMatched), "media/b.mp4" + std::string(kPassed)},
         {}},
        {{"-0", "--files-from", "list0"},
         1,
         {"media/b.mp4" + std::string(kPassed), "media/a.mp4" + std::string(kMatched)},
         {}},
        {{"--max-filesize=1K", "media/c.txt", "media/b.mp4"},
         0,
         {"media/c.txt" + std::string(kSmall), "media/b.mp4" + std::string(kTooLarge)},
         {}},
        {{"--max-filesize", "1k", "-j2", "media/b.mp4", "media/a.mp4"},
         0,
         {"media/b.mp4" + std::string(kTooLarge), "media/a.mp4" + std::string(kTooLarge)},
         {}},
        {{"media/c.txt", "-"},
         0,
         {"media/c.txt" + std::string(kSmall), "media/b.mp4" + std::string(kPassed)},
         {},
         true,
         (dir_ / "list").string()},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {site, "--no-progress"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string label = ::testing::PrintToString(c.args);
        Outcome o = RunTool("ostrel-check", dir_, args, {"TMPDIR=" + (dir_ / "tmp").string()}, c.input);
        EXPECT_EQ(o.exit_code, c.exit_code) << label << o.err;
        EXPECT_EQ(Lines(o.out), c.out) << label;
        std::vector<std::string> err = Lines(o.err);
        if (c.summary) {
            ASSERT_FALSE(err.empty()) << label;
            // The summary holds the elapsed time, so only its start is compared; it is then taken
            // off to leave the lines that must match exactly.
            EXPECT_EQ(err.back().rfind("ostrel-check: checked ", 0), 0u) << label << err.back();
            err.pop_back();
        }
        EXPECT_EQ(err, c.err) << label;
    }
    // The summary counts every kind.
    Outcome o = RunTool("ostrel-check", dir_, {site, "media", "missing.mp4"}, {"TMPDIR=" + (dir_ / "tmp").string()});
    // media holds four files, two matching, one passing and one too small, and the missing file is
    // the fifth.
    EXPECT_NE(o.err.find("ostrel-check: checked 5 files: 2 matched, 1 passed, 1 not checked, 1 failed in "),
              std::string::npos)
        << o.err;

    // The log holds every line, also those -q leaves out, between a header and the summary.
    o = RunTool("ostrel-check", dir_, {site, "-q", "--log", "run.log", "media/b.mp4", "media/a.mp4"},
                {"TMPDIR=" + (dir_ / "tmp").string()});
    EXPECT_EQ(o.exit_code, 1) << o.err;
    std::vector<std::string> logged = Lines(ReadAll(dir_ / "run.log"));
    ASSERT_EQ(logged.size(), 4u) << ReadAll(dir_ / "run.log");
    // The version is written out here and not taken from kVersion, so it has to be changed when
    // the version macros change.
    EXPECT_EQ(logged[0].rfind("# ostrel-check 1.0.0, upload check of 2 files, started ", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find(": media/b.mp4 media/a.mp4"), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find("video_port"), std::string::npos) << "the site string stays out of the log";
    EXPECT_EQ(logged[1], "media/b.mp4" + std::string(kPassed));
    EXPECT_EQ(logged[2], "media/a.mp4" + std::string(kMatched));
    EXPECT_EQ(logged[3].rfind("# checked 2 files: 1 matched, 1 passed, 0 not checked, 0 failed in ", 0), 0u);
    o = RunTool("ostrel-check", dir_, {site, "--log", "no/such/folder/run.log", "media/b.mp4"});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.err.rfind("ostrel-check: --log no/such/folder/run.log: No such file or directory\n", 0), 0u) << o.err;

    // Parallel workers keep the order of the files, whatever finishes first.
    std::vector<std::string> many = {site, "--no-progress", "--json"};
    // Three rounds of the four files of media and three single ones make 21 lines. Files that need
    // no server stand between those that do, so four workers would mix up the order unless it is
    // restored.
    for (int round = 0; round < 3; ++round)
        for (const char* f : {"media", "missing.mp4", "media/c.txt", "media/b.mp4"}) many.push_back(f);
    Outcome one = RunTool("ostrel-check", dir_, many, {"TMPDIR=" + (dir_ / "tmp").string()});
    many.push_back("-j4");
    Outcome four = RunTool("ostrel-check", dir_, many, {"TMPDIR=" + (dir_ / "tmp").string()});
    EXPECT_EQ(one.exit_code, 2);
    EXPECT_EQ(four.exit_code, 2);
    EXPECT_EQ(Lines(one.out).size(), 21u);
    // Compared as whole text: the JSON lines hold no times, so one worker or four must give the
    // same bytes.
    EXPECT_EQ(four.out, one.out);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// The server goes away in the middle of a run and comes back on the same port: every file still
// gets its verdict, through a restored link, and none is lost.
TEST_F(CommandLineTest, CheckerRestoresTheLinkWhenTheServerComesBack) {
    fs::copy_file(support::Mp4Clip(5), dir_ / "a.mp4");
    ASSERT_EQ(RunTool("ostrel-refserver", dir_, {"register", "--db", "reg.db", "--id=1001", "a.mp4"}).exit_code, 0);
    auto first = std::make_unique<ServedRegistry>(dir_, "first");
    const int port = first->video_port();
    ASSERT_GT(port, 0);
    const std::string site = "--site=" + VideoSite(port);
    std::vector<std::string> args = {site, "--no-progress", "--retry-for=30"};
    for (int i = 0; i < 12; ++i) args.push_back("a.mp4");
    // A Program and not RunTool, because the server is stopped and started again while the checker
    // runs.
    Program check("ostrel-check", dir_, args, {"TMPDIR=" + (dir_ / "tmp").string()});
    // Away once the first file was answered, back two seconds later.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the checker's output file every 5 ms, so the server can go while files are still
    // waiting. The path repeats what Program builds from dir and an empty tag, and has to change
    // with it.
    while (ReadAll(dir_.parent_path() / (dir_.filename().string() + ".out")).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stop returns after the old server has ended, so its port is free for the second one.
    first->Stop();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ServedRegistry second(dir_, "second", port);
    ASSERT_EQ(second.video_port(), port);
    Outcome o = check.Wait();
    Outcome served = second.Stop();
    EXPECT_EQ(o.exit_code, 1) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    EXPECT_EQ(lines, std::vector<std::string>(12, "a.mp4" + std::string(kMatched))) << o.err;
    // A logged command proves that the second server answered checks; without it the first might
    // have finished all 12 before it was stopped.
    EXPECT_NE(served.err.find(" cmd "), std::string::npos) << "no check reached the restarted server\n" << o.err;
    EXPECT_NE(o.err.find("checked 12 files: 12 matched, 0 passed, 0 not checked, 0 failed"), std::string::npos)
        << o.err;
}

// A machine's many workers against a server with its default limits, started after the checker:
// the first connects are retried, and every worker's links are served, none refused as a stranger.
TEST_F(CommandLineTest, ManyWorkersOfOneMachineAreServedByAServerThatComesUpLate) {
    fs::copy_file(support::Mp4Clip(5), dir_ / "a.mp4");
    ASSERT_EQ(RunTool("ostrel-refserver", dir_, {"register", "--db", "reg.db", "--id=1001", "a.mp4"}).exit_code, 0);
    int port = 0;
    {
        // Binding to port 0 makes the system pick a free port, which getsockname reads back. The
        // probe never listens and is closed at the end of the block, so connects fail until the
        // server takes the port.
        platform::ScopedFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    const int kFiles = 40;
    // One file for each of the 40 workers, so all of them need links at about the same time, from
    // a single address.
    std::vector<std::string> args = {"--site=" + VideoSite(port), "--no-progress", "--retry-for=30", "-j40"};
    for (int i = 0; i < kFiles; ++i) args.push_back("a.mp4");
    Program check("ostrel-check", dir_, args, {"TMPDIR=" + (dir_ / "tmp").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ServedRegistry server(dir_, "late", port);
    ASSERT_EQ(server.video_port(), port);
    Outcome o = check.Wait();
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_EQ(Lines(o.out), std::vector<std::string>(kFiles, "a.mp4" + std::string(kMatched))) << o.err;
    EXPECT_EQ(server.Stop().err.find("refused"), std::string::npos);
}

// Strangers by the hundred: wrong answers to the greeting and requests no client sends. The log
// says so in a line and a count per kind, and --quiet writes nothing at all.
TEST_F(CommandLineTest, HostileTrafficIsSummarisedAndQuietIsQuiet) {
    ASSERT_EQ(RunTool("ostrel-refserver", dir_, {"register", "--db", "reg.db", "--id=1001", support::Mp4Clip(5)})
                  .exit_code,
              0);
    for (bool quiet : {false, true}) {
        // The tag differs per round, so each server has its own ready file and output; only the
        // second gets --quiet.
        ServedRegistry server(dir_, quiet ? "quiet" : "loud", 0,
                              quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{});
        ASSERT_GT(server.video_port(), 0);
        for (int i = 0; i < 150; ++i) {
            platform::ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(server.video_port()));
            ASSERT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            char greeting[22];
            // Waits for the whole greeting before it answers, so what the server refuses is the
            // answer itself.
            ASSERT_EQ(recv(fd.get(), greeting, sizeof greeting, MSG_WAITALL), 22);
            const std::string wrong(35, 'x');
            ASSERT_EQ(send(fd.get(), wrong.data(), wrong.size(), MSG_NOSIGNAL), 35);
            char c;
            // 0 is an orderly close; a reset would give -1. Waiting for it also makes the 150
            // attempts run one after another.
            EXPECT_EQ(recv(fd.get(), &c, 1, 0), 0);  // closed on us
        }
        const std::string err = server.Stop().err;
        std::vector<std::string> lines = Lines(err);
        if (quiet) {
            EXPECT_EQ(err, "");
            continue;
        }
        size_t refused = 0;
        // The search text does not match "handshakes refused", the wording of the count. 150
        // attempts leave just two lines with the singular, and the count speaks of 149 more, which
        // is 150 less the first.
        for (const std::string& l : lines) refused += l.find("handshake refused") != std::string::npos;
        EXPECT_EQ(refused, 2u) << err;
        EXPECT_NE(err.find("handshakes refused: 149 more in "), std::string::npos) << err;
    }
}

// A CA, and a server certificate it signed for `san`, made with the openssl command in `dir`.
bool MakeCertificates(const fs::path& dir, const std::string& ca, const std::string& server, const std::string& san) {
    // The folder is quoted for the shell, but the names of the certificates are not, so they must
    // be plain words.
    const std::string d = "'" + dir.string() + "'/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The subject's address goes in through an extension file because openssl x509 -req does not
    // carry extensions over from the request by default.
    std::ofstream(dir / (server + ".ext")) << "subjectAltName=" << san << "\n";
    // The CA is made only if its .pem is missing or empty, so a second call with the same name
    // signs with the same CA. The braces limit the || to that step, and each && stops the chain at
    // the first failure, which the exit status then reports.
    const std::string sh = "cd " + d + " && { [ -s " + ca + ".pem ] || openssl req -x509" + ec + "-keyout " + ca +
                           ".key -out " + ca + ".pem -subj /CN=" + ca + " -days 2; } && openssl req" + ec + "-keyout " +
                           server + ".key -out " + server + ".csr -subj /CN=" + server + " && openssl x509 -req -in " +
                           server + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -out " + server +
                           ".pem -days 2 -extfile " + server + ".ext";
    return std::system((sh + " >/dev/null 2>&1").c_str()) == 0;
}

// TLS on both ends: the protocol inside is the one without TLS (the same verdict), and a server
// that cannot prove who it is (another CA, another address, another pin, no TLS at all) is a
// connect failure with a line that says why, never a verdict.
TEST_F(CommandLineTest, TlsLinksVerifyTheServerOrFailToConnect) {
    fs::copy_file(support::Mp4Clip(5), dir_ / "a.mp4");
    ASSERT_EQ(RunTool("ostrel-refserver", dir_, {"register", "--db", "reg.db", "--id=1001", "a.mp4"}).exit_code, 0);
    // The first certificate is right in every way, elsewhere has the same CA but names another IP
    // address, and of the last pair only the CA is used, as one that did not sign the server's
    // certificate.
    ASSERT_TRUE(MakeCertificates(dir_, "ca", "server", "IP:127.0.0.1"));
    ASSERT_TRUE(MakeCertificates(dir_, "ca", "elsewhere", "IP:127.0.0.2"));
    ASSERT_TRUE(MakeCertificates(dir_, "stranger-ca", "stranger", "IP:127.0.0.1"));
    // The pin is the SHA-256 of the certificate in DER form, as 64 hex digits; cut drops the file
    // name column sha256sum prints after it.
    FILE* pin_pipe = popen(("openssl x509 -in '" + (dir_ / "server.pem").string() +
                            "' -outform der | sha256sum | cut -c1-64").c_str(),
                           "r");
    ASSERT_NE(pin_pipe, nullptr);
    char pin[80] = {};
    ASSERT_NE(fgets(pin, sizeof pin, pin_pipe), nullptr);
    pclose(pin_pipe);
    // Takes 64 characters and so leaves out the newline fgets keeps. The wrong pin has the right
    // length, so it is refused for its value and not its form.
    const std::string right_pin(pin, 64), wrong_pin(64, 'a');

    auto served = [&](const std::string& cert) {
        return std::make_unique<ServedRegistry>(
            dir_, cert, 0,
            std::vector<std::string>{"--tls-cert=" + (dir_ / (cert + ".pem")).string(),
                                     "--tls-key=" + (dir_ / (cert + ".key")).string()});
    };
    // --retry-for=0 lets a refused link end the run instead of being tried again for a while. The
    // TLS settings are added to the plain site string, so they and the port are all that differ
    // between the calls.
    auto check = [&](const ServedRegistry& server, const std::string& tls) {
        return RunTool("ostrel-check", dir_,
                       {"--site=" + VideoSite(server.video_port()) + ";" + tls, "--no-progress", "--retry-for=0",
                        "a.mp4"},
                       {"TMPDIR=" + (dir_ / "tmp").string()});
    };
    const std::string ca = "tls=1;tls_ca=" + (dir_ / "ca.pem").string();
    {
        auto server = served("server");
        ASSERT_GT(server->video_port(), 0);
        for (const std::string& tls : {ca, ca + ";tls_pin=" + right_pin}) {
            Outcome o = check(*server, tls);
            EXPECT_EQ(o.exit_code, 1) << tls << o.err;
            EXPECT_EQ(o.out, "a.mp4" + std::string(kMatched) + "\n") << tls << o.err;
        }
        // The CA is the right one here, so the pin must be enforced in addition to it and not in
        // its place.
        Outcome o = check(*server, ca + ";tls_pin=" + wrong_pin);
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_NE(o.err.find("failed: server certificate does not match tls_pin"), std::string::npos) << o.err;
        o = check(*server, "tls=1;tls_ca=" + (dir_ / "stranger-ca.pem").string());
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_NE(o.err.find("failed: server certificate not accepted"), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find(kMatched), std::string::npos);
    }
    {
        auto server = served("elsewhere");
        // Signed by the accepted CA, this certificate still fails because it names another IP
        // address than the one connected to.
        Outcome o = check(*server, ca);
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_NE(o.err.find("failed: server certificate not accepted: IP address mismatch"), std::string::npos)
            << o.err;
    }
    {
        // A server without TLS sends its own greeting where the handshake is expected; the checker
        // must fail and not fall back to a plain link.
        ServedRegistry plain(dir_, "plain");
        Outcome o = check(plain, ca);
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_NE(o.err.find("failed: TLS handshake failed"), std::string::npos) << o.err;
    }
}

// A server that never comes back: the file waits the --retry-for time, then is reported as not
// checked, and the run says so in its exit code.
TEST_F(CommandLineTest, CheckerGivesUpAFileWhenTheLinkStaysDown) {
    fs::copy_file(support::Mp4Clip(5), dir_ / "a.mp4");
    // The server answers the first check and is gone from then on: it closes that link and every
    // later one before its greeting, whenever the checker comes.
    support::ScriptedServer server;
    // The answer 1001 and 1 becomes the 1001/1 of kMatched, so the first file has a verdict before
    // the link is lost.
    server.Add(support::Script().Greet().ReadHandshake().ReadRequest().Respond(210, "1001\t1").Close());
    server.Add(support::Script().Close());
    const std::string site = "--site=" + VideoSite(server.port());
    Program check("ostrel-check", dir_, {site, "--no-progress", "--retry-for=1", "a.mp4", "a.mp4", "a.mp4"},
                  {"TMPDIR=" + (dir_ / "tmp").string()});
    Outcome o = check.Wait();
    EXPECT_EQ(o.exit_code, 2) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_EQ(lines.size(), 3u) << o.out;
    EXPECT_EQ(lines[0], "a.mp4" + std::string(kMatched));
    // Only the path and the minus sign are fixed: the code must be an error, whichever it is.
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(lines[i].rfind("a.mp4\t-", 0), 0u) << lines[i];
    EXPECT_NE(o.err.find("ostrel-check: a.mp4: not checked: the servers could not be reached again within 1 s"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("0 passed, 0 not checked, 2 failed"), std::string::npos) << o.err;
}

}  // namespace

namespace {

// Without an executor the checker stops at the first file with one line naming what it looked
// for, rather than printing a "not checked" for every file.
TEST_F(CommandLineTest, CheckerWithoutAnExecutorStopsWithOneLine) {
    const std::string clip = support::Mp4Clip(5);
    support::ScriptedServer server;
    // The handshake has to succeed, so the checker gets past connecting and fails at the executor.
    server.Add(support::Script().Greet().ReadHandshake());
    const std::string site = VideoSite(server.port());
    // SetUp makes the folder afresh without this name, so the path cannot exist.
    const std::string missing = (dir_ / "no_such_taskbay").string();
    Outcome o = RunTool("ostrel-check", dir_, {"--site", site, "--no-progress", clip, clip},
                        {"TMPDIR=" + (dir_ / "tmp").string(), "OSTREL_TASKBAY=" + missing});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "ostrel-check: the job executor cannot be started: OSTREL_TASKBAY names " + missing + "\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

}  // namespace
