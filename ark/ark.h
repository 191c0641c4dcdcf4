// The archive-library layer: an Ark object that opens an archive, counts its entries and streams
// every regular-file entry through caller-supplied callbacks. Built on libarchive.
//
// The callers rely on the method order of the Ark object (open, close, count, -, extract, -, -, -,
// attach progress); keep the virtual tables in this order.
#ifndef OSTREL_ARK_ARK_H
#define OSTREL_ARK_ARK_H

#include <cstdint>

namespace ark {

// The only interface version CreateArkDll serves.
constexpr int kArkInterfaceVersion = 0x20090913;

// Where unpacked bytes go. Slot order is part of the contract.
class IArkDllStream {
public:
    virtual int OpenNext(void* entry) = 0;                      // 1: next output file; 1 = open
    virtual int SetEntryInfo(uint32_t low, uint32_t high) = 0;  // 2: informational; returns 1
    virtual int Write(const void* bytes, uint32_t count) = 0;   // 3: 1 when all bytes were written
    virtual int CloseCurrent() = 0;                             // 4: returns 1
protected:
    ~IArkDllStream() = default;
};

// Progress events; a sink may ask the library to cancel through the flags.
class IArkDllProgress {
public:
    virtual void OnProgress(void* entry, int* cancel_entry, int* cancel_all) = 0;
    virtual void OnProgress2(void* entry, void* info, int* cancel_entry, int* cancel_all) = 0;
    virtual void OnEvent(void* info) = 0;

protected:
    ~IArkDllProgress() = default;
};

// What ExtractAllTo reports. Callers that only unpack may ignore it; the unpack job turns
// kExtractOverLimit into a failure, so an archive bomb never counts as unpacked.
constexpr int kExtractDone = 1;         // every entry was read to its end
constexpr int kExtractFailed = 0;       // a read error or cancel ended the extraction early
constexpr int kExtractOverLimit = -1;   // too many entries or too many bytes: stopped, fail closed
constexpr int kExtractIncomplete = -2;  // a member holding data did not reach the stream whole

constexpr int kCountUnlistable = -1;

class IArk {
public:
    // 0: non-zero when open. Reads the whole listing once; the entry count stops one past
    // limits::kMaxArchiveEntries.
    virtual int Open(const char* path, const char* password) = 0;
    virtual void Close() = 0;  // 1
    // 2: every entry, of any type; kCountUnlistable for an archive whose format was recognised but
    // whose entries cannot be read (encrypted headers).
    virtual int GetFileItemCount() = 0;
    virtual int Reserved3() = 0;  // 3
    // 4: streams each regular-file entry (OpenNext, SetEntryInfo with its declared size, Write in
    // pieces, CloseCurrent). Directories, links, devices and hard-link entries are not streamed.
    // kExtractDone only when every entry that holds data was read to its end and written whole.
    // The first member that does not come out whole (unreadable: encrypted, bad checksum,
    // damaged, unsupported method; a file the stream could not open or write; a directory entry
    // carrying data) ends the extraction with kExtractIncomplete. Whenever an extraction ends
    // before kExtractDone, a member file that was open is left open, unclosed, so that the
    // caller can tell it from the whole members and discard it.
    virtual int ExtractAllTo(IArkDllStream* stream) = 0;
    virtual int Reserved5() = 0;                           // 5
    virtual int Reserved6() = 0;                           // 6
    virtual int Reserved7() = 0;                           // 7
    virtual void SetEvent(IArkDllProgress* progress) = 0;  // 8
protected:
    ~IArk() = default;
};

// Null for any interface version other than kArkInterfaceVersion.
IArk* CreateArkDll(int version);
// Process-wide option block; the callers pass the address of an int holding 1. No option changes
// behaviour today (member names are never used for paths, whatever the block says); returns 0, or
// -1 for a null block.
int SetArkEnv(const int* options);
void DeleteArkDll(IArk* ark);

// Bytes one extraction may write before it stops with kExtractOverLimit, counted as passed to the
// stream. Process-wide; default limits::kDefaultMaxUnpackBytes. An extraction also stops once it
// has written more than limits::kMaxUnpackRatio times the archive's size and more than
// limits::kUnpackRatioFloorBytes.
void SetArkUnpackLimit(uint64_t bytes);
uint64_t GetArkUnpackLimit();

// The bytes an archive of `archive_bytes` may unpack to under the ratio budget; an archive
// nested in it shares this with it.
uint64_t RatioBudget(uint64_t archive_bytes);

// Entries an archive may have; one more fails closed. Process-wide; default
// limits::kMaxArchiveEntries (a nested archive gets what its outer archives left).
void SetArkEntryLimit(uint32_t entries);
uint32_t GetArkEntryLimit();

}  // namespace ark

#endif
