// Real Taskbay processes: every job kind on media and archives made at test time, and the
// executor's side of the channel seen byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/archive_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/fixture_dir.h"
#include "jobs/jobs.h"
#include "media/media.h"
#include "tests/support/media_fixture.h"
#include "platform/coding.h"
#include "platform/limits.h"
#include "platform/process.h"

namespace {

// Runs the built Taskbay program as a child process and checks it from two sides. RunRaw starts it
// directly with hand-made arguments, and its channel bytes are compared with what Message builds.
// The fixture tests go through the jobs calls with TaskbaySettings and compare the results with
// the media calls made in this process, or with fixed counts and file lists. Output folders carry
// the process id, so test processes running side by side don't share them.
class TaskbayTest : public ::testing::Test {};

// Jobs run by the Taskbay of this build.
const jobs::JobSettings& TaskbaySettings() {
    static const jobs::JobSettings settings = [] {
        jobs::JobSettings s;
        s.executor = OSTREL_TASKBAY_PATH;
        return s;
    }();
    return settings;
}

struct Raw {
    std::string bytes;  // everything the child wrote to its channel
    // Stays -1 when the child could not be started.
    int exit_code = -1;
};

// Runs Taskbay with `args` after the program name and collects its channel to the end.
Raw RunRaw(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> argv = {OSTREL_TASKBAY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ChildProcess child;
    Raw raw;
    if (!child.Start(OSTREL_TASKBAY_PATH, argv, fds[1])) return raw;
    // The parent's copy of the write end must go before the loop below; with it open, read would
    // never report the end of the channel.
    close(fds[1]);
    char chunk[4096];
    // Draining the pipe before waiting for the exit matters: a child with more output than the
    // pipe holds would block in write and never end.
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) raw.bytes.append(chunk, n);
    close(fds[0]);
    while (!child.HasEnded()) usleep(1000);
    raw.exit_code = child.exit_code();
    return raw;
}

// Builds the expected message: serial, byte count, text, closing zero byte. The count includes
// that zero, so an empty text gives 4 + 4 + 1 = 9 bytes with a count of 1.
std::string Message(uint32_t serial, const std::string& text) {
    std::string m;
    platform::PutFixed32(&m, serial);
    platform::PutFixed32(&m, static_cast<uint32_t>(text.size() + 1));
    return m + text + std::string(1, '\0');
}

TEST(TaskbayProgram, WrongArgumentCountExits255AndSendsNothing) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"GetDuration", "7", "3"}, {}, {"GetDuration", "7", "3", "00", "x"}}) {
        const Raw raw = RunRaw(args);
        EXPECT_EQ(raw.exit_code, 255);
        EXPECT_EQ(raw.bytes, "");
    }
}

TEST(TaskbayProgram, SendsOneMessageOfTheLayout) {
    const std::string clip = support::Mp4Clip(5);
    const std::string path = jobs::EncodePathArgs(clip);
    Raw raw = RunRaw({"GetDuration", "77", "3", path});
    EXPECT_EQ(raw.exit_code, 0);
    // The duration first (all a reader of one int32 takes), then the claim and the stream choices.
    const media::MediaDuration d = media::CheckMediaDuration(clip.c_str());
    EXPECT_EQ(raw.bytes,
              Message(77, jobs::EncodeDurationResult({d.seconds, d.claimed, d.video_choices, d.audio_choices})));
    EXPECT_EQ(jobs::EncodeDurationResult({5, 5, 1, 1}).substr(0, 8), jobs::EncodeIntResult(5));
    // Unknown modes send the empty text: byte count 1.
    for (const char* mode : {"getduration", "GetDurationX"}) {
        // One name differs from a real mode in case and the other has a letter added, so a mode
        // must match whole and exactly. Both runs still exit with 0.
        raw = RunRaw({mode, "78", "3", path});
        EXPECT_EQ(raw.exit_code, 0);
        EXPECT_EQ(raw.bytes, Message(78, ""));
    }
    // A missing file: the open error, -2.
    raw = RunRaw({"GetFiletype", "4294967295", "3", jobs::EncodePathArgs("/no/such/file.mp4")});
    // Serial 4294967295 is the largest uint32 and must come back unchanged. The text is the int32
    // in hex, low byte first: -2 is 0xfffffffe, written fe ff ff ff.
    EXPECT_EQ(raw.bytes, Message(0xffffffffu, "feffffff"));
}

TEST_F(TaskbayTest, MediaKindsMatchTheMediaCalls) {
    const std::string mp4 = support::Mp4Clip(5);
    const std::string mp3 = support::Mp3Clip(5);
    const std::string text = support::MakeFixture("taskbay_text.txt", "(seq 1 5000 > {out})");
    for (const std::string& path : {mp4, mp3, text, std::string("/no/such/file")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(jobs::GetDuration(path, nullptr, TaskbaySettings()), media::GetMediaDuration(path.c_str()));
        EXPECT_EQ(jobs::GetFiletype(path, nullptr, TaskbaySettings()), media::GetMediaFiletype(path.c_str()));
    }
    // Fixed values as well, since the comparisons above would also pass if both sides gave the
    // same wrong answer.
    EXPECT_EQ(jobs::GetDuration(mp4, nullptr, TaskbaySettings()), 5);
    EXPECT_EQ(jobs::GetFiletype(mp4, nullptr, TaskbaySettings()), 1);
    EXPECT_EQ(jobs::GetFiletype(mp3, nullptr, TaskbaySettings()), 2);
    EXPECT_EQ(jobs::GetFiletype("/no/such/file", nullptr, TaskbaySettings()), -2);

    const int32_t ticks = jobs::FeatureTicks(jobs::kDefaultFeatureTimeoutS);
    for (const std::string& path : {mp4, text}) {
        SCOPED_TRACE(path);
        const media::Front video = media::ExtractVideoFront(path.c_str(), 1, 3);
        auto got = jobs::VideoFront(path, 1, 3, ticks, nullptr, nullptr, 0, TaskbaySettings());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, video.status);
        // A status other than 1 must arrive with no bytes, whatever the direct call left in its
        // buffer.
        EXPECT_EQ(got->bytes, video.status == 1 ? video.bytes : std::vector<uint8_t>());
        const media::Front audio = media::ExtractAudioFront(path.c_str(), 0, 4);
        got = jobs::AudioFront(path, 0, 4, ticks, nullptr, nullptr, 0, TaskbaySettings());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, audio.status);
        EXPECT_EQ(got->size, static_cast<int32_t>(got->bytes.size()));
        EXPECT_EQ(got->bytes, audio.status == 1 ? audio.bytes : std::vector<uint8_t>());
    }
}

TEST_F(TaskbayTest, ArchiveKinds) {
    const std::string root = support::FixtureDir() + "/taskbay_base." + std::to_string(getpid());
    support::RunShell("rm -rf '" + root + "' && mkdir -p '" + root + "/archive_temp'");
    // The second member's name points two folders up; the checks below expect its file inside the
    // job's own folder and nothing beside archive_temp.
    const std::string zip = support::MakeArchive("taskbay_three.zip", "zip",
                                                 {{"x", "1"}, {"../../y", "22"}, {"z", std::string(100000, 'z')}});
    const std::string name = jobs::MakeUniqueName();
    EXPECT_EQ(jobs::GetArchiveEntryCount(zip, nullptr, TaskbaySettings()), 3);
    EXPECT_EQ(jobs::GetArchiveEntryCount(support::Mp4Clip(5), nullptr, TaskbaySettings()), 0);
    std::atomic<int32_t> stop{0};
    EXPECT_EQ(jobs::DecompressArchive(name, root, zip, &stop, nullptr, TaskbaySettings()), 3);
    // Unpacked files are named by their position, in eight digits, so the member names do not
    // appear.
    EXPECT_EQ(support::ListFiles(root + "/archive_temp/" + name),
              (std::vector<std::string>{"00000000", "00000001", "00000002"}));
    EXPECT_EQ(support::ListFiles(root), std::vector<std::string>{"archive_temp"});
    EXPECT_EQ(jobs::DecompressArchive(name, root, root + "/missing.zip", &stop, nullptr, TaskbaySettings()),
              OSTREL_CANNOT_READ);

    // The unpack limit reaches the executor through its environment.
    const std::string bomb = support::ZerosBombZip();
    setenv(jobs::kMaxUnpackBytesEnv, "1048576", 1);
    EXPECT_EQ(jobs::DecompressArchive(name, root, bomb, &stop, nullptr, TaskbaySettings()), OSTREL_CANNOT_READ);
    // The same archive passes once the variable is gone, which shows that the refusal above came
    // from the 1 MiB limit. Unsetting it also keeps it out of later tests.
    unsetenv(jobs::kMaxUnpackBytesEnv);
    EXPECT_EQ(jobs::DecompressArchive(name, root, bomb, &stop, nullptr, TaskbaySettings()), 1);
    support::RunShell("rm -rf '" + root + "'");
}

// A tar of one member of `bytes` zeros, written sparse: only its header takes room.
std::string SparseZerosTar(const std::string& name, uint64_t bytes) {
    const std::string path = support::FixtureDir() + "/" + name;
    char header[512] = {};
    std::snprintf(header, 100, "zeros.bin");
    // Number fields hold octal digits and a zero byte: a width of 8 leaves seven digits, so 0644
    // becomes 0000644.
    std::snprintf(header + 100, 8, "%07o", 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(bytes));
    std::snprintf(header + 136, 12, "%011o", 0);
    header[156] = '0';
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum counts its own eight bytes as spaces, so they are filled in before the sum is
    // taken and overwritten after it. Six digits and a zero byte leave the last space in place.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
    // Header, member rounded up to whole 512-byte blocks, and the two zero blocks that end a tar.
    // For 1000 bytes that is 512 + 1024 + 1024 = 2560. Growing the file this way leaves a hole
    // that reads as zeros.
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(512 + (bytes + 511) / 512 * 512 + 1024)), 0);
    close(fd);
    return path;
}

// Inside the job's box the archive can only be measured through its open descriptor: an archive
// that unpacks past the ratio budget's floor is still unpacked when it is large itself.
TEST_F(TaskbayTest, ArchiveSizeComesFromTheOpenFile) {
    const std::string root = support::FixtureDir() + "/taskbay_size." + std::to_string(getpid());
    support::RunShell("rm -rf '" + root + "' && mkdir -p '" + root + "/archive_temp'");
    // The member is 16 MiB over the floor and the tar is slightly longer than its member, so the
    // length the file reports, not the disk space it takes, is what has to count.
    const uint64_t member = limits::kUnpackRatioFloorBytes + 16 * 1024 * 1024;
    const std::string tar = SparseZerosTar("taskbay_sparse.tar", member);
    const std::string name = jobs::MakeUniqueName();
    EXPECT_EQ(jobs::DecompressArchive(name, root, tar, nullptr, nullptr, TaskbaySettings()), 1);
    struct stat st;
    // An ASSERT, because st holds nothing to compare when stat fails.
    ASSERT_EQ(stat((root + "/archive_temp/" + name + "/00000000").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), member);
    support::RunShell("rm -rf '" + root + "' '" + tar + "'");
}

}  // namespace
