// The check flows' own constants beside the public codes: the one internal return code, the small
// file bound and the file types of the GetFiletype job.
#ifndef OSTREL_API_UPLOAD_CHECK_CODES_H
#define OSTREL_API_UPLOAD_CHECK_CODES_H

#include <cstdint>

#include "ostrelapi.h"

namespace api {

// Verdict, last-error and return codes are the public header's OSTREL_ names.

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
