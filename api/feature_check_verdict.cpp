/*
 * Maps a server's return code, or its refusal to judge, to the verdict stored in the record.
 */
#include "api/feature_check_verdict.h"

#include "api/handle.h"
#include "api/upload_check_codes.h"

namespace api {

// With selector 2, 10310 is a match, while a plain 310 leaves code unchanged. Other selectors are
// read as video here, unlike in FeatureNotJudgedCode.
int32_t FeatureVerdictCode(int32_t return_code, int32_t selector, int32_t code) {
    const bool audio = selector == kSelectAudio;
    const int32_t base = audio ? kAudioCodeBase : 0;
    if (return_code == base + kFeaturePass || return_code == base + kFeaturePassOther)
        return audio ? kVerdictAudioPass : kVerdictVideoPass;
    if (return_code == base + kFeatureMatch) return audio ? kVerdictAudioMatch : kVerdictVideoMatch;
    return code;
}

int32_t FeatureNotJudgedCode(int32_t selector, int32_t code) {
    if (selector == kSelectVideo) return kVerdictVideoPass;
    if (selector == kSelectAudio) return kVerdictAudioPass;
    return code;
}

}  // namespace api
