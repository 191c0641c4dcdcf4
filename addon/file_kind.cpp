/*
 * Sorts a file into a kind in two independent ways: by looking its extension up in a fixed table,
 * or by comparing its first 16 bytes with known signatures. Both answer kKindNone when nothing
 * matches, and the signature way also when the file cannot be opened or is shorter than 16 bytes.
 * Neither consults the other, so a renamed file can get two different kinds.
 */
#include "addon/file_kind.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr FileKindEntry kTable[kFileKindCount] = {
    {kKindNone, "", ""},
    {kKindMpegAudio, "MPEG Audio", "|MP2|MP3|"},
    {kKindOggAudio, "OGG Audio", "|OGG|"},
    {kKindWindowsMedia, "Microsoft Media Audio/Video", "|ASF|WMV|WMA|"},
    {kKindZip, "ZIP", "|ZIP|JAR|CBZ|"},
    {kKindRar, "RAR", "|RAR|CBR|"},
    {kKindAce, "ACE", "|ACE|"},
    {kKindIsoNrg, "ISO/NRG", "|ISO|NRG|"},
    {kKindMpegVideo, "MPEG Video", "|MPG|MPEG|"},
    {kKindAvi, "AVI", "|AVI|DIVX|"},
    {kKindAviEncode, "AVI Encode", "|MP4|MKV|"},
    {kKindJpeg, "JPEG", "|JPG|JPEG|"},
    {kKindPng, "PNG", "|PNG|"},
    {kKindGif, "GIF", "|GIF|"},
    {kKindPdf, "PDF", "|PDF|"},
    {kKindDoc, "DOC", "|DOC|TXT|HWP|"},
    {kKindSmi, "SMI", "|SMI|"},
    {kKindExe, "WIN/DOS EXE", "|EXE|COM|DLL|SYS|CPL|FON|OCX|SCR|VBX|"},
    {kKindNoRealFile, "NoRealFile", ""},
};

constexpr size_t kSignatureBytes = 16;

constexpr unsigned char kAsfGuid[kSignatureBytes] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// There is no bounds check: at + n must stay within the 16 bytes read. "**ACE**" at 7, for
// example, covers bytes 7 to 13.
bool Starts(const unsigned char* b, const void* what, size_t n, size_t at = 0) {
    return std::memcmp(b + at, what, n) == 0;
}

FileKind BySignature(const unsigned char* b) {
    if (Starts(b, kAsfGuid, sizeof kAsfGuid)) return kKindWindowsMedia;
    if (Starts(b, "ID3\x03", 4) || (b[0] == 0xFE && b[1] == 0xFB)) return kKindMpegAudio;
    if (Starts(b, "OggS", 4)) return kKindOggAudio;
    if (Starts(b, "PK\x03\x04", 4)) return kKindZip;
    if (Starts(b, "Rar!", 4)) return kKindRar;
    if (Starts(b, "**ACE**", 7, 7)) return kKindAce;
    // RIFF is a container that WAV uses too, so the form type at byte 8 decides.
    if (Starts(b, "RIFF", 4) && Starts(b, "AVI", 3, 8)) return kKindAvi;
    if (Starts(b, "\x00\x00\x01\xBA", 4)) return kKindMpegVideo;
    if (Starts(b, "%PDF", 4)) return kKindPdf;
    if (Starts(b, kPng, sizeof kPng)) return kKindPng;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && (b[3] == 0xE1 || b[3] == 0xE0)) return kKindJpeg;
    if (Starts(b, "GIF8", 4) && (b[4] == '7' || b[4] == '9') && b[5] == 'a') return kKindGif;
    if (Starts(b, "MZ", 2)) return kKindExe;
    // The loosest test comes last: eleven set bits, the MPEG frame sync. 0xFF 0xFB passes, as 0xFB
    // & 0xE0 is 0xE0; a JPEG's 0xFF 0xD8 does not, as 0xD8 & 0xE0 is 0xC0.
    if (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) return kKindMpegAudio;
    return kKindNone;
}

}  // namespace

const FileKindEntry* FileKindTable() { return kTable; }

FileKind ClassifyByExtension(const std::string& extension) {
    std::string cleaned = extension;
    for (char& c : cleaned) {
        if (c == '.') c = ' ';
    }
    // Only the ends are trimmed: ".mp3" becomes "mp3", while an inner dot stays a space and
    // matches nothing in the table.
    size_t first = cleaned.find_first_not_of(' ');
    if (first == std::string::npos) return kKindNone;
    cleaned = cleaned.substr(first, cleaned.find_last_not_of(' ') - first + 1);

    // The last entry (118) is never looked at.
    for (int i = 0; i < kFileKindCount - 1; ++i) {
        const char* list = kTable[i].extensions;
        const char* piece = list;
        while (*piece != '\0') {
            const char* end = std::strchr(piece, '|');
            if (end == nullptr) end = piece + std::strlen(piece);
            size_t n = static_cast<size_t>(end - piece);
            // Comparing the lengths first stops a prefix from matching: "MPE" is not "MPEG". The
            // empty piece before the leading bar is skipped by n > 0.
            if (n > 0 && n == cleaned.size() && strncasecmp(piece, cleaned.data(), n) == 0) return kTable[i].code;
            piece = *end == '\0' ? end : end + 1;
        }
    }
    return kKindNone;
}

FileKind ClassifyBySignature(const std::string& path) {
    // O_NONBLOCK: a FIFO or device in the share list must not stall the walk.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return kKindNone;
    unsigned char b[kSignatureBytes];
    // Reading at an offset fails on a FIFO, which therefore ends as kKindNone, like a short file.
    ssize_t n = pread(fd, b, sizeof b, 0);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof b)) return kKindNone;
    return BySignature(b);
}

// kKindAviEncode can come only from the extension; no signature test returns it.
bool IsVideoKind(FileKind kind) { return kind == kKindMpegVideo || kind == kKindAvi || kind == kKindAviEncode; }
