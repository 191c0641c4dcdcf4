#include <cstdio>
#include <cstring>

#include "jobs/executor.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts(
            "Usage: Taskbay MODE SERIAL CHANNEL HEXARGS\n"
            "Runs one job for the filtering library and writes its result to descriptor CHANNEL.\n"
            "MODE is GetDuration, GetFiletype, VideoFront, AudioFront, GetArchiveEntryCount or\n"
            "DecompressArchive; HEXARGS are the job's argument bytes in lower-case hex.\n"
            "Started by the library; not meant to be run by hand.");
        return 0;
    }
    return jobs::TaskbayMain(argc, argv);
}
