#include "api/feature_check_verdict.h"

namespace api {
namespace {

constexpr int32_t kVerdictVideoMatch = 1;
constexpr int32_t kVerdictAudioMatch = 2;
constexpr int32_t kVerdictVideoPass = 3;
constexpr int32_t kVerdictAudioPass = 4;

}  // namespace

int32_t FeatureVerdictCode(int32_t return_code, int32_t selector, int32_t code) {
    const bool audio = selector == 2;
    const int32_t base = audio ? kAudioCodeBase : 0;
    if (return_code == base + kFeaturePass || return_code == base + kFeaturePassOther)
        return audio ? kVerdictAudioPass : kVerdictVideoPass;
    if (return_code == base + kFeatureMatch) return audio ? kVerdictAudioMatch : kVerdictVideoMatch;
    return code;
}

int32_t FeatureNotJudgedCode(int32_t selector, int32_t code) {
    if (selector == 1) return kVerdictVideoPass;
    if (selector == 2) return kVerdictAudioPass;
    return code;
}

}  // namespace api
