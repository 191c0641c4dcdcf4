/*
 * Pins how a file is sorted into a kind, either from its extension or from its leading bytes. Both
 * classifiers answer with the codes of one table, and IsVideoKind then picks the video kinds out
 * of those codes. Code 100 is the answer for whatever is not recognised, a path that cannot be
 * read included, so there is no separate error result to test.
 */
#include "addon/file_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/addon/addon_test_util.h"

namespace {

TEST(FileKindTest, TableHoldsNineteenKindsInCodeOrder) {
    const FileKindEntry* t = FileKindTable();
    // A kind's code is its index plus 100, so entry 10 must be code 110; a kind inserted in the
    // middle would shift the codes after it.
    for (int i = 0; i < kFileKindCount; ++i) EXPECT_EQ(t[i].code, 100 + i);
    EXPECT_STREQ(t[10].extensions, "|MP4|MKV|");
    EXPECT_STREQ(t[18].name, "NoRealFile");
}

// Case, surrounding spaces and leading dots do not matter, but the extension must match whole:
// ".mp" and ".mp33" both give 100, and so does a lone "|", the separator used inside the table's
// extension lists.
TEST(FileKindTest, ByExtension) {
    struct {
        const char* extension;
        FileKind kind;
    } cases[] = {{".MP3", 101},   {"mp3", 101},  {".Mp3", 101},  {".mpeg", 108}, {".divx", 109},
                 {".mkv", 110},   {".avi", 109}, {".MPG", 108},  {".vbx", 117},  {".cbz", 104},
                 {" .wmv ", 103}, {"", 100},     {".", 100},     {".tar", 100},  {".m4v", 100},
                 {"|", 100},      {".mp", 100},  {".mp33", 100}, {"..mp4", 110}};
    for (const auto& c : cases) EXPECT_EQ(ClassifyByExtension(c.extension), c.kind) << "\"" << c.extension << "\"";
}

TEST(FileKindTest, BySignatureOfTheFirstSixteenBytes) {
    addontest::ScratchDir dir;
    // Brings each sample to the sixteen bytes the classifier needs, so a 100 comes from the
    // content and not from the length.
    auto pad = [](std::string s) {
        s.resize(16, 'z');
        return s;
    };
    // Samples holding a zero byte pass their length, since the plain constructor would stop at the
    // zero. The RIFF literals are split because the A of "AVI " is a hex digit and would be read
    // as part of \x40.
    struct {
        std::string bytes;
        FileKind kind;
    } cases[] = {
        {std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16), 103},
        {pad("ID3\x03"), 101},
        {pad("ID3\x04"), 100},
        {pad("\xFE\xFB"), 101},
        {pad("\xFF\xFB"), 101},
        {pad("\xFF\xD8"), 100},  // high bits of the second byte not all set, no JPEG marker
        {pad("OggS"), 102},
        {pad(std::string("PK\x03\x04", 4)), 104},
        {pad("Rar!"), 105},
        {pad("1234567**ACE**"), 106},
        {pad("RIFF\x10\x20\x30\x40"
             "AVI "),
         109},
        {pad("RIFF\x10\x20\x30\x40"
             "WAVE"),
         100},
        {pad(std::string("\x00\x00\x01\xBA", 4)), 108},
        {pad(std::string("\x00\x00\x01\xB3", 4)), 100},
        {pad("%PDF-1.4"), 114},
        {pad("\x89PNG\r\n\x1A\n"), 112},
        {pad("\xFF\xD8\xFF\xE0"), 111},
        {pad("\xFF\xD8\xFF\xE1"), 111},
        {pad("\xFF\xD8\xFF\xDB"), 100},
        {pad("GIF89a"), 113},
        {pad("GIF87a"), 113},
        {pad("GIF88a"), 100},
        {pad("MZ"), 117},
        {pad("plain text file"), 100},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string path = dir.File("f" + std::to_string(i++));
        addontest::WriteFile(path, c.bytes);
        // The counter has already moved on here, so a failure that prints 1 is about file f0.
        EXPECT_EQ(ClassifyBySignature(path), c.kind) << i;
    }
    // Fifteen bytes are too few, whatever they start with; so are a folder and a missing file.
    addontest::WriteFile(dir.File("short"), std::string("RIFF\x10\x20\x30\x40"
                                                        "AVI abc",
                                                        15));
    EXPECT_EQ(ClassifyBySignature(dir.File("short")), 100);
    EXPECT_EQ(ClassifyBySignature(dir.path()), 100);
    EXPECT_EQ(ClassifyBySignature(dir.File("missing")), 100);
    // A FIFO in the share list must not stall the walk waiting for a writer.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ClassifyBySignature(dir.File("fifo")), 100);
    // 103, the answer for .wmv, is not among the video kinds.
    EXPECT_TRUE(IsVideoKind(108) && IsVideoKind(109) && IsVideoKind(110));
    EXPECT_FALSE(IsVideoKind(101) || IsVideoKind(100) || IsVideoKind(103));
}

}  // namespace
