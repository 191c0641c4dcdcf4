// The two archive jobs of the executor.
#ifndef OSTREL_JOBS_ARCHIVE_JOBS_H
#define OSTREL_JOBS_ARCHIVE_JOBS_H

#include <cstdint>
#include <string>

namespace jobs {

// Number of entries of any type; 0 when the archive cannot be opened. An archive past
// limits::kMaxArchiveEntries reports one more than the limit, so that it is still taken for an
// archive and its unpacking fails closed.
int32_t GetArchiveEntryCountJob(const std::string& archive_path);

// Unpacks every regular-file member into "<base_dir>/archive_temp/<unpack_name>" as 00000000,
// 00000001, ... Returns the entry count, or -401 when the archive cannot be opened, the folder
// cannot be had as ours (see OpenUnpackFolder), or the archive exceeds the entry or unpack-byte
// limits (the folder may then hold part of the members; the caller removes it).
int32_t DecompressArchiveJob(const std::string& unpack_name, const std::string& base_dir,
                             const std::string& archive_path);
// The same into an unpack folder already open (see OpenUnpackFolder).
int32_t DecompressArchiveInto(int folder_fd, const std::string& archive_path);

}  // namespace jobs

#endif
