// One whole upload check of a media file through the real Taskbay against a loopback server that
// answers at once, the time of each of its steps on their own, and two floors measured in the same
// run: the threaded floor (the ffmpeg command-line equivalents of the two video windows with the
// decoder's own threads, of the two audio windows, and the three 10 MiB hash reads) and the
// one-thread floor of before (six starts of a program linking FFmpeg, the four windows with one
// thread, the hash reads). Then the fingerprint digests of the four windows as the check makes
// them, against one decoder thread and spawned jobs: they must be equal.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "api/file_hash.h"
#include "api/window_plan.h"
#include "jobs/jobs.h"
#include "ostrelapi.h"
#include "platform/process.h"
#include "platform/process_lookup.h"
#include "tests/support/scripted_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// The caller picks the stream: standard output when help was asked for, standard error when the
// arguments were wrong, so that the text never mixes with measured results.
void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: bench_upload FILE [ROUNDS]\n"
                 "\n"
                 "Runs ROUNDS (default 3) whole upload checks of FILE (a video of at least 320 s) through\n"
                 "the Taskbay beside this program against a loopback server that answers at once, times\n"
                 "each step of the check on its own, measures the floor of the same work (six starts of\n"
                 "Taskbay, the ffmpeg equivalents of the four windows with one thread, three 10 MiB hash\n"
                 "reads) and prints medians in milliseconds and the ratio of the check to the floor.\n");
}

// Takes its own copy, so sorting leaves the caller's samples in round order. An even count gives
// the upper of the two middle values: 4 samples give index 2, the third smallest. An empty list
// gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Reports only the time: whatever f finds out has to leave through its captures, as whole_check
// does with check_failed. An exception from f passes through and no time is returned.
double TimeMs(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs a program to its end with its standard output sent to /dev/null; false when it could not
// start or did not exit with 0.
bool RunProgram(const std::string& program, const std::vector<std::string>& args) {
    // Descriptor 1 is about to be swapped for the whole process. Text still in the stdio buffer is
    // written out first, or a flush during the swap would send it to /dev/null.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0) return false;
    // The copy that dup2 makes does not inherit O_CLOEXEC, so descriptor 1 stays open in the
    // started program while `null` itself closes on exec.
    dup2(null, STDOUT_FILENO);
    platform::ChildProcess child;
    const bool started = child.Start(program, args, -1);
    // Put back before `started` is looked at, so that this program's own output returns on both
    // outcomes. The child keeps the /dev/null it was started with.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    // The wait below polls every 200 microseconds, so a timed run can come out longer than the
    // program really took by about one such pause.
    if (!started) return false;
    while (!child.HasEnded()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return child.exit_code() == 0;
}

// MD5 of 10 MiB from `offset`, read in one go: the least a hash read can cost.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
    // Each byte is mixed in by xor and then a multiplication that wraps modulo 2^64, so the order
    // of the bytes matters as well as their values. An empty input returns the starting value, not
    // 0.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Only the cost counts, so the digest is dropped. The buffer is static: the first call pays for
// allocating it and later calls reuse it, which also means that two threads must not run this at
// once.
void HashRead(const std::string& path, uint64_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    static std::vector<char> buffer(api::kHashWindowBytes);
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    unsigned char digest[16];
    unsigned int n = 0;
    // Hashes gcount() bytes rather than the whole buffer. Near the end of a file, or in a short
    // one, the read stops early and the rest of the buffer still holds bytes of an earlier call.
    EVP_Digest(buffer.data(), static_cast<size_t>(in.gcount()), digest, &n, EVP_md5(), nullptr);
}

// One script covers the whole conversation of one check, and its order is the protocol's:
// greeting, handshake, then three requests with an answer to each. A check that sent more or fewer
// requests would no longer fit it.
support::Script PlainCheckAnswers() {
    // Register key, hash check (not settled), feature check (passes).
    return support::Script()
        .Greet()
        .ReadHandshake()
        .ReadRequest()
        .Respond(0)
        .ReadRequest()
        .Respond(200)
        .ReadRequest()
        .Respond(320);
}

}  // namespace

// Sets up the library and the loopback server, measures in interleaved rounds, prints the medians
// and finally compares fingerprints. Returns 2 for wrong arguments, 1 when the setup or a check
// fails or the fingerprints differ, and 0 otherwise.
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
    // atoi gives 0 for text that is not a number, and max lifts that and negative values to 1, so
    // at least one round is counted: "abc" runs 1 round, no argument runs 3.
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string taskbay = jobs::FindTaskbay();
    const std::string ffmpeg = platform::FindCompanionProgram("ffmpeg", nullptr);
    if (taskbay.empty() || ffmpeg.empty()) {
        std::fprintf(stderr, "bench_upload: Taskbay or ffmpeg not found\n");
        return 1;
    }

    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char base[] = "/tmp/bench_upload.XXXXXX";
    if (mkdtemp(base) == nullptr) return 1;
    // The library's folders (log, archive_temp) go with the run, however it ends.
    struct RemoveBase {
        const char* path;
        // Runs on each return from main after this point, early failures included. The error_code
        // overload keeps a failed removal from throwing out of a destructor. `base` is declared
        // earlier and so outlives the pointer kept here.
        ~RemoveBase() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove_base{base};
    OstrelAPISetEnv(base, 0);
    // The address and port given here are not the ones the checks use: whole_check passes the
    // loopback server's port to OstrelAPIConnectArg. Both log levels are off, which keeps log
    // output out of the timings.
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
    // One limit for all the VideoFront and AudioFront jobs below, timed steps and fingerprint
    // comparison alike, made from a timeout of 60 seconds.
    const int32_t ticks = jobs::FeatureTicks(60);
    // The hash pair is computed here just for the file size it reports, which places the second
    // hash read and appears in the summary. The hashes themselves are dropped.
    uint64_t size = 0;
    {
        char h1[api::kPartHashBytes], h2[api::kPartHashBytes];
        api::HashPair(file.c_str(), h1, h2, &size);
    }

    support::ScriptedServer server;
    // The bound is inclusive because the uncounted round 0 also runs a check: 3 rounds need 4
    // scripts.
    for (int i = 0; i <= runs; ++i) server.Add(PlainCheckAnswers());
    // TimeMs hands back nothing but a duration, so a failed check is reported through this flag.
    // The round loop tests it right after the check, before any time of that round is recorded.
    bool check_failed = false;
    auto whole_check = [&] {
        OstrelAPI* api = OstrelAPINew();
        if (api == nullptr || OstrelAPIConnectArg(api, "127.0.0.1", server.port()) != 0) {
            check_failed = true;
            return;
        }
        OstrelReport* report = NewReport();
        const int32_t rc = OstrelAPIUploadCheck(api, "bench", file.c_str(), "t", "u", report, 1);
        // 3 is the loopback server's pass; anything else means a step did not run as it should.
        const int32_t code = report->count > 0 ? (*report->entries)[0].code : 0;
        // A report without entries was given code 0 above, so it fails here too and `entries` is
        // not read in that case.
        if (rc != 0 || code != 3) {
            std::fprintf(stderr, "bench_upload: the check gave %d, code %d (expected 0, code 3)\n", rc, code);
            check_failed = true;
        }
        DeleteReport(report);
        OstrelAPIDisconnect(api);
        OstrelAPIDelete(api);
    };

    // One row of a table: `name` is the printed label, `run` the work to time, and `ms` collects
    // one sample per counted round for Median.
    struct Measure {
        std::string name;
        std::function<void()> run;
        std::vector<double> ms;
    };
    std::vector<Measure> steps = {
        {"GetArchiveEntryCount job", [&] { jobs::GetArchiveEntryCount(file, nullptr); }, {}},
        {"GetFiletype job", [&] { jobs::GetFiletype(file, nullptr); }, {}},
        {"hash pair, twice (hash and feature checks)",
         [&] {
             for (int i = 0; i < 2; ++i) {
                 char h1[api::kPartHashBytes], h2[api::kPartHashBytes];
                 uint64_t s = 0;
                 api::HashPair(file.c_str(), h1, h2, &s);
             }
         },
         {}},
        {"GetDuration job", [&] { jobs::GetDuration(file, nullptr); }, {}},
    };
    for (int w = 0; w < 2; ++w) {
        const int32_t s = plan.video_start[w];
        // `s` is captured by value because it ends with this pass of the loop, while the closure
        // is called much later. What is captured by reference belongs to main and lives until the
        // rounds are over.
        steps.push_back({"VideoFront job " + std::to_string(s) + "-" + std::to_string(s + api::kVideoWindowS) + " s",
                         [&, s] { jobs::VideoFront(file, s, api::kVideoWindowS, ticks, nullptr); },
                         {}});
    }
    for (int w = 0; w < 2; ++w) {
        const int32_t s = plan.audio_start[w];
        steps.push_back({"AudioFront job " + std::to_string(s) + "-" + std::to_string(s + api::kAudioWindowS) + " s",
                         [&, s] { jobs::AudioFront(file, s, api::kAudioWindowS, ticks, nullptr); },
                         {}});
    }
    steps.push_back({"united hash", [&] { api::HexHash(nullptr, file.c_str()); }, {}});

    // Builds the full argument list, the program's name first. Options placed before -i apply to
    // the input, so -threads sets the decoder's threads, -ss seeks in the file and -t limits how
    // much is read. With "0" ffmpeg chooses the thread count itself.
    auto ffmpeg_args = [&](bool video, int32_t start, const char* threads = "1") {
        std::vector<std::string> a = {ffmpeg,
                                      "-nostdin",
                                      "-loglevel",
                                      "error",
                                      "-threads",
                                      threads,
                                      "-filter_threads",
                                      "1",
                                      "-ss",
                                      std::to_string(start),
                                      "-t",
                                      std::to_string(video ? api::kVideoWindowS : api::kAudioWindowS),
                                      "-i",
                                      file};
        if (video) {
            // Drops the sound and scales to 200 pixels wide; -2 keeps the aspect ratio with an
            // even height, so 1920x1080 becomes 200x112. The null output discards the frames,
            // leaving decoding and scaling as the work.
            a.insert(a.end(), {"-an", "-vf", "scale=200:-2:flags=neighbor", "-f", "null", "-"});
        } else {
            a.insert(a.end(), {"-vn", "-ac", "2", "-ar", "16000", "-f", "null", "-"});
        }
        return a;
    };
    // Start of the second hash window. A file of 25 MiB with a 10 MiB window gives 15 MiB, so the
    // read ends at the end of the file; one of 6 MiB is below the window size and gives its
    // middle, 3 MiB.
    const uint64_t second = size < api::kHashWindowBytes ? size / 2 : size - api::kHashWindowBytes;
    std::vector<Measure> floor = {
        {"6 starts of Taskbay (links FFmpeg)",
         [&] {
             // With --help the program has no job to do, so what is timed is mostly starting and
             // loading it.
             for (int i = 0; i < 6; ++i) RunProgram(taskbay, {taskbay, "--help"});
         },
         {}},
    };
    // FFmpeg alone on each window a job decodes, as a process of its own.
    auto add_windows = [&](std::vector<Measure>* to, bool video, const char* threads, const std::string& how) {
        for (int w = 0; w < 2; ++w) {
            const int32_t start = video ? plan.video_start[w] : plan.audio_start[w];
            // The arguments are built here, outside the timed call, and copied into the closure,
            // which outlives this variable.
            const auto a = ffmpeg_args(video, start, threads);
            to->push_back({std::string(video ? "ffmpeg video " : "ffmpeg audio ") + std::to_string(start) + "-" +
                               std::to_string(start + (video ? api::kVideoWindowS : api::kAudioWindowS)) + " s" + how,
                           [&, a] { RunProgram(ffmpeg, a); },
                           {}});
        }
    };
    // Copied into both floors, so each copy gathers its own samples and the reads are timed
    // separately for each.
    const Measure hash_reads = {"3 hash reads of 10 MiB",
                                [&] {
                                    HashRead(file, 0);
                                    HashRead(file, second);
                                    HashRead(file, 0);
                                },
                                {}};
    add_windows(&floor, true, "1", ", 1 thread");
    add_windows(&floor, false, "1", ", 1 thread");
    floor.push_back(hash_reads);

    std::vector<Measure> threaded = {};
    // Only the video windows get the decoder's own choice of threads; the audio windows keep one
    // thread in both floors.
    add_windows(&threaded, true, "0", ", -threads 0");
    add_windows(&threaded, false, "1", "");
    threaded.push_back(hash_reads);

    // Rounds interleave the check, its steps and the floors, so that a change of machine load
    // weighs on all alike. Round 0 warms the page cache and is not counted.
    std::vector<double> whole, floor_totals, threaded_totals;
    for (int round = 0; round <= runs; ++round) {
        const double w = TimeMs(whole_check);
        if (check_failed) return 1;
        double f = 0;
        for (auto& m : steps) {
            const double ms = TimeMs(m.run);
            if (round > 0) m.ms.push_back(ms);
        }
        for (auto& m : floor) {
            const double ms = TimeMs(m.run);
            f += ms;
            if (round > 0) m.ms.push_back(ms);
        }
        double t = 0;
        for (auto& m : threaded) {
            const double ms = TimeMs(m.run);
            t += ms;
            if (round > 0) m.ms.push_back(ms);
        }
        if (round > 0) {
            whole.push_back(w);
            floor_totals.push_back(f);
            threaded_totals.push_back(t);
            // The ratio of a round sets its check against the threaded floor of that same round;
            // the one-thread floor is printed for comparison only.
            std::printf("round %d: check %.1f ms, threaded floor %.1f ms, ratio %.2f; one-thread floor %.1f ms\n",
                        round, w, t, w / t, f);
        }
    }

    std::printf("\nfile %s: %d s, %llu bytes; medians of %d rounds\n\n", file.c_str(), duration,
                static_cast<unsigned long long>(size), runs);
    // This total adds up the medians of the steps, unlike the floor totals, which are medians of
    // whole rounds.
    double steps_total = 0;
    std::printf("%-44s %10s\n", "step of the check (on its own)", "ms");
    for (const auto& m : steps) {
        std::printf("%-44s %10.1f\n", m.name.c_str(), Median(m.ms));
        steps_total += Median(m.ms);
    }
    std::printf("%-44s %10.1f\n", "sum of the steps", steps_total);
    std::printf("\n%-44s %10s\n", "threaded floor", "ms");
    for (const auto& m : threaded) std::printf("%-44s %10.1f\n", m.name.c_str(), Median(m.ms));
    // The median of the round totals need not equal the sum of the rows above. Rows of 1, 2, 9 and
    // 9, 1, 2 have medians of 2 each, but their round totals are 10, 3 and 11, with a median of
    // 10.
    const double threaded_total = Median(threaded_totals);
    std::printf("%-44s %10.1f\n", "threaded floor total", threaded_total);
    std::printf("\n%-44s %10s\n", "one-thread floor", "ms");
    for (const auto& m : floor) std::printf("%-44s %10.1f\n", m.name.c_str(), Median(m.ms));
    const double check = Median(whole), floor_total = Median(floor_totals);
    std::printf("%-44s %10.1f\n", "one-thread floor total", floor_total);
    std::printf("\n%-44s %10.1f\n", "whole upload check", check);
    // The target is only printed; missing it does not change the exit status.
    std::printf("%-44s %10.2f  (target: at most 1.10)\n", "ratio check / threaded floor", check / threaded_total);
    std::printf("%-44s %10.2f\n", "ratio check / one-thread floor", check / floor_total);

    // The fingerprints as the check makes them, and with one decoder thread in spawned jobs.
    auto windows = [&](const jobs::JobSettings& settings) {
        std::vector<uint64_t> digests;
        for (int w = 0; w < 2; ++w) {
            const auto f =
                jobs::VideoFront(file, plan.video_start[w], api::kVideoWindowS, ticks, nullptr, nullptr, 0, settings);
            // A job without a result is entered as 0, which keeps the four places in line with the
            // order of the printed heading.
            digests.push_back(f ? Digest(f->bytes) : 0);
        }
        for (int w = 0; w < 2; ++w) {
            const auto f =
                jobs::AudioFront(file, plan.audio_start[w], api::kAudioWindowS, ticks, nullptr, nullptr, 0, settings);
            digests.push_back(f ? Digest(f->bytes) : 0);
        }
        return digests;
    };
    // Taken before the variable below is set, so these jobs run with the usual number of decoder
    // threads.
    const std::vector<uint64_t> now = windows(jobs::DefaultJobSettings());
    // Spawned jobs read the decoder threads from the environment they inherit.
    setenv("OSTREL_DECODER_THREADS", "1", 1);
    jobs::JobSettings spawned = jobs::DefaultJobSettings();
    spawned.job_server = false;
    const std::vector<uint64_t> alone = windows(spawned);
    unsetenv("OSTREL_DECODER_THREADS");
    std::printf("\nfingerprint digests (video 1, video 2, audio 1, audio 2):\n");
    for (size_t i = 0; i < now.size(); ++i)
        std::printf("  %016llx  one thread, spawned %016llx  %s\n", static_cast<unsigned long long>(now[i]),
                    static_cast<unsigned long long>(alone[i]), now[i] == alone[i] ? "equal" : "DIFFERENT");
    // The exit status depends on the fingerprints alone: all four digests have to agree in both
    // settings.
    return now == alone ? 0 : 1;
}
