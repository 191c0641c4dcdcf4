// What a check is asked about, passed whole through the check flows.
#ifndef OSTREL_API_CHECK_REQUEST_H
#define OSTREL_API_CHECK_REQUEST_H

namespace api {

// An upload check goes on to the feature check when the hashes do not settle the file; a
// download check stops there (verdict 7).
enum class CheckKind { kUpload, kDownload };

// The caller's key (null for a caller without one, and for every archive member: nothing is
// registered then), the file (for an archive walk: the archive), and the title and URL
// registered with the key.
struct CheckRequest {
    const char* key = nullptr;
    const char* path = nullptr;
    const char* title = nullptr;
    const char* url = nullptr;
    CheckKind kind = CheckKind::kUpload;
};

}  // namespace api

#endif
