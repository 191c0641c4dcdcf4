// What kind of file a shared file is, by the extension of its name and by its first 16 bytes.
#ifndef OSTREL_ADDON_FILE_KIND_H
#define OSTREL_ADDON_FILE_KIND_H

#include <cstdint>
#include <string>

using FileKind = int32_t;

constexpr FileKind kKindNone = 100;
constexpr FileKind kKindMpegAudio = 101;
constexpr FileKind kKindOggAudio = 102;
constexpr FileKind kKindWindowsMedia = 103;
constexpr FileKind kKindZip = 104;
constexpr FileKind kKindRar = 105;
constexpr FileKind kKindAce = 106;
constexpr FileKind kKindIsoNrg = 107;
constexpr FileKind kKindMpegVideo = 108;
constexpr FileKind kKindAvi = 109;
constexpr FileKind kKindAviEncode = 110;
constexpr FileKind kKindJpeg = 111;
constexpr FileKind kKindPng = 112;
constexpr FileKind kKindGif = 113;
constexpr FileKind kKindPdf = 114;
constexpr FileKind kKindDoc = 115;
constexpr FileKind kKindSmi = 116;
constexpr FileKind kKindExe = 117;
constexpr FileKind kKindNoRealFile = 118;

struct FileKindEntry {
    FileKind code;
    const char* name;
    const char* extensions;  // upper case, each enclosed in vertical bars
};

// The 19 kinds, in code order.
const FileKindEntry* FileKindTable();
constexpr int kFileKindCount = 19;

// `extension` is the name from its last dot on (dot included), or empty.
FileKind ClassifyByExtension(const std::string& extension);
// Reads exactly the first 16 bytes of the file.
FileKind ClassifyBySignature(const std::string& path);
// MPEG video, AVI and the MP4/MKV group go to the library.
bool IsVideoKind(FileKind kind);

#endif
