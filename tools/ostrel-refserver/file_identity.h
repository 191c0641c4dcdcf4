// The identity a matching server knows a file by: two Base64 MD5 part hashes and the size,
// computed by the library's own hasher.
#ifndef OSTREL_TOOLS_REFSERVER_FILE_IDENTITY_H
#define OSTREL_TOOLS_REFSERVER_FILE_IDENTITY_H

#include <cstdint>
#include <string>

namespace refserver {

struct FileIdentity {
    std::string hash1;  // 24 Base64 characters
    std::string hash2;
    uint64_t size = 0;
};

// False (with a reason) when the file cannot be read or is empty.
bool ComputeFileIdentity(const std::string& path, FileIdentity* out, std::string* error);

}  // namespace refserver

#endif
