#include "jobs/executor.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ark/ark.h"
#include "jobs/archive_jobs.h"
#include "jobs/hex.h"
#include "jobs/job_codec.h"
#include "jobs/job_kinds.h"
#include "media/media.h"
#include "platform/job_channel.h"
#include "platform/job_server.h"

namespace jobs {

namespace {

constexpr int kArgumentCount = 5;

using IntHandler = int32_t (*)(const char* path);
using FeatureHandler = media::Front (*)(const char* path, int32_t start_s, int32_t length_s);

std::string IntJob(const std::string& hex_args, IntHandler handler) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_args, &bytes)) return EncodeIntResult(kIntJobFailure);
    const auto path = DecodePathArgs(bytes);
    if (!path) return EncodeIntResult(kIntJobFailure);
    return EncodeIntResult(handler(path->c_str()));
}

std::string FeatureJob(const std::string& hex_args, FeatureHandler handler) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_args, &bytes)) return {};
    const auto args = DecodeRangeArgs(bytes);
    if (!args) return {};
    media::Front front = handler(args->path.c_str(), args->first, args->second);
    // A failed extraction carries its status alone.
    if (front.status != 1) front.bytes.clear();
    return EncodeFeatureResult(front.status, front.bytes);
}

int32_t ArchiveCount(const char* path) { return GetArchiveEntryCountJob(path); }

std::string DecompressJob(const std::string& hex_args) {
    std::vector<uint8_t> bytes;
    if (!HexDecode(hex_args, &bytes)) return EncodeIntResult(kArchiveFailed);
    const auto strings = DecodeThreeStrings(bytes);
    if (!strings) return EncodeIntResult(kArchiveFailed);
    return EncodeIntResult(DecompressArchiveJob((*strings)[0], (*strings)[1], (*strings)[2]));
}

// The unpack limit is the library's setting, inherited through the environment.
void ApplyUnpackLimit() {
    const char* text = std::getenv(kMaxUnpackBytesEnv);
    if (text == nullptr || text[0] < '0' || text[0] > '9') return;
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    if (end != nullptr && *end == '\0') ark::SetArkUnpackLimit(bytes);
}

}  // namespace

std::string ExecuteJob(const std::string& mode, const std::string& hex_args) {
    if (mode == kModeGetDuration) return IntJob(hex_args, media::GetMediaDuration);
    if (mode == kModeGetFiletype) return IntJob(hex_args, media::GetMediaFiletype);
    if (mode == kModeVideoFront) return FeatureJob(hex_args, media::ExtractVideoFront);
    if (mode == kModeAudioFront) return FeatureJob(hex_args, media::ExtractAudioFront);
    if (mode == kModeGetArchiveEntryCount) return IntJob(hex_args, ArchiveCount);
    if (mode == kModeDecompressArchive) return DecompressJob(hex_args);
    return {};
}

int TaskbayMain(int argc, char** argv) {
    if (argc != kArgumentCount) return -1;
    // The serial travels as the caller's unsigned counter; atoi's 32 bits, read without overflow.
    const uint32_t serial = static_cast<uint32_t>(std::strtoll(argv[2], nullptr, 10));
    const int channel = std::atoi(argv[3]);
    ApplyUnpackLimit();
    std::string text;
    try {
        text = ExecuteJob(argv[1], argv[4]);
    } catch (...) {
        return 0;  // nothing is sent; the library's failure value applies
    }
    platform::SendJobResult(channel, serial, text);
    return 0;
}

int JobServerMain(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], platform::kJobServerArgument) != 0) return -1;
    char* end = nullptr;
    const long fd = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || fd < 0 || fd > INT32_MAX) return -1;
    const long long parent = std::strtoll(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || parent <= 1 || parent > INT32_MAX) return -1;
    media::PrepareMediaLibraries();
    return platform::ServeJobs(static_cast<int>(fd), static_cast<pid_t>(parent), TaskbayMain);
}

}  // namespace jobs
