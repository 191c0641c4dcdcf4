// The two archive jobs of the executor.
#ifndef OSTREL_JOBS_ARCHIVE_JOBS_H
#define OSTREL_JOBS_ARCHIVE_JOBS_H

#include <cstdint>
#include <string>

#include "jobs/job_codec.h"

namespace jobs {

// Number of entries of any type; 0 when the file is no archive we open. An archive past
// limits::kMaxArchiveEntries reports one more than the limit, so that it is still taken for an
// archive and its unpacking fails closed; one whose entries cannot be listed (encrypted headers)
// gives -401.
int32_t GetArchiveEntryCountJob(const std::string& archive_path);

// Unpacks every regular-file member into "<base_dir>/archive_temp/<unpack_name>" as 00000000,
// 00000001, ... Returns the entry count when every member that holds data reached the folder
// whole; otherwise -401: the archive cannot be opened or listed, the folder cannot be had as ours
// (see OpenUnpackFolder), the archive exceeds the entry or byte budget, or a member was unreadable
// or could not be written (the folder then holds the members that were; the caller walks or
// removes it).
int32_t DecompressArchiveJob(const std::string& unpack_name, const std::string& base_dir,
                             const std::string& archive_path, const UnpackBudget* budget = nullptr);
// Sets the Ark layer's entry and byte budget for an unpack into the open folder: the lowest of
// the unpack limit, `budget` (when given) and the folder's free space less
// limits::kUnpackDiskReserveBytes. Before the box closes: it reads the file system's free space.
void ApplyUnpackBudget(int folder_fd, const UnpackBudget* budget);
// The unpack itself, into a folder already open (see OpenUnpackFolder), within the budget set.
int32_t DecompressArchiveInto(int folder_fd, const std::string& archive_path);

}  // namespace jobs

#endif
