// The job executor Taskbay: one job per process, one result message on the channel.
#ifndef OSTREL_JOBS_EXECUTOR_H
#define OSTREL_JOBS_EXECUTOR_H

#include <string>

namespace jobs {

// Runs the job `mode` on its hex arguments and returns the result text: the hex of the kind's
// result bytes, or "" for a mode that is not one of the six (matched exactly, case included).
// Arguments that do not decode give the kind's failure value ("" for the feature kinds).
// Exceptions (allocation failures) reach the caller.
std::string ExecuteJob(const std::string& mode, const std::string& hex_args);

// The program: Taskbay MODE SERIAL CHANNEL HEXARGS. Returns -1 (exit status 255) without sending
// for any other argument count, else 0.
int TaskbayMain(int argc, char** argv);

namespace testing {
// A test build of Taskbay runs this, inside the box of a media job ("BoxProbeMedia") or of an
// unpack job ("BoxProbeUnpack"), in place of the job; the shipped one never sets it, so these
// modes are unknown there. Arguments: three strings (what to try, the job's file or base
// folder, and a target or unpack folder name); `unpack_dir_fd` is -1 for the media box.
using BoxProbe = int32_t (*)(const std::string& what, const std::string& target, int unpack_dir_fd);
void SetBoxProbe(BoxProbe probe);
constexpr char kModeBoxProbeMedia[] = "BoxProbeMedia";
constexpr char kModeBoxProbeUnpack[] = "BoxProbeUnpack";
}  // namespace testing

// Taskbay --job-server FD PARENT_PID: the library's job server, forking every job it is sent
// from here, each of which runs TaskbayMain as a spawned Taskbay would. Returns its exit status.
int JobServerMain(int argc, char** argv);

}  // namespace jobs

#endif
