#include "ark/ark_object.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/job_box.h"
#include "platform/limits.h"
#include "platform/special_file.h"

namespace ark {

namespace {

constexpr size_t kReadBlockBytes = 64 * 1024;
constexpr size_t kCopyBufferBytes = 256 * 1024;

// A reader over the job's already open file owns its copy of the descriptor.
struct ReaderFree {
    int fd = -1;
    void operator()(archive* a) const {
        archive_read_free(a);
        if (fd >= 0) close(fd);
    }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

using Enable = int (*)(archive*);

// Only the in-process compression filters we vouch for. filter_all would let libarchive run outside
// programs (lrzip, lzop, grzip). A filter that libarchive could only offer through an outside
// program (a build without its library) answers ARCHIVE_WARN; such a filter is left out, so its
// archives do not open, rather than starting the program.
const std::vector<Enable>& InProcessFilters() {
    static const std::vector<Enable> filters = [] {
        std::vector<Enable> usable;
        for (Enable enable :
             {archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_xz,
              archive_read_support_filter_lzma, archive_read_support_filter_zstd}) {
            Reader probe(archive_read_new());
            if (probe && enable(probe.get()) == ARCHIVE_OK) usable.push_back(enable);
        }
        return usable;
    }();
    return filters;
}

// Raw, mtree and empty are never enabled: they would make any file an "archive".
Reader MakeReader() {
    Reader a(archive_read_new());
    if (!a) return nullptr;
    for (Enable enable : InProcessFilters()) {
        if (enable(a.get()) != ARCHIVE_OK) return nullptr;
    }
    for (Enable enable :
         {archive_read_support_format_zip, archive_read_support_format_7zip, archive_read_support_format_rar,
          archive_read_support_format_rar5, archive_read_support_format_tar, archive_read_support_format_iso9660,
          archive_read_support_format_cab, archive_read_support_format_lha}) {
        if (enable(a.get()) != ARCHIVE_OK) return nullptr;
    }
    return a;
}

Reader OpenReader(const std::string& path) {
    Reader a = MakeReader();
    if (!a) return nullptr;
    // Inside a job's box nothing can be opened by name any more: the job's file comes as a copy
    // of the descriptor opened before.
    const int fd = platform::OpenJobFile(path.c_str());
    if (fd != platform::kNotJobFile) {
        if (fd < 0) return nullptr;
        a.get_deleter().fd = fd;
        if (archive_read_open_fd(a.get(), fd, kReadBlockBytes) != ARCHIVE_OK) return nullptr;
        return a;
    }
    if (archive_read_open_filename(a.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK) {
        return nullptr;
    }
    return a;
}

bool HeaderOk(int r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

// Only plain files carry bytes worth checking. A hard-link entry repeats an earlier entry and is
// streamed only when it carries data of its own (tar allows that).
bool Streamed(archive_entry* entry) {
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_symlink(entry) != nullptr) {
        return false;
    }
    return archive_entry_hardlink(entry) == nullptr ||
           (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0);
}

// Directories, links and devices hold no data, except a ZIP member whose name ends in "/" yet
// declares bytes (the reader makes it a directory and serves none of them). Other formats give
// directories a size of their own (an ISO extent), which is no member data.
bool CarriesData(archive* a, archive_entry* entry) {
    return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP &&
           archive_entry_filetype(entry) == AE_IFDIR && archive_entry_size_is_set(entry) &&
           archive_entry_size(entry) > 0;
}

// Bytes an archive of this size may unpack to before it counts as a bomb (overlapping members,
// stacked bzip2 streams); the floor keeps small, highly compressible archives usable. The size
// is that of the file being read: inside a job's box the path can no longer be looked up, only
// the open descriptor.
uint64_t RatioLimit(const Reader& reader, const std::string& path) {
    struct stat st;
    const int fd = reader.get_deleter().fd;
    const int rc = fd >= 0 ? fstat(fd, &st) : stat(path.c_str(), &st);
    if (rc != 0 || st.st_size < 0) return limits::kUnpackRatioFloorBytes;
    return RatioBudget(static_cast<uint64_t>(st.st_size));
}

}  // namespace

ArkObject::ArkObject() = default;

ArkObject::~ArkObject() { magic_ = 0; }

int ArkObject::Open(const char* path, const char* /*password: none supported*/) {
    Close();
    if (path == nullptr || platform::IsSpecialFile(path)) return 0;
    Reader a = OpenReader(path);
    if (!a) return 0;
    const uint32_t limit = GetArkEntryLimit();
    int count = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (!HeaderOk(r)) {
            // A format was recognised (the open succeeded) but not even the first header reads,
            // as with encrypted 7z headers: an archive, but one that cannot be screened. Later
            // damage keeps the entries seen so far; the extraction then fails closed.
            if (count == 0) count = kCountUnlistable;
            break;
        }
        // Stop one past the limit: enough to fail closed, without listing a bomb to its end.
        if (static_cast<uint32_t>(++count) > limit) break;
    }
    path_ = path;
    count_ = count;
    open_ = true;
    return 1;
}

void ArkObject::Close() {
    open_ = false;
    count_ = 0;
    path_.clear();
}

int ArkObject::GetFileItemCount() { return open_ ? count_ : 0; }

int ArkObject::ExtractAllTo(IArkDllStream* stream) {
    if (!open_ || stream == nullptr || count_ < 0) return kExtractFailed;
    const uint32_t entry_limit = GetArkEntryLimit();
    if (static_cast<uint32_t>(count_) > entry_limit) return kExtractOverLimit;
    Reader a = OpenReader(path_);
    if (!a) return kExtractFailed;
    buffer_.resize(kCopyBufferBytes);
    const uint64_t limit = std::min(GetArkUnpackLimit(), RatioLimit(a, path_));
    uint64_t written = 0;
    uint32_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return kExtractDone;
        if (!HeaderOk(r)) return kExtractIncomplete;
        // The file may have changed since it was listed; count again.
        if (++entries > entry_limit) return kExtractOverLimit;
        if (!Streamed(entry)) {
            // A name ending in "/" makes a directory, yet the member may carry bytes.
            if (CarriesData(a.get(), entry)) return kExtractIncomplete;
            continue;
        }
        if (progress_ != nullptr) {
            int skip_entry = 0;
            int stop_all = 0;
            progress_->OnProgress(entry, &skip_entry, &stop_all);
            if (stop_all != 0) return kExtractFailed;
            if (skip_entry != 0) return kExtractIncomplete;
        }
        // The member file could not be made (full disk, no inodes).
        if (stream->OpenNext(entry) == 0) return kExtractIncomplete;
        const uint64_t declared =
            archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
        stream->SetEntryInfo(static_cast<uint32_t>(declared), static_cast<uint32_t>(declared >> 32));
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer_.data(), buffer_.size());
            if (n == 0) break;
            // Encrypted, bad checksum, damaged stream, unsupported method: not the member. Its
            // file stays open for the caller to discard.
            if (n < 0) return kExtractIncomplete;
            if (written + static_cast<uint64_t>(n) > limit) return kExtractOverLimit;
            written += static_cast<uint64_t>(n);
            // A short write: the disk is full or the file too large.
            if (stream->Write(buffer_.data(), static_cast<uint32_t>(n)) == 0) return kExtractIncomplete;
        }
        stream->CloseCurrent();
    }
}

}  // namespace ark
