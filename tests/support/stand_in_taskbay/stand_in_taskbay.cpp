// stand_in_taskbay: a scripted job executor for tests. Start it in place of Taskbay through
// $OSTREL_TASKBAY (or a JobSettings executor). It speaks the executor's command line and
// channel (Taskbay MODE SERIAL CHANNEL HEXARGS) and answers as the script says.
//
// $OSTREL_STAND_IN_SCRIPT names the script: one line per rule, "#" starts a comment line.
//   MODE [delay MS] ACTION [ARGS...] [then-hang]
// MODE is a mode string (exact) or "*" for any mode no line names. ACTION:
//   value N             the int32 result N (for the four integer kinds)
//   feature STATUS N    a feature result: STATUS, then N fingerprint bytes (byte i is i & 0xff)
//   hex TEXT            TEXT as the result text, sent unchanged
//   empty               the empty result text (as for an unknown mode)
//   stale N             the int32 result N, but under the previous job's serial
//   malformed           a message whose byte count is above the channel's limit
//   short               a message header promising more bytes than follow, then exit
//   hang                send nothing and sleep until killed
//   crash               send nothing and abort (SIGABRT)
//   exit                send nothing and exit 0
//   unpack N FILE...    DecompressArchive: copy each FILE into the unpack folder as 00000000,
//                       00000001, ... (creating the folder), then the int32 result N
// "delay MS" waits MS milliseconds first; "then-hang" sleeps until killed after answering.
// "MODE@START" in place of MODE answers only the feature jobs of that start second, whatever
// their order: jobs that run side by side start in any order.
// Without a script, or with no line for the mode, the empty text is sent.
//
// "stand_in_taskbay --job-server FD PARENT_PID" serves jobs as Taskbay's job server does, each
// forked job answering as above, so the flows run through forked jobs as they do in use;
// $OSTREL_STAND_IN_NO_SERVER set makes it refuse to serve (exit 3), so jobs are spawned.
//
// $OSTREL_STAND_IN_LOG, when set, names a file to which every run appends "MODE SERIAL HEXARGS".
// With it, a mode's lines are taken in turn: the k-th run of a mode uses its k-th line, and the
// last line repeats. Without it every run uses the mode's first line.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobs/hex.h"
#include "jobs/job_codec.h"
#include "platform/job_channel.h"
#include "platform/job_server.h"
#include "platform/limits.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Appends this run to the log and returns how many earlier runs of `mode` it holds.
int LogRun(const std::string& mode, const std::string& serial, const std::string& hex) {
    const char* log = std::getenv("OSTREL_STAND_IN_LOG");
    if (log == nullptr || log[0] == '\0') return 0;
    const int fd = open(log, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    flock(fd, LOCK_EX);
    int earlier = 0;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const auto words = Words(line);
            if (!words.empty() && words[0] == mode) ++earlier;
        }
    }
    const std::string entry = mode + " " + serial + " " + hex + "\n";
    if (write(fd, entry.data(), entry.size()) < 0) std::perror("stand_in_taskbay: log");
    flock(fd, LOCK_UN);
    close(fd);
    return earlier;
}

// "MODE@START" for a feature job, else empty.
std::string WindowKey(const std::string& mode, const std::string& hex) {
    std::vector<uint8_t> bytes;
    if (!jobs::HexDecode(hex, &bytes)) return {};
    const auto args = jobs::DecodeRangeArgs(bytes);
    if (!args) return {};
    return mode + "@" + std::to_string(args->first);
}

std::vector<std::string> RuleFor(const std::string& mode, const std::string& hex, int run) {
    const char* script = std::getenv("OSTREL_STAND_IN_SCRIPT");
    if (script == nullptr) return {};
    std::ifstream in(script);
    std::vector<std::vector<std::string>> exact;
    std::vector<std::string> fallback;
    const std::string key = WindowKey(mode, hex);
    for (std::string line; std::getline(in, line);) {
        auto words = Words(line);
        if (words.empty() || words[0][0] == '#') continue;
        if (!key.empty() && words[0] == key) return {words.begin() + 1, words.end()};
        if (words[0] == mode) exact.emplace_back(words.begin() + 1, words.end());
        if (words[0] == "*" && fallback.empty()) fallback.assign(words.begin() + 1, words.end());
    }
    if (exact.empty()) return fallback;
    return exact[std::min<size_t>(static_cast<size_t>(run), exact.size() - 1)];
}

[[noreturn]] void HangForever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void WriteRaw(int fd, const std::vector<uint8_t>& bytes) {
    if (write(fd, bytes.data(), bytes.size()) < 0) std::perror("stand_in_taskbay: channel");
}

std::vector<uint8_t> Header(uint32_t serial, uint32_t count) {
    std::vector<uint8_t> h;
    jobs::AppendInt32(&h, static_cast<int32_t>(serial));
    jobs::AppendInt32(&h, static_cast<int32_t>(count));
    return h;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out << in.rdbuf();
    return static_cast<bool>(out);
}

// The unpack folder a DecompressArchive job names: "<base>/archive_temp/<name>".
std::string UnpackFolder(const std::string& hex) {
    std::vector<uint8_t> bytes;
    if (!jobs::HexDecode(hex, &bytes)) return {};
    const auto strings = jobs::DecodeThreeStrings(bytes);
    if (!strings) return {};
    return (*strings)[1] + "/archive_temp/" + (*strings)[0];
}

int Job(int argc, char** argv) {
    if (argc != 5) return -1;
    const std::string mode = argv[1];
    const uint32_t serial = static_cast<uint32_t>(std::strtoll(argv[2], nullptr, 10));
    const int fd = std::atoi(argv[3]);
    const std::string hex = argv[4];
    std::vector<std::string> rule = RuleFor(mode, hex, LogRun(mode, argv[2], hex));

    bool hang_after = false;
    if (!rule.empty() && rule.back() == "then-hang") {
        hang_after = true;
        rule.pop_back();
    }
    size_t at = 0;
    if (rule.size() >= 2 && rule[0] == "delay") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rule[1].c_str())));
        at = 2;
    }
    const std::string action = at < rule.size() ? rule[at] : "empty";
    auto arg = [&](size_t i) { return at + i < rule.size() ? rule[at + i] : std::string(); };

    if (action == "hang") HangForever();
    if (action == "crash") {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // a test's crash leaves no core file behind
        std::abort();
    }
    if (action == "exit") return 0;
    if (action == "malformed") {
        WriteRaw(fd, Header(serial, limits::kMaxJobResultBytes + 1));
        return 0;
    }
    if (action == "short") {
        auto bytes = Header(serial, 9);
        bytes.insert(bytes.end(), {'0', '1'});
        WriteRaw(fd, bytes);
        return 0;
    }
    std::string text;
    uint32_t send_serial = serial;
    if (action == "value") {
        text = jobs::EncodeIntResult(std::atoi(arg(1).c_str()));
    } else if (action == "stale") {
        text = jobs::EncodeIntResult(std::atoi(arg(1).c_str()));
        send_serial = serial - 1;
    } else if (action == "feature") {
        std::vector<uint8_t> fingerprint(static_cast<size_t>(std::atoi(arg(2).c_str())));
        for (size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<uint8_t>(i);
        text = jobs::EncodeFeatureResult(std::atoi(arg(1).c_str()), fingerprint);
    } else if (action == "hex") {
        text = arg(1);
    } else if (action == "unpack") {
        const std::string folder = UnpackFolder(hex);
        mkdir(folder.c_str(), 0700);
        for (size_t i = 2; at + i < rule.size(); ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%08zu", i - 2);
            if (!CopyFile(arg(i), folder + "/" + name))
                std::fprintf(stderr, "stand_in_taskbay: copy %s\n", arg(i).c_str());
        }
        text = jobs::EncodeIntResult(std::atoi(arg(1).c_str()));
    }
    platform::SendJobResult(fd, send_serial, text);
    if (hang_after) HangForever();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts(
            "Usage: stand_in_taskbay MODE SERIAL CHANNEL HEXARGS (scripted by "
            "$OSTREL_STAND_IN_SCRIPT; see the source's header comment)\n"
            "       stand_in_taskbay --job-server FD PARENT_PID");
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], platform::kJobServerArgument) == 0) {
        if (std::getenv("OSTREL_STAND_IN_NO_SERVER") != nullptr) return 3;
        return platform::ServeJobs(std::atoi(argv[2]), static_cast<pid_t>(std::atoll(argv[3])), Job);
    }
    return Job(argc, argv);
}
