/*
 * Drives the Ark unpacker over real archives that shell tools build as fixtures. A test opens a
 * path, asks for the entry count and extracts into a stream of its own, which records, counts or
 * refuses the bytes it is given. The stream receives no names, so members are recognised by their
 * content alone. The unpack byte limit is set through free functions and not on an object, so a
 * test that changes it has to put the shipped value back.
 */
#include "ark/ark.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/archive_fixture.h"
#include "tests/support/fifo_fixture.h"
#include "tests/support/fixture_dir.h"
#include "tests/support/zip_forge.h"
#include "platform/limits.h"

namespace {

using support::ArchiveMember;

// Records what the Ark object streams.
class RecordingStream final : public ark::IArkDllStream {
public:
    int OpenNext(void*) override {
        // An open that arrives before the previous member was closed is counted, yet still starts
        // a new entry, so the bytes of two members do not run together. A missing close after the
        // last member is not counted.
        if (open_) ++unbalanced;
        open_ = true;
        files.emplace_back();
        return 1;
    }
    int SetEntryInfo(uint32_t, uint32_t) override { return 1; }
    int Write(const void* bytes, uint32_t count) override {
        // Bytes outside an open member are refused; without this check the first such write would
        // call back() on an empty vector.
        if (!open_) return 0;
        files.back().append(static_cast<const char*>(bytes), count);
        return 1;
    }
    int CloseCurrent() override {
        open_ = false;
        return 1;
    }
    std::vector<std::string> files;
    int unbalanced = 0;

private:
    bool open_ = false;
};

// Raises the `all` flag from both progress callbacks, so the cancellation works whichever of the
// two the extraction calls.
class CancelAll final : public ark::IArkDllProgress {
public:
    void OnProgress(void*, int*, int* all) override { *all = 1; }
    void OnProgress2(void*, void*, int*, int* all) override { *all = 1; }
    void OnEvent(void*) override {}
};

// Objects come from CreateArkDll and have to go back through DeleteArkDll, not through plain
// delete. unique_ptr skips the deleter for a null pointer, so a refused version needs no special
// care.
struct ArkDeleter {
    void operator()(ark::IArk* a) const { ark::DeleteArkDll(a); }
};
using ArkPtr = std::unique_ptr<ark::IArk, ArkDeleter>;

ArkPtr NewArk() { return ArkPtr(ark::CreateArkDll(ark::kArkInterfaceVersion)); }

// The three contents differ, so a sorted list of streamed contents is enough to tell which members
// arrived. Together they hold 12 + 70000 + 1 = 70013 bytes.
const std::vector<ArchiveMember> kThree = {
    {"one.txt", "first member"}, {"two.bin", std::string(70000, 'x')}, {"sub/three", "3"}};

// A wrong interface version yields null and not an object. The calls before Open show the idle
// state: a count of 0 and a failed extraction, without a crash.
TEST(Ark, ServesOnlyItsInterfaceVersion) {
    EXPECT_EQ(ark::CreateArkDll(0x20090912), nullptr);
    EXPECT_EQ(ark::CreateArkDll(0), nullptr);
    ArkPtr a = NewArk();
    ASSERT_NE(a, nullptr);
    const int one = 1;
    EXPECT_EQ(ark::SetArkEnv(&one), 0);
    EXPECT_EQ(ark::SetArkEnv(nullptr), -1);
    EXPECT_EQ(a->GetFileItemCount(), 0);  // nothing open yet
    RecordingStream stream;
    EXPECT_EQ(a->ExtractAllTo(&stream), ark::kExtractFailed);
    // Deleting null has no result to compare; the check is that the test gets past this line.
    ark::DeleteArkDll(nullptr);
}

TEST(Ark, CountsAndStreamsEveryFormat) {
    for (const char* format :
         {"zip", "7z", "tar", "tar.gz", "tar.bz2", "tar.xz", "tar.zst", "tar.lzma", "iso", "bsdzip", "bsd7z"}) {
        SCOPED_TRACE(format);
        const std::string path = support::MakeArchive(std::string("three.") + format, format, kThree);
        ArkPtr a = NewArk();
        ASSERT_NE(a->Open(path.c_str(), nullptr), 0);
        // An ISO image always holds its root folder, and a folder for "sub/".
        EXPECT_EQ(a->GetFileItemCount(), std::string(format) == "iso" ? 5 : 3);
        RecordingStream stream;
        EXPECT_EQ(a->ExtractAllTo(&stream), ark::kExtractDone);
        std::vector<std::string> expected = {"first member", std::string(70000, 'x'), "3"};
        // Tools may store the members in different orders, so both sides are sorted before they
        // are compared.
        std::sort(expected.begin(), expected.end());
        std::sort(stream.files.begin(), stream.files.end());
        EXPECT_EQ(stream.files, expected);
        EXPECT_EQ(stream.unbalanced, 0);
        a->Close();
        // Close drops the listing but leaves the object valid, so asking for the count is still
        // allowed and gives 0.
        EXPECT_EQ(a->GetFileItemCount(), 0);
    }
}

TEST(Ark, RefusesWhatIsNotAnArchiveOfItsFormats) {
    const std::string dir = support::FixtureDir();
    const std::string text = support::MakeFixture("ark_text.txt", "(seq 1 2000 > {out})");
    const std::string empty = dir + "/ark_empty_file";
    // The file is removed and made again so that leftovers of an earlier run cannot give it
    // content.
    support::RunShell("rm -f '" + empty + "' && touch '" + empty + "'");
    const std::string cpio = support::MakeArchive("plain.cpio", "cpio", {{"a", "aaaa"}});
    const std::string mtree = support::MakeFixture("ark.mtree", "(printf '#mtree\\na type=file\\n' > {out})");
    // Compressions outside the five in-process filters.
    const std::string lz4 = support::MakeFixture("ark_plain.tar.lz4", "(cd / && bsdtar --lz4 -cf {out} etc/hostname)");
    const std::string compress = support::MakeFixture("ark_plain.tar.Z", "(cd / && bsdtar -Z -cf {out} etc/hostname)");
    // A zip that lost its start: the first header is damaged.
    const std::string zip = support::MakeArchive("ark_cut.zip", "zip", kThree);
    // Output starts at byte 40, so 39 bytes are lost, more than the 30-byte fixed part of a ZIP
    // local header. The central directory at the end of the file is still there, so a reader that
    // looked only at the end would accept this file.
    const std::string headless = support::MakeFixture("ark_headless.zip", "(tail -c +40 '" + zip + "' > {out})");
    for (const std::string& path : {text, empty, cpio, mtree, lz4, compress, headless, dir, dir + "/no such file"}) {
        SCOPED_TRACE(path);
        ArkPtr a = NewArk();
        EXPECT_EQ(a->Open(path.c_str(), nullptr), 0);
        // After a refused Open the object has to look as if nothing had been opened.
        EXPECT_EQ(a->GetFileItemCount(), 0);
    }
    ArkPtr a = NewArk();
    EXPECT_EQ(a->Open(nullptr, nullptr), 0);
}

// A FIFO named like an archive would hold the job until its time-out; it is refused at once.
TEST(Ark, FifoNamedLikeAnArchiveIsRefusedWithoutWaiting) {
    support::FifoFixture fifo("ark_fifo.zip");
    ArkPtr a = NewArk();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a->Open(fifo.path().c_str(), nullptr), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a prompt return shows
    // that the file type was looked at first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ArkPtr b = NewArk();
    // A device that yields zeros without end is refused as well; reading it in search of an
    // archive would not finish.
    EXPECT_EQ(b->Open("/dev/zero", nullptr), 0);
}

TEST(Ark, StreamsOnlyRegularFilesAndNeverNames) {
    // bsdtar keeps what it is given: a climbing name, an absolute name, a symbolic link, a hard
    // link and a character device.
    const std::string tar = support::MakeFixture(
        "ark_hostile.tar",
        "(d=$(mktemp -d) && cd $d && echo climbing > x && echo plain > y && ln -s /etc/passwd link && "
        "ln y hard && bsdtar -P -cf {out} -s ',^x$,../../escaped,' x y link hard /dev/null && "
        "bsdtar -P -rf {out} -s ',^.*/y$,/tmp/absolute,' $d/y; rc=$?; rm -rf $d; exit $rc)");
    ArkPtr a = NewArk();
    ASSERT_NE(a->Open(tar.c_str(), nullptr), 0);
    // The six are x, y, the symbolic link, the hard link, /dev/null and the copy of y that the
    // second bsdtar call appends.
    EXPECT_EQ(a->GetFileItemCount(), 6);  // every entry counts
    RecordingStream stream;
    EXPECT_EQ(a->ExtractAllTo(&stream), ark::kExtractDone);
    // Three of the six carry file data: x, y and the appended copy, hence "plain" twice. The links
    // and the device yield no stream entry at all. Nothing is sorted here, so archive order is
    // checked too.
    EXPECT_EQ(stream.files, (std::vector<std::string>{"climbing\n", "plain\n", "plain\n"}));
}

TEST(Ark, StopsAnUnpackPastTheByteLimit) {
    // A few kB that inflate to 8 MiB.
    const std::string bomb = support::MakeFixture("ark_bomb.zip",
                                                  "(d=$(mktemp -d) && head -c 8388608 /dev/zero > $d/zeros && "
                                                  "(cd $d && zip -q -9 {out} zeros); rc=$?; rm -rf $d; exit $rc)");
    // Kept so that the last line of the test can restore it; later tests in the same process
    // depend on the shipped limit.
    const uint64_t shipped = ark::GetArkUnpackLimit();
    EXPECT_EQ(shipped, limits::kDefaultMaxUnpackBytes);
    ark::SetArkUnpackLimit(1 << 20);
    ArkPtr a = NewArk();
    ASSERT_NE(a->Open(bomb.c_str(), nullptr), 0);
    RecordingStream stream;
    EXPECT_EQ(a->ExtractAllTo(&stream), ark::kExtractOverLimit);
    size_t streamed = 0;
    for (const std::string& f : stream.files) streamed += f.size();
    // Part of the member may be streamed before the stop, but no byte beyond the 1 MiB limit.
    EXPECT_LE(streamed, 1u << 20);
    // Exactly at the limit is still allowed.
    ark::SetArkUnpackLimit(8388608);
    // The same open object is extracted again under a limit of 8388608, exactly the size of the
    // member. Success shows that the limit applies at extraction time, not at Open, and that it is
    // inclusive.
    RecordingStream whole;
    EXPECT_EQ(a->ExtractAllTo(&whole), ark::kExtractDone);
    ark::SetArkUnpackLimit(shipped);
}

TEST(Ark, StopsCountingOnePastTheEntryLimit) {
    // Folder entries cost no staging files; the listing needs no real files either.
    const std::string many = support::ManyEntriesArchive();
    ArkPtr a = NewArk();
    ASSERT_NE(a->Open(many.c_str(), nullptr), 0);
    // One more than the maximum is enough to prove the archive too large, so counting ends there
    // and the true total is not reported.
    EXPECT_EQ(a->GetFileItemCount(), static_cast<int>(limits::kMaxArchiveEntries) + 1);
    RecordingStream stream;
    EXPECT_EQ(a->ExtractAllTo(&stream), ark::kExtractOverLimit);
    EXPECT_TRUE(stream.files.empty());
}

// Checks damage at two levels. The first loop demands balanced open and close calls and no leaked
// plaintext; the last loop demands that the result is not kExtractDone. A refusal by Open is
// accepted in both.
TEST(Ark, DamagedAndEncryptedArchivesNeitherCrashNorStreamGarbage) {
    const std::string zip = support::MakeArchive("ark_damage.zip", "zip", kThree);
    const std::string tgz = support::MakeArchive("ark_damage.tar.gz", "tar.gz", kThree);
    const std::string cut_tgz = support::MakeFixture("ark_cut.tar.gz", "(head -c 200 '" + tgz + "' > {out})");
    // The first 120 bytes end before the central directory, which a ZIP keeps at its end.
    const std::string cut_zip = support::MakeFixture("ark_cut_member.zip", "(head -c 120 '" + zip + "' > {out})");
    // Bytes flipped in the middle of the compressed data.
    const std::string flipped = support::MakeFixture("ark_flipped.zip", "cp '" + zip +
                                                                            "' {out} && printf 'XXXXXXXXXXXXXXXX' | "
                                                                            "dd of={out} bs=1 seek=200 conv=notrunc");
    const std::string encrypted =
        support::MakeFixture("ark_encrypted.zip",
                             "(d=$(mktemp -d) && echo secret > $d/s && (cd $d && zip -q -P pw {out} s);"
                             " rc=$?; rm -rf $d; exit $rc)");
    // With -mhe=on 7z encrypts the member list too, whereas the ZIP above hides only the data and
    // still shows its one entry. That is why the two are expected to give different counts below.
    const std::string sealed =
        support::MakeFixture("ark_sealed.7z",
                             "(d=$(mktemp -d) && echo secret > $d/s && (cd $d && 7z a -bd -ppw -mhe=on {out} s);"
                             " rc=$?; rm -rf $d; exit $rc)");
    for (const std::string& path : {cut_tgz, cut_zip, flipped, encrypted, sealed}) {
        SCOPED_TRACE(path);
        ArkPtr a = NewArk();
        if (a->Open(path.c_str(), nullptr) == 0) continue;  // not an archive we can read: fine
        RecordingStream stream;
        a->ExtractAllTo(&stream);
        EXPECT_EQ(stream.unbalanced, 0);
        for (const std::string& f : stream.files) EXPECT_EQ(f.find("secret"), std::string::npos);
    }
    ArkPtr a = NewArk();
    // Even the listing is encrypted: an archive, but one that cannot be screened.
    ASSERT_NE(a->Open(sealed.c_str(), nullptr), 0);
    EXPECT_EQ(a->GetFileItemCount(), ark::kCountUnlistable);
    RecordingStream none;
    EXPECT_EQ(a->ExtractAllTo(&none), ark::kExtractFailed);
    // Opened on the same object without a Close in between; the count of 1 shows that the new
    // archive has replaced the sealed one.
    ASSERT_NE(a->Open(encrypted.c_str(), nullptr), 0);
    EXPECT_EQ(a->GetFileItemCount(), 1);
    // Whatever the damage, the extraction never reports a member that did not come out whole.
    for (const std::string& path : {cut_tgz, cut_zip, flipped, encrypted}) {
        SCOPED_TRACE(path);
        ArkPtr b = NewArk();
        if (b->Open(path.c_str(), nullptr) == 0) continue;
        RecordingStream stream;
        EXPECT_NE(b->ExtractAllTo(&stream), ark::kExtractDone);
    }
}

TEST(Ark, ProgressSinkCanCancel) {
    const std::string path = support::MakeArchive("ark_cancel.tar", "tar", kThree);
    ArkPtr a = NewArk();
    ASSERT_NE(a->Open(path.c_str(), nullptr), 0);
    CancelAll cancel;
    // The sink has to be set before the extraction starts; the cancellation then takes effect
    // before the first member is opened, so the stream stays empty.
    a->SetEvent(&cancel);
    RecordingStream stream;
    EXPECT_EQ(a->ExtractAllTo(&stream), ark::kExtractFailed);
    EXPECT_TRUE(stream.files.empty());
}

TEST(ArchiveFixture, ParallelMakersOfOneArchiveAllSucceed) {
    // Test programs run in parallel, and several may build the same cached archive at once.
    const std::string name = "ark_parallel." + std::to_string(getpid()) + ".zip";
    std::vector<pid_t> makers;
    for (int i = 0; i < 8; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // An exception must not leave this block: the child is a copy of the test program and
            // would carry on running tests as a second runner.
            bool made = false;
            try {
                made = !support::MakeArchive(name, "zip", kThree).empty();
            } catch (...) {
            }
            // _exit skips the exit handlers and buffered output inherited from the parent, which
            // would otherwise run or be printed once more per child.
            _exit(made ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        makers.push_back(pid);
    }
    for (pid_t pid : makers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string path = support::FixtureDir() + "/" + name;
    ArkPtr a = NewArk();
    ASSERT_NE(a->Open(path.c_str(), nullptr), 0);
    EXPECT_EQ(a->GetFileItemCount(), 3);
    // The process id makes the name new for each run, which forces a real build, but such files
    // would pile up if they were left behind.
    unlink(path.c_str());
}

}  // namespace

namespace {

// Counts what is streamed without keeping it: bombs write hundreds of megabytes.
class CountingStream final : public ark::IArkDllStream {
public:
    int OpenNext(void*) override { return 1; }
    int SetEntryInfo(uint32_t, uint32_t) override { return 1; }
    int Write(const void*, uint32_t count) override {
        bytes += count;
        return 1;
    }
    int CloseCurrent() override { return 1; }
    uint64_t bytes = 0;
};

// Refuses every write after the first `room` bytes, as a full disk does.
class FullDiskStream final : public ark::IArkDllStream {
public:
    explicit FullDiskStream(uint64_t room) : room_(room) {}
    int OpenNext(void*) override { return 1; }
    int SetEntryInfo(uint32_t, uint32_t) override { return 1; }
    int Write(const void*, uint32_t count) override {
        // A write is taken whole or not at all. With 1000 bytes of room, a 12-byte write leaves
        // 988, a 70000-byte write is refused, and a 1-byte write after that would still fit.
        if (count > room_) return 0;
        room_ -= count;
        return 1;
    }
    int CloseCurrent() override { return 1; }

private:
    uint64_t room_;
};

}  // namespace

// Bombs far below the byte limit stop at the ratio budget, long before they would fill a disk.
TEST(Ark, RatioBudgetStopsOverlapAndBzip2Bombs) {
    const std::string overlap = support::OverlapBombZip("ark_overlap.zip", 10, 32u << 20);
    const std::string bzip2 = support::MakeFixture("ark_bzip2_bomb.tar.bz2",
                                                   "(d=$(mktemp -d) && head -c 314572800 /dev/zero > $d/z && "
                                                   "bsdtar -cjf {out} -C $d z; rc=$?; rm -rf $d; exit $rc)");
    for (const std::string& path : {overlap, bzip2}) {
        SCOPED_TRACE(path);
        ArkPtr a = NewArk();
        ASSERT_NE(a->Open(path.c_str(), nullptr), 0);
        CountingStream stream;
        EXPECT_EQ(a->ExtractAllTo(&stream), ark::kExtractOverLimit);
        EXPECT_LE(stream.bytes, limits::kUnpackRatioFloorBytes);
        // The lower bound shows that the budget ended the extraction and not an early read error,
        // which would leave far fewer bytes.
        EXPECT_GT(stream.bytes, limits::kUnpackRatioFloorBytes / 2);
    }
    // An archive that really is a thousand times smaller than its content is still unpacked
    // up to the floor.
    const std::string zeros = support::ZerosBombZip();
    ArkPtr a = NewArk();
    ASSERT_NE(a->Open(zeros.c_str(), nullptr), 0);
    CountingStream stream;
    EXPECT_EQ(a->ExtractAllTo(&stream), ark::kExtractDone);
    EXPECT_EQ(stream.bytes, 8u << 20);
}

TEST(Ark, RefusedWriteIsAnIncompleteExtraction) {
    const std::string path = support::MakeArchive("three.zip", "zip", kThree);
    ArkPtr a = NewArk();
    ASSERT_NE(a->Open(path.c_str(), nullptr), 0);
    // The 70000-byte member cannot fit into 1000 bytes, so at least one write is refused whatever
    // the member order.
    FullDiskStream full(1000);
    EXPECT_EQ(a->ExtractAllTo(&full), ark::kExtractIncomplete);
    // 1 MiB holds all 70013 bytes, and the same object is used again, so an incomplete extraction
    // must not spoil the next one.
    FullDiskStream roomy(1u << 20);
    EXPECT_EQ(a->ExtractAllTo(&roomy), ark::kExtractDone);
}
