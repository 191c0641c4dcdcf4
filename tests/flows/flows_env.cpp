#include "tests/flows/flows_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "api/handle.h"
#include "api/waits.h"
#include "tests/support/file_text.h"
#include "jobs/hex.h"
#include "jobs/job_codec.h"
#include "tests/support/library_env/expected_md5.h"
#include "tests/support/library_env/library_env.h"
#include "platform/coding.h"
#include "tests/support/stand_in_taskbay/stand_in.h"
#include "tests/support/temp_dir.h"

namespace flows {

std::string MakeTempDir() { return support::MakeTempDir(FLOWS_TEST_TMP); }

void InitOnce() {
    // Quick stop polls; no flow test waits out a silent server, so the silence limit and the
    // greeting's time-out stay well above what a loaded machine (or a sanitizer) may take to
    // schedule the scripted server's answer.
    support::InitLibraryOnce(FLOWS_TEST_TMP, api::Waits{300, 10, 1000, 10000});
}

const std::string& BaseDir() { return support::LibraryBaseDir(); }

size_t LogSize() { return support::LibraryLogSize(); }

std::string LogSince(size_t mark) { return support::LibraryLogSince(mark); }

// Matches do not overlap: "aa" occurs once in "aaa". The needle must not be empty, since the
// search moves on by its length.
int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

std::string WriteFile(const std::string& name, size_t size, int seed) {
    const std::string path = MakeTempDir() + "/" + name;
    std::string bytes(size, '\0');
    // The same size and seed give the same bytes, and so the same hashes, in each run. The + 1
    // gives seed 0 a non-zero start.
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<char>(x >> 16);
    }
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// ---- executors ----------------------------------------------------------------------------------

StandIn::StandIn(const std::string& script) : dir_(MakeTempDir()) {
    support::WriteStandInScript(dir_ + "/script", script);
    setenv("OSTREL_TASKBAY", support::StandInTaskbayPath().c_str(), 1);
    setenv("OSTREL_STAND_IN_SCRIPT", (dir_ + "/script").c_str(), 1);
    setenv("OSTREL_STAND_IN_LOG", (dir_ + "/runs").c_str(), 1);
}

StandIn::~StandIn() {
    unsetenv("OSTREL_STAND_IN_SCRIPT");
    unsetenv("OSTREL_STAND_IN_LOG");
    unsetenv("OSTREL_TASKBAY");
}

std::vector<JobRun> StandIn::Runs() const {
    std::vector<JobRun> runs;
    std::istringstream in(support::ReadFile(dir_ + "/runs"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        JobRun run;
        std::string serial, hex;
        words >> run.mode >> serial >> hex;
        std::vector<uint8_t> bytes;
        if (!jobs::HexDecode(hex, &bytes)) continue;
        if (run.mode == "VideoFront" || run.mode == "AudioFront") {
            if (auto r = jobs::DecodeRangeArgs(bytes)) {
                run.path = r->path;
                run.start = r->first;
                run.length = r->second;
                run.choice = r->choice;
            }
        } else if (run.mode == "DecompressArchive") {
            if (auto s = jobs::DecodeThreeStrings(bytes)) {
                run.strings = *s;
                run.path = (*s)[2];
            }
        } else if (auto p = jobs::DecodePathArgs(bytes)) {
            run.path = *p;
        }
        runs.push_back(run);
    }
    return runs;
}

std::vector<JobRun> StandIn::Runs(const std::string& mode) const {
    std::vector<JobRun> out;
    for (const auto& r : Runs())
        if (r.mode == mode) out.push_back(r);
    return out;
}

RealTaskbay::RealTaskbay() {
#ifdef FLOWS_TASKBAY
    setenv("OSTREL_TASKBAY", FLOWS_TASKBAY, 1);
#endif
}

RealTaskbay::~RealTaskbay() { unsetenv("OSTREL_TASKBAY"); }

bool RealTaskbay::Available() {
#ifdef FLOWS_TASKBAY
    return access(FLOWS_TASKBAY, X_OK) == 0;
#else
    return false;
#endif
}

// ---- servers ------------------------------------------------------------------------------------

support::Script Handshaken() { return support::Script().Greet().ReadHandshake(); }

namespace {

std::unique_ptr<support::ScriptedServer> MakeServer(const support::Script& script) {
    auto server = std::make_unique<support::ScriptedServer>();
    // Compares the total length and the first 19 bytes; the remaining 16 may hold anything.
    server->SetHandshakeCheck([](const std::string&, const std::string& answer) {
        return answer.size() == 35 && answer.compare(0, 19, support::ScriptedServer::AnswerPrefix(kOspid)) == 0;
    });
    server->Add(script);
    return server;
}

// Must agree with the length tested in MakeServer: VideoBytes() and AudioBytes() cut this many
// bytes off the front.
constexpr size_t kHandshakeAnswerBytes = 35;

}  // namespace

Servers::Servers(const support::Script& video, const support::Script* audio, int32_t apitype) {
    InitOnce();
    video_ = MakeServer(video);
    audio_ = MakeServer(audio != nullptr ? *audio : Handshaken());
    api::Settings settings = support::LibrarySettings();
    // The flow tests follow the jobs one after another, as the check uses them; the windows side
    // by side are compared with that in their own tests.
    settings.window_parallelism = 1;
    api_ = api::NewHandle(settings);
    if (api_ == nullptr) throw std::runtime_error("NewHandle failed");
    const int32_t rc = OstrelAPIConnectArg2(api_, "127.0.0.1", video_->port(), "127.0.0.1", audio_->port(), apitype);
    if (rc != 0) throw std::runtime_error("connect failed: " + std::to_string(rc));
}

// Finish() has to come first, as it still works on the handle's sockets.
Servers::~Servers() {
    Finish();
    OstrelAPIDelete(api_);
}

std::vector<support::RecordedRequest> Servers::VideoRequests() const {
    return video_->Connections() > 0 ? video_->Requests(0) : std::vector<support::RecordedRequest>{};
}
std::vector<support::RecordedRequest> Servers::AudioRequests() const {
    return audio_->Connections() > 0 ? audio_->Requests(0) : std::vector<support::RecordedRequest>{};
}

void Servers::Finish() {
    // Lets a test call Finish() itself; the call from the destructor then does nothing.
    if (finished_) return;
    finished_ = true;
    OstrelAPIDisconnect(api_);
    // Disconnect stops at the first closed side; close whatever is still open.
    for (auto* c : {&api_->m_sock, &api_->m_sock_audio}) {
        if (c->m_sock != -1) {
            close(c->m_sock);
            c->m_sock = -1;
        }
    }
    // Waits only after both sockets are closed, so that a server still reading sees the end of its
    // stream.
    if (video_->Connections() > 0) video_->WaitFinished(0);
    if (audio_->Connections() > 0) audio_->WaitFinished(0);
}

std::string Servers::VideoBytes() const {
    if (video_->Connections() == 0) return {};
    const std::string all = video_->Received(0);
    return all.size() > kHandshakeAnswerBytes ? all.substr(kHandshakeAnswerBytes) : std::string();
}

std::string Servers::AudioBytes() const {
    if (audio_->Connections() == 0) return {};
    const std::string all = audio_->Received(0);
    return all.size() > kHandshakeAnswerBytes ? all.substr(kHandshakeAnswerBytes) : std::string();
}

// ---- wire ---------------------------------------------------------------------------------------

std::string Le64(uint64_t v) {
    std::string s;
    platform::PutFixed64(&s, v);
    return s;
}

int32_t Le32At(const std::string& s, size_t at) {
    if (s.size() < 4 || at > s.size() - 4) throw std::out_of_range("Le32At");
    return platform::DecodeFixedInt32(reinterpret_cast<const uint8_t*>(s.data() + at));
}

std::string TextField(const std::string& key) {
    return support::ScriptedServer::Le32(static_cast<int32_t>(key.size())) + key;
}

// The payload does not say whether it has a video block, so the caller must pass has_video to suit
// the file type. Malformed input is reported through ok, not by an exception.
FeaturePayload ParseFeature(const std::string& p, bool has_video) {
    FeaturePayload f;
    try {
        size_t at = 0;
        const int32_t key_len = Le32At(p, at);
        at += 4;
        f.key = p.substr(at, key_len);
        at += key_len;
        f.hash1 = p.substr(at, 24);
        f.hash2 = p.substr(at + 24, 24);
        at += 48;
        // The low half is made unsigned before it is widened; otherwise a size with bit 31 set
        // would fill the upper half with ones.
        f.filesize = static_cast<uint32_t>(Le32At(p, at)) |
                     (static_cast<uint64_t>(static_cast<uint32_t>(Le32At(p, at + 4))) << 32);
        at += 8;
        f.duration = Le32At(p, at);
        at += 4;
        auto block = [&](std::vector<std::string>* entries) {
            // The block length counts the entries' own length fields too: two entries of 10 bytes
            // give 28.
            const size_t length = static_cast<uint32_t>(Le32At(p, at));
            at += 4;
            const size_t end = at + length;
            while (at < end) {
                const size_t n = static_cast<uint32_t>(Le32At(p, at));
                entries->push_back(p.substr(at + 4, n));
                at += 4 + n;
            }
            if (at != end) throw std::out_of_range("entry past its block");
        };
        if (has_video) {
            f.has_video_length = true;
            block(&f.video);
        }
        block(&f.audio);
        f.ok = at == p.size();
    } catch (const std::exception&) {
        f.ok = false;
    }
    return f;
}

std::string PartHashOf(const std::string& bytes, size_t offset) {
    return support::Base64Md5(offset < bytes.size() ? bytes.substr(offset, 10485760) : std::string());
}

std::string IdentityOf(const std::string& path) {
    const std::string bytes = support::ReadFile(path);
    // Below 10 MiB the second part starts in the middle: at 20000 for a file of 40000 bytes. From
    // 10 MiB on it is the last 10 MiB, so at exactly that size both parts are the whole file.
    const size_t second = bytes.size() < 10485760 ? bytes.size() / 2 : bytes.size() - 10485760;
    return PartHashOf(bytes, 0) + PartHashOf(bytes, second) + Le64(bytes.size());
}

}  // namespace flows
