// Archives made at test time with the zip, 7z and bsdtar tools, cached in the fixture folder.
#ifndef OSTREL_TESTS_SUPPORT_ARCHIVE_FIXTURE_H
#define OSTREL_TESTS_SUPPORT_ARCHIVE_FIXTURE_H

#include <string>
#include <vector>

namespace support {

// A member as it is named inside the archive (it may climb out with "../" or, for the bsdtar
// formats, be absolute) and its bytes.
struct ArchiveMember {
    std::string name;
    std::string content;
};

// Builds the archive `name` (cached: a name is built once) in one of these formats:
//   "zip", "7z"            Info-ZIP zip and 7z; names are relative (they may climb with "../")
//   "tar", "tar.gz", "tar.bz2", "tar.xz", "tar.zst", "tar.lzma", "iso", "bsdzip", "bsd7z", "cpio"
//                          bsdtar; any name, set through its -s rename
// Member names must not contain ',' or quotes. Throws when a tool fails.
std::string MakeArchive(const std::string& name, const std::string& format, const std::vector<ArchiveMember>& members);

// A tar.gz of 100001 folder entries, one past the entry limit (cached).
std::string ManyEntriesArchive();

// A zip of one 8 MiB file of zeros, about 8 kB packed: an unpack-limit probe (cached).
std::string ZerosBombZip();

}  // namespace support

#endif
