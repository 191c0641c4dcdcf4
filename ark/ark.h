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

class IArk {
public:
    virtual int Open(const char* path, const char* password) = 0;  // 0: non-zero when open
    virtual void Close() = 0;                                        // 1
    virtual int GetFileItemCount() = 0;                              // 2
    virtual int Reserved3() = 0;                                     // 3
    virtual int ExtractAllTo(IArkDllStream* stream) = 0;             // 4
    virtual int Reserved5() = 0;                                     // 5
    virtual int Reserved6() = 0;                                     // 6
    virtual int Reserved7() = 0;                                     // 7
    virtual void SetEvent(IArkDllProgress* progress) = 0;            // 8
protected:
    ~IArk() = default;
};

// Null for any interface version other than kArkInterfaceVersion.
IArk* CreateArkDll(int version);
// Process-wide option block; the callers pass the address of an int holding 1.
int SetArkEnv(const int* options);
void DeleteArkDll(IArk* ark);

}  // namespace ark

#endif
