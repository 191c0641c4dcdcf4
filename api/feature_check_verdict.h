// How the matching server's answer to a check by feature becomes a verdict code. The audio
// server's codes are the video server's plus 10000.
#ifndef OSTREL_API_FEATURE_CHECK_VERDICT_H
#define OSTREL_API_FEATURE_CHECK_VERDICT_H

#include <cstdint>

#include "api/answer.h"

namespace api {

constexpr int32_t kFeatureMatch = 310;
constexpr int32_t kFeaturePass = 320;
constexpr int32_t kFeaturePassOther = 330;
// A server that refuses to judge the file (with a message): the file passes.
constexpr int32_t kFeatureNotJudged = -2;

// The record's code after a non-error answer (`code` is what the parser left). Only the
// selector 2 means the audio server's codes.
int32_t FeatureVerdictCode(int32_t return_code, int32_t selector, int32_t code);

// The record's code after a -2 answer: 3 on the video server, 4 on the audio server, else as is.
int32_t FeatureNotJudgedCode(int32_t selector, int32_t code);

}  // namespace api

#endif
