// Whether a path names a FIFO, a socket or a device (after links). Openers of outside files ask
// first: opening a FIFO blocks until a writer comes and a device may never end, so a job would
// sit out its whole time-out on a name that cannot hold media or an archive. Missing files,
// folders and regular files are not special: their own open reports them.
#ifndef OSTREL_PLATFORM_SPECIAL_FILE_H
#define OSTREL_PLATFORM_SPECIAL_FILE_H

namespace platform {

bool IsSpecialFile(const char* path);

}  // namespace platform

#endif
