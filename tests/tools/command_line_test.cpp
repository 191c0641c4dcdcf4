// The tools as a user meets them: bad command lines and unusable inputs end with one clear line,
// the documented exit code and no file left behind; an interrupted check cleans up after itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_dir.h"
#include "media_fixture.h"
#include "scripted_server.h"

namespace {

namespace fs = std::filesystem;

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

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
    return names;
}

// A program of the build run in `dir` with standard output and error in files of `dir`'s parent.
class Program {
public:
    Program(const std::string& name, const fs::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {})
        : out_(dir.parent_path() / (dir.filename().string() + ".out")),
          err_(dir.parent_path() / (dir.filename().string() + ".err")) {
        std::string path = std::string(OSTREL_BIN_DIR) + "/" + name;
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            if (!freopen("/dev/null", "r", stdin) || !freopen(out_.c_str(), "w", stdout) ||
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
        if (pid_ > 0) Wait(true);
    }
    pid_t pid() const { return pid_; }
    // Waits for the end; kill_first ends a program that a failed test left running.
    Outcome Wait(bool kill_first = false) {
        int status = 0;
        Outcome o;
        if (kill_first) kill(pid_, SIGKILL);
        if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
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
            const std::vector<std::string>& env = {}) {
    return Program(name, dir, args, env).Wait();
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(support::FixtureDir()) /
               ("cli-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        fs::create_directories(dir_ / "tmp");
        std::ofstream(dir_ / "empty.conf");
        std::ofstream(dir_ / "comments.conf") << "# nothing here\n\n";
        std::ofstream(dir_ / "notes.txt") << "a user's notes\n";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the whole of standard error
};

void ExpectCases(const std::string& program, const fs::path& dir, const std::vector<Case>& cases) {
    const std::set<std::string> before = Listing(dir);
    for (const Case& c : cases) {
        std::string label = program;
        for (const std::string& a : c.args) label += " '" + a + "'";
        Outcome o = RunTool(program, dir, c.args, {"TMPDIR=" + (dir / "tmp").string()});
        EXPECT_EQ(o.exit_code, c.exit_code) << label;
        EXPECT_EQ(o.err, c.err) << label;
        EXPECT_EQ(o.out, "") << label;
        EXPECT_EQ(Listing(dir), before) << label << " left files behind";
        EXPECT_EQ(ReadAll(dir / "notes.txt"), "a user's notes\n") << label;
    }
}

TEST_F(CommandLineTest, CheckerRefusesWhatItCannotUseInOneLine) {
    const std::string nobody = "apitype=1;video_ip=127.0.0.1;video_port=1";
    ExpectCases("ostrel-check", dir_,
                {
                    {{}, 2, "ostrel-check: no site configuration (--site or --site-file) (see --help)\n"},
                    {{"--bogus", "x"}, 2, "ostrel-check: unknown option --bogus (see --help)\n"},
                    {{"--site"}, 2, "ostrel-check: --site needs a value (see --help)\n"},
                    {{"--site", nobody}, 2, "ostrel-check: nothing to check (see --help)\n"},
                    {{"--site-file", "missing.conf", "x"}, 2, "ostrel-check: cannot read missing.conf (see --help)\n"},
                    {{"--site-file", "folder", "x"}, 2, "ostrel-check: folder is a folder, not a site file (see --help)\n"},
                    {{"--site-file", "empty.conf", "x"}, 2,
                     "ostrel-check: empty.conf holds no site configuration (see --help)\n"},
                    {{"--site-file", "comments.conf", "x"}, 2,
                     "ostrel-check: comments.conf holds no site configuration (see --help)\n"},
                    // Without a server every file would seem to pass.
                    {{"--site", "", "notes.txt"}, 2,
                     "ostrel-check: the site configuration names no server (apitype 1, 2 or 3)\n"},
                    {{"--site", "ospid=1;apitype=0", "notes.txt"}, 2,
                     "ostrel-check: the site configuration names no server (apitype 1, 2 or 3)\n"},
                    {{"--site", nobody, "folder"}, 2, "ostrel-check: nothing to check: the folders hold no files\n"},
                    {{"--site", nobody, "notes.txt"}, 2,
                     "ostrel-check: cannot connect to the servers: -202 (server could not be reached)\n"},
                    {{"--site", nobody, "--feature-timeout", "0", "x"}, 2,
                     "ostrel-check: --feature-timeout takes 1 to 3600 seconds (see --help)\n"},
                });
}

TEST_F(CommandLineTest, ReferenceServerRefusesWhatItCannotUseInOneLine) {
    ExpectCases("ostrel-refserver", dir_,
                {
                    {{"bogus"}, 2, "ostrel-refserver: unknown command bogus (see --help)\n"},
                    {{"serve", "--bogus"}, 2, "ostrel-refserver: unknown option --bogus (see --help)\n"},
                    {{"serve", "--video-port", "70000"}, 2, "ostrel-refserver: bad port for video_port: 70000\n"},
                    // Checked before the registry is opened, so no database appears.
                    {{"serve", "--bind", "localhost"}, 2,
                     "ostrel-refserver: bind must be a dotted IPv4 address: localhost\n"},
                    {{"serve", "--config", "folder"}, 2, "ostrel-refserver: folder is a folder, not a settings file\n"},
                    {{"serve", "--config", "missing.conf"}, 2, "ostrel-refserver: cannot read missing.conf\n"},
                    {{"serve", "--db", "typo.db"}, 2,
                     "ostrel-refserver: no handshake constant (handshake_key); --allow-zero-handshake-key serves "
                     "with eight zero bytes, which every client knows\n"},
                    {{"serve", "--max-connections", "0"}, 2,
                     "ostrel-refserver: max_connections must be a count from 1 to 1000000: 0\n"},
                    {{"serve", "--store", "mysql"}, 2, "ostrel-refserver: store must be sqlite or postgresql: mysql\n"},
                    {{"register"}, 2, "ostrel-refserver: register needs at least one file\n"},
                    {{"match"}, 2, "ostrel-refserver: match needs at least one file\n"},
                    // Reading commands never make a registry of a mistyped name.
                    {{"list", "--db", "typo.db"}, 1,
                     "ostrel-refserver: no registry typo.db (register files first, or name it with --db)\n"},
                    {{"match", "--db", "typo.db", "notes.txt"}, 1,
                     "ostrel-refserver: no registry typo.db (register files first, or name it with --db)\n"},
                });
}

TEST_F(CommandLineTest, MatchNamesTheFilesItCannotFingerprint) {
    ASSERT_EQ(RunTool("ostrel-refserver", dir_, {"list", "--db", "reg.db"}).exit_code, 1);
    {  // an empty registry, made the way a user makes one
        Outcome o = RunTool("ostrel-refserver", dir_, {"register", "--db", "reg.db", "notes.txt"});
        ASSERT_EQ(o.exit_code, 1) << o.err;
    }
    ASSERT_TRUE(fs::exists(dir_ / "reg.db"));
    Outcome o = RunTool("ostrel-refserver", dir_, {"match", "--db", "reg.db", "missing.mp4", "folder", "notes.txt"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "ostrel-refserver: missing.mp4: not a readable file\n"
              "ostrel-refserver: folder: not a readable file\n"
              "ostrel-refserver: notes.txt: no media duration (not a media file?)\n");
}

TEST_F(CommandLineTest, ServerThatCannotAnnounceItsPortsDoesNotServe) {
    Outcome o = RunTool("ostrel-refserver", dir_,
                    {"serve", "--quiet", "--db", "reg.db", "--video-port", "0", "--audio-port", "0",
                     "--handshake-key", "0000000000000000", "--ready-file", "missing/ports"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("cannot write the ready file missing/ports"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A server that takes the handshake and then never answers holds the check in its first request;
// Ctrl-C must end it through the library and remove the checker's temporary work folder.
TEST_F(CommandLineTest, InterruptedCheckStopsAndRemovesItsWorkFolder) {
    const std::string clip = support::Mp4Clip(5);
    support::ScriptedServer server;
    server.Add(support::Script().Greet().ReadHandshake().ReadRequest().Stall());
    const std::string site = "ospid=0;apitype=1;video_ip=127.0.0.1;video_port=" + std::to_string(server.port());
    Program check("ostrel-check", dir_, {"--site", site, "--no-progress", clip, clip},
                  {"TMPDIR=" + (dir_ / "tmp").string()});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.Requests(0).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(server.Requests(0).empty()) << ::testing::PrintToString(server.Errors()) << check.Wait(true).err;
    EXPECT_FALSE(fs::is_empty(dir_ / "tmp"));  // the work folder of the running check
    kill(check.pid(), SIGINT);
    Outcome o = check.Wait();
    EXPECT_EQ(o.exit_code, 128 + SIGINT);
    EXPECT_EQ(o.out, clip + "\t-303\terror: stopped\t-\n");
    EXPECT_EQ(o.err, "ostrel-check: interrupted after 1 of 2 files\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// A server that drops the connection after the handshake points at the handshake constant, also
// when the first files needed no server.
TEST_F(CommandLineTest, DroppedConnectionHintsAtTheHandshakeKeyOnce) {
    const std::string clip = support::Mp4Clip(5);
    support::ScriptedServer server;
    server.SetHandshakeCheck([](const std::string&, const std::string&) { return false; });
    server.Add(support::Script().Greet().ReadHandshake());
    const std::string site = "ospid=0;apitype=1;video_ip=127.0.0.1;video_port=" + std::to_string(server.port());
    Outcome o = RunTool("ostrel-check", dir_, {"--site", site, "--no-progress", "notes.txt", clip, clip},
                        {"TMPDIR=" + (dir_ / "tmp").string()});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "notes.txt\t5\tnot checked: smaller than 10240 bytes, unreadable or not media\t-");
    const std::string hint = "ostrel-check: the server closed the connection; is handshake_key the one the server uses?\n";
    size_t at = o.err.find(hint);
    EXPECT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(hint, at + 1), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

}  // namespace
