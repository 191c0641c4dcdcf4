// The plain-file check: the verdict of one file that is not treated as an archive. Small files
// and files without a usable media stream are not examined; otherwise the file type picks the
// server, the hash check runs and, when the hashes do not settle the file, the feature check.
#ifndef OSTREL_API_PLAIN_CHECK_H
#define OSTREL_API_PLAIN_CHECK_H

#include <cstdint>

#include "api/check_request.h"
#include "ostrelapi.h"

namespace api {

// Checks request.path into *record. With a key, the key is registered with the title and URL
// first. 0 when the record holds the verdict; OSTREL_CANNOT_READ when the file cannot be opened;
// other negative codes are passed through from the key registration, the hash check or the
// feature check. A download check ends after the hash check (verdict 7 when it did not settle
// the file).
//
// Without a key (a caller without one, and every archive member): no registration, the empty key
// sent, the last error set for files that cannot be opened or hold no media, and OSTREL_STOPPED
// when a stop was asked for during the file-type job.
int32_t CheckPlainFile(OstrelAPI* api, const CheckRequest& request, OstrelResult* record);

}  // namespace api

#endif
