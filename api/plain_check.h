// The plain-file check: the verdict of one file that is not treated as an archive. Small files
// and files without a usable media stream are not examined; otherwise the file type picks the
// server, the hash check runs and, when the hashes do not settle the file, the feature check.
#ifndef OSTREL_API_PLAIN_CHECK_H
#define OSTREL_API_PLAIN_CHECK_H

#include <cstdint>

#include "ostrelapi.h"

namespace api {

// For a caller with a key: the key is registered with the title and URL first. 0 when the record
// holds the verdict; -401 when the file cannot be opened; other negative codes are passed through
// from the key registration, the hash check or the feature check. With `for_download` set the
// check ends after the hash check (code 7 when it did not settle the file).
int32_t CheckFull(OstrelAPI* api, const char* key, const char* path, const char* title, const char* url,
                  OstrelResult* record, int32_t for_download);

// For a caller without a key (and every archive member): no registration, the empty key, the
// last error set for files that cannot be opened or hold no media, and -303 when a stop was asked
// for during the file-type job.
int32_t CheckWithoutSiteKey(OstrelAPI* api, const char* path, OstrelResult* record, int32_t for_download);

}  // namespace api

#endif
