// Starts, loads what Taskbay loads and exits: the floor under the cost of one job.
#include <archive.h>
#include <fftw3.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("Usage: jobs_floor (exits at once; links the libraries Taskbay links)");
        return 0;
    }
    // One call into each library keeps it linked.
    const unsigned sum = avformat_version() + avcodec_version() + avutil_version() +
                         swscale_version() + swresample_version() +
                         static_cast<unsigned>(archive_version_number()) +
                         static_cast<unsigned>(fftwf_alignment_of(nullptr));
    return sum == 0 ? 1 : 0;
}
