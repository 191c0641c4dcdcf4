// The feature check: fingerprints of two video and two audio windows of a file, sent with the
// file's identity to the server the handle selects, and the server's answer as a verdict.
#ifndef OSTREL_API_FEATURE_CHECK_H
#define OSTREL_API_FEATURE_CHECK_H

#include <cstdint>

#include "ostrelapi.h"

namespace api {

// 1 when the exchange completed (the verdict, if any, is in the record), also for a duration out
// of range; a negative code on failure: the hash step's, -300, -301, -303, or the server's own
// negative code that came with a message. Expects a live handle, a connected selected server
// and a record; a null key is sent as the empty key. Its windows run as jobs side by side,
// one per processor.
int32_t CheckByFeature(OstrelAPI* api, const char* key, const char* path, int32_t file_type,
                       OstrelResult* record);

}  // namespace api

#endif
