// ZIP files written byte by byte, for what no archiver makes on purpose: a wrong checksum, an
// unknown method, a folder name holding data, members that overlap.
#ifndef OSTREL_TESTS_SUPPORT_ZIP_FORGE_H
#define OSTREL_TESTS_SUPPORT_ZIP_FORGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace support {

uint32_t Crc32(const std::string& bytes, uint32_t crc = 0);

// One member as stored: `data` is what follows its local header, `size` its unpacked size.
struct ForgedMember {
    std::string name;
    std::string data;
    uint16_t method = 0;  // 0 stored, 8 deflate, anything else unknown to readers
    uint32_t crc = 0;
    uint32_t size = 0;
};
// A stored member with its true checksum.
ForgedMember StoredMember(const std::string& name, const std::string& content);

// The ZIP `name` in the fixture folder (cached), with a central directory naming every member.
std::string ForgeZip(const std::string& name, const std::vector<ForgedMember>& members);

// An overlapping-member bomb: `files` members whose data all run through one deflate kernel of
// `kernel_bytes` zeros, each quoting the headers after it; a few kB that unpack to files x kernel.
std::string OverlapBombZip(const std::string& name, int files, size_t kernel_bytes);

}  // namespace support

#endif
