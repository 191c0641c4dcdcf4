// Codes the check flows write and return: verdict codes of a result record, last-error values and
// the library return codes the flows produce themselves.
#ifndef OSTREL_API_UPLOAD_CHECK_CODES_H
#define OSTREL_API_UPLOAD_CHECK_CODES_H

#include <cstdint>

namespace api {

// Verdict codes (OstrelResult::code).
constexpr int32_t kVerdictVideoMatch = 1;
constexpr int32_t kVerdictAudioMatch = 2;
constexpr int32_t kVerdictVideoPass = 3;
constexpr int32_t kVerdictAudioPass = 4;
constexpr int32_t kVerdictNotChecked = 5;
constexpr int32_t kVerdictArchivePass = 6;
constexpr int32_t kVerdictDownloadUnsettled = 7;
constexpr int32_t kVerdictArchiveNotChecked = 8;

// Last-error values.
constexpr int32_t kLastErrorNone = 0;
constexpr int32_t kLastErrorSmallFile = 1;
constexpr int32_t kLastErrorCannotOpen = 2;
constexpr int32_t kLastErrorFileTypeOther = 3;

// Return codes.
constexpr int32_t kRcNotConnected = -203;
constexpr int32_t kRcStopped = -303;
constexpr int32_t kRcCannotOpen = -401;
constexpr int32_t kRcMissingArgument = -403;
constexpr int32_t kRcExecutorUnavailable = -501;  // the job executor could not be started
constexpr int32_t kRcJobNoResult = -502;          // a job the verdict needs gave no result
// A report array could not be allocated. Never leaves the library: the check ends there with
// the report as far as it was filled, as when anything else fails unexpectedly inside it.
constexpr int32_t kRcNoMemory = -9001;

// Files below this many bytes are not examined.
constexpr uint64_t kSmallFileBytes = 10240;

// File types of the GetFiletype job.
constexpr int32_t kFileTypeVideo = 1;
constexpr int32_t kFileTypeLastAudio = 4;  // 2, 3 and 4 are audio only
constexpr int32_t kFileTypeCannotOpen = -2;

}  // namespace api

#endif
