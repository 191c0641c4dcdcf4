// Computes the identity hashes of each file as a check does: hash1 and hash2 (the hash pair) and
// the united hash. Prints them, so that a run can be compared with md5sum over the same ranges.
#include <cstdio>
#include <cstring>

#include "api/file_hash.h"
#include "ostrelapi.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf(
            "usage: bench_hash FILE...\n"
            "Prints the size, hash1, hash2, hash2's offset and the united hash of each FILE.\n");
        return argc < 2 ? 2 : 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        char hash1[api::kPartHashBytes] = {}, hash2[api::kPartHashBytes] = {};
        char united[api::kHexHashBytes] = {};
        uint64_t size = 0, united_size = 0;
        const int32_t pair = api::HashPair(argv[i], hash1, hash2, &size);
        const int32_t rc = OstrelAPIGetUnitedHash(argv[i], united, &united_size);
        if (pair != 0 || rc != 0) {
            std::fprintf(stderr, "%s: hash pair %d, united hash %d\n", argv[i], pair, rc);
            status = 1;
            continue;
        }
        std::printf("%s size=%llu hash1=%s hash2=%s hash2_offset=%llu united=%s\n", argv[i],
                    static_cast<unsigned long long>(size), hash1, hash2,
                    static_cast<unsigned long long>(api::SecondHashOffset(size)), united);
    }
    return status;
}
