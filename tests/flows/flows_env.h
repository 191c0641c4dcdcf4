// Shared set-up of the check-flow tests: an initialised library with a base folder of its own,
// short waits, the scripted stand-in executor (or the real Taskbay), scripted video and audio
// servers with a handle connected to them, and readers for what went over the wire.
#ifndef OSTREL_TESTS_FLOWS_FLOWS_ENV_H
#define OSTREL_TESTS_FLOWS_FLOWS_ENV_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrelapi.h"
#include "tests/support/library_env/library_env.h"
#include "tests/support/scripted_server.h"

namespace flows {

constexpr int32_t kOspid = support::kLibraryOspid;

// A new empty folder under the test build folder.
std::string MakeTempDir();

// Initialises the library once per process (ospid 123, apitype 3, file log DEBUG) with its own
// base folder and quick stop polls on the server link.
void InitOnce();
const std::string& BaseDir();

// The log file's text written after LogSize() returned `mark`.
size_t LogSize();
std::string LogSince(size_t mark);
// Number of times `needle` occurs in `text`.
int Count(const std::string& text, const std::string& needle);

// A file of `size` bytes (a pattern seeded by `seed`) in a fresh folder.
std::string WriteFile(const std::string& name, size_t size, int seed = 1);

// One run of the executor as the stand-in logged it, with its arguments decoded.
struct JobRun {
    std::string mode;
    std::string path;                  // first string argument
    int32_t start = 0, length = 0;     // feature jobs
    int32_t choice = 0;                // feature jobs: which stream of its kind
    std::vector<std::string> strings;  // DecompressArchive: name, base, archive
};

// Jobs answered by the stand-in executor as `script` says (see stand_in_taskbay.cpp), with every
// run logged. Lasts for the object's life.
class StandIn {
public:
    explicit StandIn(const std::string& script);
    ~StandIn();
    std::vector<JobRun> Runs() const;
    std::vector<JobRun> Runs(const std::string& mode) const;

private:
    std::string dir_;
};

// Jobs run by the real Taskbay of this build while the object lives (false from Available() when
// it was not built).
class RealTaskbay {
public:
    RealTaskbay();
    ~RealTaskbay();
    static bool Available();
};

// The handshake every script starts with.
support::Script Handshaken();

// A video and an audio scripted server (each script starts with the handshake; a null audio
// script only greets) and a handle connected with `apitype` (3 both, 1 video only, 2 audio only).
class Servers {
public:
    Servers(const support::Script& video, const support::Script* audio, int32_t apitype = 3);
    ~Servers();
    OstrelAPI* api() const { return api_; }
    support::ScriptedServer& video() { return *video_; }
    support::ScriptedServer& audio() { return *audio_; }
    // Requests read on each connection.
    std::vector<support::RecordedRequest> VideoRequests() const;
    std::vector<support::RecordedRequest> AudioRequests() const;
    // Closes the handle's connections and waits until the servers saw everything; afterwards
    // VideoBytes()/AudioBytes() are all the bytes sent after the handshake.
    void Finish();
    std::string VideoBytes() const;
    std::string AudioBytes() const;

private:
    std::unique_ptr<support::ScriptedServer> video_, audio_;
    OstrelAPI* api_ = nullptr;
    bool finished_ = false;
};

// The fields of a check-by-feature payload.
struct FeaturePayload {
    std::string key, hash1, hash2;
    uint64_t filesize = 0;
    int32_t duration = 0;
    bool has_video_length = false;
    std::vector<std::string> video, audio;  // entry payloads
    bool ok = false;                        // parsed to the last byte
};
FeaturePayload ParseFeature(const std::string& payload, bool has_video);

// Little-endian writer and reader, and the text field.
std::string Le64(uint64_t v);
int32_t Le32At(const std::string& s, size_t at);
std::string TextField(const std::string& key);

// Base64 MD5 of at most 10 MiB of `bytes` from `offset`, and the two identity hashes of a file.
std::string PartHashOf(const std::string& bytes, size_t offset);
std::string IdentityOf(const std::string& path);  // hash1 + hash2 + size (8 bytes)

// A fresh report of the library.
struct ReportDeleter {
    void operator()(OstrelReport* r) const { DeleteReport(r); }
};
using Report = std::unique_ptr<OstrelReport, ReportDeleter>;
inline Report MakeReport() { return Report(NewReport()); }
inline const OstrelResult& Entry(const Report& r, int i) { return (*r->entries)[i]; }

}  // namespace flows

#endif
