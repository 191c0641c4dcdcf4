// A folder of unpacked members, listed, measured and made without ever following a symbolic link:
// entries are typed and removed relative to the open folder, so a link inside it can only ever be
// unlinked itself. The one listing that the library's member walk and the folder removal share.
#ifndef OSTREL_JOBS_ARCHIVE_FOLDER_H
#define OSTREL_JOBS_ARCHIVE_FOLDER_H

#include <cstdint>
#include <string>

namespace jobs {

class ArchiveFolder {
public:
    enum class Kind { kFolder, kFile, kOther, kGone };

    ArchiveFolder() = default;
    ~ArchiveFolder();
    ArchiveFolder(const ArchiveFolder&) = delete;
    ArchiveFolder& operator=(const ArchiveFolder&) = delete;

    // False when the folder cannot be listed, also when its last step is a link.
    bool Open(const std::string& path);
    // A sub-folder by its name in this folder, under the same rule.
    bool OpenChild(const ArchiveFolder& parent, const std::string& name);
    // Folder `name` below the open folder `dir_fd` (may be "."), under the same rule.
    bool OpenAt(int dir_fd, const char* name);

    // Next name in the platform's order, "." and ".." included; false at the end.
    bool Next(std::string* name);
    Kind KindOf(const std::string& name) const;
    // True when it is gone; else errno says why (EISDIR: a folder).
    bool RemoveFile(const std::string& name) const;
    bool RemoveFolder(const std::string& name) const;

    // Bytes of a regular file in this folder; 0 for anything else.
    uint64_t SizeOf(const std::string& name) const;

    // 0 once the listing is closed.
    int Close();

private:
    bool Adopt(int fd);
    int Fd() const;

    void* dir_ = nullptr;  // DIR*, kept out of this header
};

// Bytes of every regular file under `path`, links never followed; 0 when it cannot be listed.
uint64_t FolderBytes(const std::string& path);

// A private folder (0700); true when it was made.
bool MakeFolder(const std::string& path);

}  // namespace jobs

#endif
