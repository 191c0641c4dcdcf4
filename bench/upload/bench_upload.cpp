// One whole upload check of a media file through the real Taskbay against a loopback server that
// answers at once, the time of each of its steps on their own, and the floor measured in the same
// run: six starts of a program linking FFmpeg, the ffmpeg command-line equivalents of the two
// video and two audio windows with one thread, and the three 10 MiB hash reads.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/file_hash.h"
#include "api/window_plan.h"
#include "jobs/jobs.h"
#include "ostrelapi.h"
#include "platform/process.h"
#include "platform/process_lookup.h"
#include "scripted_server.h"

namespace {

using Clock = std::chrono::steady_clock;

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: bench_upload FILE [RUNS]\n"
                 "\n"
                 "Runs RUNS (default 3) whole upload checks of FILE (a video of at least 320 s) through\n"
                 "the Taskbay beside this program against a loopback server that answers at once, times\n"
                 "each step of the check on its own, measures the floor of the same work (six starts of\n"
                 "Taskbay, the ffmpeg equivalents of the four windows with one thread, three 10 MiB hash\n"
                 "reads) and prints medians in milliseconds and the ratio of the check to the floor.\n");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double TimeMs(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double MedianMs(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(TimeMs(f));
    return Median(t);
}

// Runs a program to its end; false when it could not start or did not exit with 0.
bool RunProgram(const std::string& program, const std::vector<std::string>& args) {
    platform::ChildProcess child;
    if (!child.Start(program, args, -1)) return false;
    while (!child.HasEnded()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return child.exit_code() == 0;
}

// MD5 of 10 MiB from `offset`, read in one go: the least a hash read can cost.
void HashRead(const std::string& path, uint64_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    static std::vector<char> buffer(api::kHashWindowBytes);
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(buffer.data(), static_cast<size_t>(in.gcount()), digest, &n, EVP_md5(), nullptr);
}

support::Script PlainCheckAnswers() {
    // Register key, hash check (not settled), feature check (passes).
    return support::Script().Greet().ReadHandshake().ReadRequest().Respond(0).ReadRequest().Respond(200)
        .ReadRequest().Respond(320);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc < 2 || argc > 3) {
        Usage(stderr);
        return 2;
    }
    const std::string file = argv[1];
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string taskbay = jobs::FindTaskbay();
    const std::string ffmpeg = platform::FindCompanionProgram("ffmpeg", nullptr);
    if (taskbay.empty() || ffmpeg.empty()) {
        std::fprintf(stderr, "bench_upload: Taskbay or ffmpeg not found\n");
        return 1;
    }

    char base[] = "/tmp/bench_upload.XXXXXX";
    if (mkdtemp(base) == nullptr) return 1;
    OstrelAPISetEnv(base, 0);
    if (OstrelAPIInit("ospid=0;video_ip=127.0.0.1;video_port=1;console_level=OFF;file_level=OFF;apitype=1") != 0) {
        std::fprintf(stderr, "bench_upload: OstrelAPIInit failed\n");
        return 1;
    }

    const int32_t duration = jobs::GetDuration(file, nullptr);
    if (duration < api::kVideoLateFromDurationS) {
        std::fprintf(stderr, "bench_upload: %s lasts %d s; at least %d s are needed\n", file.c_str(), duration,
                     api::kVideoLateFromDurationS);
        return 1;
    }
    const api::WindowPlan plan = api::PlanWindows(duration);
    const int32_t ticks = jobs::FeatureTicks(60);
    uint64_t size = 0;
    {
        char h1[api::kPartHashBytes], h2[api::kPartHashBytes];
        api::HashPair(file.c_str(), h1, h2, &size);
    }

    // The whole check, warmed up once (page cache), then `runs` times.
    support::ScriptedServer server;
    for (int i = 0; i <= runs; ++i) server.Add(PlainCheckAnswers());
    std::vector<double> whole;
    for (int i = 0; i <= runs; ++i) {
        OstrelAPI* api = OstrelAPINew();
        if (api == nullptr || OstrelAPIConnectArg(api, "127.0.0.1", server.port()) != 0) {
            std::fprintf(stderr, "bench_upload: connect failed\n");
            return 1;
        }
        OstrelReport* report = NewReport();
        int32_t rc = 0;
        const double ms = TimeMs([&] { rc = OstrelAPIUploadCheck(api, "bench", file.c_str(), "t", "u", report, 1); });
        const int32_t code = report->count > 0 ? (*report->entries)[0].code : 0;
        DeleteReport(report);
        OstrelAPIDisconnect(api);
        OstrelAPIDelete(api);
        if (rc != 0 || code != 3) {
            std::fprintf(stderr, "bench_upload: the check gave %d, code %d\n", rc, code);
            return 1;
        }
        if (i > 0) whole.push_back(ms);
    }

    struct Step {
        const char* name;
        double ms;
    };
    std::vector<Step> steps = {
        {"GetArchiveEntryCount job", MedianMs(runs, [&] { jobs::GetArchiveEntryCount(file, nullptr); })},
        {"GetFiletype job", MedianMs(runs, [&] { jobs::GetFiletype(file, nullptr); })},
        {"hash pair (x2: hash and feature checks)", 2 * MedianMs(runs, [&] {
             char h1[api::kPartHashBytes], h2[api::kPartHashBytes];
             uint64_t s = 0;
             api::HashPair(file.c_str(), h1, h2, &s);
         })},
        {"GetDuration job", MedianMs(runs, [&] { jobs::GetDuration(file, nullptr); })},
    };
    for (int w = 0; w < 2; ++w) {
        const int32_t s = plan.video_start[w];
        steps.push_back({w == 0 ? "VideoFront job, first window" : "VideoFront job, second window",
                         MedianMs(runs, [&] { jobs::VideoFront(file, s, api::kVideoWindowS, ticks, nullptr); })});
    }
    for (int w = 0; w < 2; ++w) {
        const int32_t s = plan.audio_start[w];
        steps.push_back({w == 0 ? "AudioFront job, first window" : "AudioFront job, second window",
                         MedianMs(runs, [&] { jobs::AudioFront(file, s, api::kAudioWindowS, ticks, nullptr); })});
    }
    steps.push_back({"united hash", MedianMs(runs, [&] { api::HexHash(nullptr, file.c_str()); })});

    // The floor, in the same run.
    std::vector<Step> floor = {
        {"6 starts of Taskbay (links FFmpeg)", MedianMs(runs, [&] {
             for (int i = 0; i < 6; ++i) RunProgram(taskbay, {taskbay, "--help"});
         })},
    };
    auto ffmpeg_args = [&](bool video, int32_t start) {
        std::vector<std::string> a = {ffmpeg, "-nostdin", "-loglevel", "error", "-threads", "1",
                                      "-filter_threads", "1", "-ss", std::to_string(start), "-t",
                                      std::to_string(video ? api::kVideoWindowS : api::kAudioWindowS), "-i", file};
        if (video) {
            a.insert(a.end(), {"-an", "-vf", "scale=200:-2:flags=neighbor", "-f", "null", "-"});
        } else {
            a.insert(a.end(), {"-vn", "-ac", "2", "-ar", "16000", "-f", "null", "-"});
        }
        return a;
    };
    for (int w = 0; w < 2; ++w) {
        const auto a = ffmpeg_args(true, plan.video_start[w]);
        floor.push_back({w == 0 ? "ffmpeg video window 1" : "ffmpeg video window 2",
                         MedianMs(runs, [&] { RunProgram(ffmpeg, a); })});
    }
    for (int w = 0; w < 2; ++w) {
        const auto a = ffmpeg_args(false, plan.audio_start[w]);
        floor.push_back({w == 0 ? "ffmpeg audio window 1" : "ffmpeg audio window 2",
                         MedianMs(runs, [&] { RunProgram(ffmpeg, a); })});
    }
    const uint64_t second = size < api::kHashWindowBytes ? size / 2 : size - api::kHashWindowBytes;
    floor.push_back({"3 hash reads of 10 MiB", MedianMs(runs, [&] {
                         HashRead(file, 0);
                         HashRead(file, second);
                         HashRead(file, 0);
                     })});

    double steps_total = 0, floor_total = 0;
    std::printf("file %s: %d s, %llu bytes; medians of %d runs\n\n", file.c_str(), duration,
                static_cast<unsigned long long>(size), runs);
    std::printf("%-44s %10s\n", "step of the check (on its own)", "ms");
    for (const auto& s : steps) {
        std::printf("%-44s %10.1f\n", s.name, s.ms);
        steps_total += s.ms;
    }
    std::printf("%-44s %10.1f\n", "sum of the steps", steps_total);
    std::printf("\n%-44s %10s\n", "floor", "ms");
    for (const auto& s : floor) {
        std::printf("%-44s %10.1f\n", s.name, s.ms);
        floor_total += s.ms;
    }
    std::printf("%-44s %10.1f\n", "floor total", floor_total);
    const double check = Median(whole);
    std::printf("\n%-44s %10.1f\n", "whole upload check", check);
    std::printf("%-44s %10.2f  (target: at most 1.30)\n", "ratio check / floor", check / floor_total);
    return 0;
}
