// The fingerprints a client's feature check would send for a file (its four windows, chosen from
// the duration the same way), for the server's own "match" command and the robustness bench.
#ifndef OSTREL_TOOLS_REFSERVER_PROBE_H
#define OSTREL_TOOLS_REFSERVER_PROBE_H

#include <string>
#include <vector>

#include "tools/ostrel-refserver/enroll.h"
#include "tools/ostrel-refserver/fingerprint.h"

namespace refserver {

struct Probe {
    int32_t duration = 0;
    std::vector<VideoPrint> video;
    std::vector<AudioPrint> audio;
};

// Window starts of the client's plan: video 20 s at 0 (300 from 320 s on) and a quarter of the
// duration later; audio 45 s at 0 (180 from 225 s on) and a quarter later.
std::vector<int32_t> ClientVideoStarts(int32_t duration);
std::vector<int32_t> ClientAudioStarts(int32_t duration);

Probe ProbeFile(FingerprintSource& source, const std::string& path);

}  // namespace refserver

#endif
