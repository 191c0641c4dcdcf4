/*
 * Entry point of the executor program. It answers a lone help or version option itself, passes a
 * job server's command line to JobServerMain, and treats everything else, including a call without
 * arguments, as a job for TaskbayMain.
 */
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "jobs/executor.h"
#include "platform/job_server.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts(
            "Usage: Taskbay MODE SERIAL CHANNEL HEXARGS\n"
            "Runs one job for the filtering library and writes its result to descriptor CHANNEL.\n"
            "MODE is GetDuration, GetFiletype, VideoFront, AudioFront, GetArchiveEntryCount,\n"
            "DecompressArchive, GetStreams, VideoWindows or AudioWindows; HEXARGS are the job's argument bytes in lower-case hex.\n"
            "Started by the library; not meant to be run by hand.\n"
            "\n"
            "Taskbay --job-server FD PARENT_PID\n"
            "Serves the library process PARENT_PID on the socket FD: forks every job it is sent.\n"
            "\n"
            "Exit code: 0 once the job ran (its result, if any, went to CHANNEL), 255 for a command\n"
            "line of the wrong shape.");
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::puts(cli::VersionLine("Taskbay").c_str());
        return 0;
    }
    // Must be tested before the job path, which would otherwise take the option for a MODE.
    if (argc >= 2 && std::strcmp(argv[1], platform::kJobServerArgument) == 0) return jobs::JobServerMain(argc, argv);
    // TaskbayMain's code goes straight to EndProcessNow, whereas the branches above return from
    // main.
    platform::EndProcessNow(jobs::TaskbayMain(argc, argv));
}
