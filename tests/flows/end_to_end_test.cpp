// Whole checks through the real Taskbay of this build: generated media and a generated archive,
// real probing, fingerprints and unpacking, against the scripted servers.
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "api/api_state.h"
#include "api/handle.h"
#include "api/upload_check.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_text.h"
#include "tests/flows/flows_env.h"
#include "jobs/jobs.h"
#include "tests/support/fixture_dir.h"
#include "tests/support/media_fixture.h"
#include "tests/support/zip_forge.h"

using flows::Handshaken;
using flows::RealTaskbay;
using flows::Servers;
using support::Script;

namespace {

// Runs the upload check end to end on generated clips and archives and compares what it returns
// and reports with what the scripted servers recorded. A test first builds its fixture, then a
// script of replies for the servers, and only then makes the call, because replies are used up in
// the order the requests arrive. A reply therefore decides which request comes next, and the
// recorded command list shows the path that was taken. The archive tests also look for the unpack
// folder afterwards and expect it to be gone. The tests share a fixture that skips them when the
// real program is unavailable and puts the API type back to 3 around them.
constexpr int32_t kVideoMagic = -4660;
// Length asked of the media generator and also the expected duration, within one second, in the
// fingerprint test, so both follow a change here.
constexpr int32_t kClipSeconds = 22;
// Real fingerprinting between two requests takes seconds, many more on a loaded machine or under
// a sanitizer; the servers wait that long for the next request.
constexpr int kRealJobsReadLimitMs = 120000;

// Has to run after the servers are built and before the upload check starts, since the time spent
// fingerprinting falls between two requests of that check.
void AllowSlowJobs(Servers& s) {
    s.video().SetReadLimitMs(kRealJobsReadLimitMs);
    s.audio().SetReadLimitMs(kRealJobsReadLimitMs);
}

// Keeps arrival order and repeats, so a comparison with a literal list catches a missing, extra or
// reordered request.
std::vector<int32_t> Commands(const std::vector<support::RecordedRequest>& requests) {
    std::vector<int32_t> out;
    for (const auto& r : requests) out.push_back(r.command);
    return out;
}

class EndToEnd : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp at once, so the shared initialisation is not reached and the
    // test body does not run; TearDown still does.
    void SetUp() override {
        if (!RealTaskbay::Available()) GTEST_SKIP() << "Taskbay was not built";
        flows::InitOnce();
        api::SetApiType(3);
    }
    // Sets the type again after the body, so a test that changes it does not pass its value on to
    // the next one.
    void TearDown() override { api::SetApiType(3); }
};

TEST_F(EndToEnd, VideoFileTravelsWithRealFingerprints) {
    RealTaskbay taskbay;
    const std::string clip = support::Mp4Clip(kClipSeconds);
    // The replies pair with commands 4, 2 and 3. The 200 to command 2 leads on to command 3, which
    // carries the fingerprints, and the number before the tab in the last reply becomes the id in
    // the report, here 11.
    Servers s(Handshaken().ReadRequest().Respond(0).ReadRequest().Respond(200).ReadRequest().Respond(310, "11\t2"),
              nullptr, 1);
    AllowSlowJobs(s);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "key", clip.c_str(), "t", "u", report.get(), 1), 0);
    ASSERT_EQ(report->count, 1);
    EXPECT_EQ(flows::Entry(report, 0).code, 1);
    EXPECT_EQ(flows::Entry(report, 0).id, 11);

    const auto requests = s.VideoRequests();
    // A fatal check, because the lines below index requests[2] and would read past the end if
    // fewer requests had come.
    ASSERT_EQ(Commands(requests), (std::vector<int32_t>{4, 2, 3}));
    const auto f = flows::ParseFeature(requests[2].payload, true);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.duration, kClipSeconds, 1);
    ASSERT_EQ(f.video.size(), 2u);
    size_t v = 0, a = 0;
    for (const auto& e : f.video) {
        // Fatal as well: the reads at offsets 0, 4 and 8 need these bytes to be there.
        ASSERT_GE(e.size(), 52u);
        EXPECT_EQ(flows::Le32At(e, 0), kVideoMagic);
        EXPECT_EQ(flows::Le32At(e, 4), 2);
        // The value at offset 8 counts the 16-byte items that follow the first 52 bytes. With a
        // count of 10 the entry must be 52 + 160 = 212 bytes long.
        EXPECT_EQ(e.size(), 52u + 16u * static_cast<uint32_t>(flows::Le32At(e, 8)));
        // Each entry adds four bytes beyond its own content to the payload, so two entries of 212
        // bytes make v 432.
        v += 4 + e.size();
    }
    ASSERT_GE(f.audio.size(), 1u);
    for (const auto& e : f.audio) {
        // What follows the first 516 bytes must come in whole groups of four: an entry of 520
        // bytes passes, one of 518 leaves 2 and fails.
        EXPECT_EQ((e.size() - 516) % 4, 0u);
        a += 4 + e.size();
    }
    // Ties the length sent to the sum of the parsed parts, so bytes the parser passed over or
    // counted twice would show here.
    EXPECT_EQ(static_cast<size_t>(requests[2].length), 72 + 3 + v + a);
}

TEST_F(EndToEnd, UnknownZipWithTwoViolatingClips) {
    RealTaskbay taskbay;
    // Two container formats, one of them in a subfolder, so the two members differ in content and
    // in path.
    const std::string zip = support::MakeArchive("flows_two_clips.zip", "zip",
                                                 {{"one/a.mp4", support::ReadFile(support::Mp4Clip(kClipSeconds))},
                                                  {"b.mkv", support::ReadFile(support::MkvClip(kClipSeconds))}});
    const Script audio = Handshaken().ReadRequest().Respond(10600);
    // The eight replies pair with commands 6, 2, 3, 4, 5, 2, 3, 5. The archive is asked about
    // first, then each clip goes through 2, 3 and 5. Command 4 comes once, before the first 5, and
    // is not repeated for the second clip.
    Servers s(Handshaken()
                  .ReadRequest()
                  .Respond(600)
                  .ReadRequest()
                  .Respond(200)
                  .ReadRequest()
                  .Respond(310, "21\t1")
                  .ReadRequest()
                  .Respond(0)
                  .ReadRequest()
                  .Respond(0)
                  .ReadRequest()
                  .Respond(200)
                  .ReadRequest()
                  .Respond(310, "22\t1")
                  .ReadRequest()
                  .Respond(0),
              &audio);
    AllowSlowJobs(s);
    auto report = flows::MakeReport();
    const std::string folder = api::UnpackFolderPath(flows::BaseDir(), jobs::MakeUniqueName());
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "key", zip.c_str(), nullptr, nullptr, report.get(), 1), 0);
    ASSERT_EQ(report->count, 2);
    // A set leaves the order of the two entries open, yet still fails if one id was reported
    // twice, since it would then hold a single value.
    const std::set<int32_t> ids = {flows::Entry(report, 0).id, flows::Entry(report, 1).id};
    EXPECT_EQ(ids, (std::set<int32_t>{21, 22}));
    EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{6, 2, 3, 4, 5, 2, 3, 5}));
    struct stat st;
    // lstat does not follow links, so its failure means that not even a dangling link is left at
    // that path.
    EXPECT_NE(lstat(folder.c_str(), &st), 0);
}

}  // namespace

namespace {

// The archives an attacker or bad luck makes out of a clip the servers know: each must either
// screen the clip or fail; none may pass (code 6). The server knows the clip by its hashes, so
// every member that is screened is found at once.
class Unscreened : public EndToEnd {
protected:
    // With one member the replies are 600, 210, 0 and 0. Unlike the 200 used above, a 210 to
    // command 2 already names the match, so no command 3 follows and the fingerprint replies are
    // left out.
    static Script Found(int members = 1) {
        Script s = Handshaken().ReadRequest().Respond(600);
        for (int i = 0; i < members; ++i)
            s.ReadRequest().Respond(210, "7\t1").ReadRequest().Respond(0).ReadRequest().Respond(0);
        return s;
    }
    // Answers the archive's own request and nothing more, for archives that must fail before a
    // member is asked about.
    static Script Unknown() { return Handshaken().ReadRequest().Respond(600); }
};

// Builds a shell command that runs the tool on a copy named clip.mp4 in a temporary folder. The
// status is saved in rc before the folder is removed, otherwise rm would hide a failed tool. The
// tool runs inside that folder, so {out} must be an absolute path, or the archive would be deleted
// with it. The clip path stands in single quotes and must not contain one.
std::string InTemp(const std::string& clip, const std::string& tool) {
    return "(d=$(mktemp -d) && cp '" + clip + "' $d/clip.mp4 && (cd $d && " + tool +
           " >/dev/null); rc=$?; rm -rf $d; exit $rc)";
}

TEST_F(Unscreened, ArchivesNotScreenedWholeNeverPass) {
    RealTaskbay taskbay;
    const std::string clip_path = support::Mp4Clip();
    const std::string clip = support::ReadFile(clip_path);
    const std::string plain = support::MakeArchive("e2e_plain.zip", "zip", {{"clip.mp4", clip}});
    support::ForgedMember bad_crc = support::StoredMember("clip.mp4", clip);
    // Flipping one bit is enough for the stored checksum to disagree with the data, which stays
    // intact.
    bad_crc.crc ^= 1;
    support::ForgedMember unknown_method = support::StoredMember("clip.mp4", clip);
    unknown_method.method = 0x55;
    // One row overwrites 16 bytes of a copy of this archive from offset 60; conv=notrunc keeps the
    // rest of the file as it was.
    const std::string notes =
        support::MakeArchive("e2e_notes.zip", "zip", {{"notes.txt", std::string(60000, 'n') + "the end"}});
    // The script in a row also fixes how far the check gets: a bare Handshaken() means failure
    // before the first request. A non-null max_unpack_bytes lowers the limit for that row only;
    // the bzip2 row unpacks 67108864 bytes against 16777216, four times too many. The count is
    // compared only where rc is 0.
    struct Row {
        const char* name;
        std::string path;
        Script video;
        int32_t rc, count;
        const char* max_unpack_bytes;
    } rows[] = {
        {"plain zip", plain, Found(), 0, 1, nullptr},
        {"Deflate64 member (a method the reader lacks)",
         support::MakeFixture("e2e_deflate64.zip", InTemp(clip_path, "7z a -bd -tzip -mm=Deflate64 {out} clip.mp4")),
         Unknown(), OSTREL_CANNOT_READ, 0, nullptr},
        {"zip with a password",
         support::MakeFixture("e2e_password.zip", InTemp(clip_path, "zip -q -P pw {out} clip.mp4")), Unknown(),
         OSTREL_CANNOT_READ, 0, nullptr},
        {"7z with a password",
         support::MakeFixture("e2e_password.7z", InTemp(clip_path, "7z a -bd -ppw {out} clip.mp4")), Unknown(),
         OSTREL_CANNOT_READ, 0, nullptr},
        {"7z with encrypted headers: cannot even be listed",
         support::MakeFixture("e2e_headers.7z", InTemp(clip_path, "7z a -bd -ppw -mhe=on {out} clip.mp4")),
         Handshaken(), OSTREL_CANNOT_READ, 0, nullptr},
        {"truncated copy",
         support::MakeFixture("e2e_truncated.zip",
                              "(head -c " + std::to_string(clip.size() / 2) + " '" + plain + "' > {out})"),
         Unknown(), OSTREL_CANNOT_READ, 0, nullptr},
        {"checksum mismatch", support::ForgeZip("e2e_bad_crc.zip", {bad_crc}), Unknown(), OSTREL_CANNOT_READ, 0,
         nullptr},
        {"damaged deflate stream",
         support::MakeFixture("e2e_damaged.zip", "cp '" + notes +
                                                     "' {out} && printf 'XXXXXXXXXXXXXXXX' | "
                                                     "dd of={out} bs=1 seek=60 conv=notrunc 2>/dev/null"),
         Unknown(), OSTREL_CANNOT_READ, 0, nullptr},
        {"unknown method", support::ForgeZip("e2e_method.zip", {unknown_method}), Unknown(), OSTREL_CANNOT_READ, 0,
         nullptr},
        {"folder name holding the clip",
         support::ForgeZip("e2e_folder_data.zip", {support::StoredMember("clip/", clip)}), Unknown(),
         OSTREL_CANNOT_READ, 0, nullptr},
        {"the clip before a damaged member: what was found stands",
         support::ForgeZip("e2e_clip_then_bad.zip", {support::StoredMember("a.mp4", clip), bad_crc}), Found(), 0, 1,
         nullptr},
        // Its members quote the later headers, so each is an archive too; the first one's unpack
        // gets what the outer one left of the shared ratio budget, which is too little.
        {"overlapping members (ratio budget)", support::OverlapBombZip("e2e_overlap.zip", 10, 32u << 20),
         Handshaken().ReadRequest().Respond(600).ReadRequest().Respond(600), -401, 0, nullptr},
        {"bzip2 bomb against a lowered limit",
         support::MakeFixture("e2e_bzip2_bomb.tar.bz2",
                              "(d=$(mktemp -d) && head -c 67108864 /dev/zero > $d/z && "
                              "bsdtar -cjf {out} -C $d z; rc=$?; rm -rf $d; exit $rc)"),
         Unknown(), OSTREL_CANNOT_READ, 0, "16777216"},
        {"budget below the clip (a full disk)", plain, Unknown(), OSTREL_CANNOT_READ, 0, "65536"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.max_unpack_bytes != nullptr) setenv(jobs::kMaxUnpackBytesEnv, row.max_unpack_bytes, 1);
        Servers s(row.video, nullptr, 1);
        AllowSlowJobs(s);
        auto report = flows::MakeReport();
        const int32_t rc = OstrelAPIUploadCheck(s.api(), "key", row.path.c_str(), nullptr, nullptr, report.get(), 1);
        // Comes straight after the call and before the checks, because a failed ASSERT leaves the
        // test and would otherwise carry the lowered limit into later tests.
        unsetenv(jobs::kMaxUnpackBytesEnv);
        EXPECT_EQ(rc, row.rc);
        if (rc == 0) {
            ASSERT_EQ(report->count, row.count);
            EXPECT_EQ(flows::Entry(report, 0).code, 1);
            EXPECT_EQ(flows::Entry(report, 0).id, 7);
        }
        struct stat st;
        EXPECT_NE(lstat(api::UnpackFolderPath(flows::BaseDir(), jobs::MakeUniqueName()).c_str(), &st), 0);
    }
}

// An archive inside an archive is screened like the outer one, to the depth limit.
TEST_F(Unscreened, NestedArchivesAreScreenedToTheirDepthLimit) {
    RealTaskbay taskbay;
    const std::string clip = support::ReadFile(support::Mp4Clip());
    std::string inner = support::MakeArchive("e2e_nest1.zip", "zip", {{"clip.mp4", clip}});
    std::vector<std::string> nests = {inner};
    // Wraps the previous archive once per round, so nests[i] holds the clip i + 1 archives deep.
    // The member is called in.bin, so its name does not show that it is an archive.
    for (int level = 2; level <= 5; ++level) {
        inner = support::MakeArchive("e2e_nest" + std::to_string(level) + ".tar.gz", "tar.gz",
                                     {{"in.bin", support::ReadFile(inner)}});
        nests.push_back(inner);
    }
    const std::string sealed =
        support::MakeFixture("e2e_nest_sealed.7z", InTemp(support::Mp4Clip(), "7z a -bd -ppw -mhe=on {out} clip.mp4"));
    const std::string holds_sealed =
        support::MakeArchive("e2e_nest_sealed.zip", "zip", {{"sealed.7z", support::ReadFile(sealed)}});
    // Each level asks for its archive's hashes first.
    Script two = Handshaken()
                     .ReadRequest()
                     .Respond(600)
                     .ReadRequest()
                     .Respond(600)
                     .ReadRequest()
                     .Respond(210, "7\t1")
                     .ReadRequest()
                     .Respond(0)
                     .ReadRequest()
                     .Respond(0)
                     .ReadRequest()
                     .Respond(0)
                     .ReadRequest()
                     .Respond(0);
    Script four = Handshaken();
    for (int i = 0; i < 4; ++i) four.ReadRequest().Respond(600);
    four.ReadRequest().Respond(210, "7\t1");
    // Two replies for each of the four levels, a command 4 and a command 5, sent from the
    // innermost archive outwards.
    for (int i = 0; i < 8; ++i) four.ReadRequest().Respond(0);
    Script five = Handshaken();
    // Four replies for five levels: the innermost archive is refused before its hashes are asked
    // for, so no fifth command 6 is expected.
    for (int i = 0; i < 4; ++i) five.ReadRequest().Respond(600);
    struct Row {
        const char* name;
        std::string path;
        Script video;
        int32_t rc;
        std::vector<int32_t> commands;
    } rows[] = {
        {"clip two deep", nests[1], two, 0, {6, 6, 2, 4, 5, 4, 5}},
        {"clip four deep", nests[3], four, 0, {6, 6, 6, 6, 2, 4, 5, 4, 5, 4, 5, 4, 5}},
        {"clip five deep: past the limit", nests[4], five, OSTREL_CANNOT_READ, {6, 6, 6, 6}},
        {"an inner archive that cannot be listed", holds_sealed, Handshaken().ReadRequest().Respond(600), -401, {6}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        Servers s(row.video, nullptr, 1);
        AllowSlowJobs(s);
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "key", row.path.c_str(), nullptr, nullptr, report.get(), 1), row.rc);
        if (row.rc == 0) {
            ASSERT_EQ(report->count, 1);
            EXPECT_EQ(flows::Entry(report, 0).code, 1);
            EXPECT_EQ(flows::Entry(report, 0).id, 7);
        }
        const auto requests = s.VideoRequests();
        EXPECT_EQ(Commands(requests), row.commands);
        // The clip is registered with the archive that holds it, that archive with its own.
        if (row.commands.size() == 7 && requests.size() == 7) {
            // Only the row with the clip two deep has seven commands. Command 5 sits at indexes 4
            // and 6, and its payload names the container first and the content second. The size
            // test guards the indexing, as the EXPECT above does not stop the test.
            const std::string key = flows::TextField("key");
            EXPECT_EQ(requests[4].payload, key + flows::IdentityOf(nests[0]) + flows::IdentityOf(support::Mp4Clip()));
            EXPECT_EQ(requests[6].payload, key + flows::IdentityOf(nests[1]) + flows::IdentityOf(nests[0]));
        }
        struct stat st;
        EXPECT_NE(lstat(api::UnpackFolderPath(flows::BaseDir(), jobs::MakeUniqueName()).c_str(), &st), 0);
    }
}

// An inner archive may hold more violations than its outer archive has members: the report grows
// and keeps every one of them.
TEST_F(Unscreened, InnerArchiveWithMoreViolationsThanOuterMembers) {
    RealTaskbay taskbay;
    const std::string clip = support::ReadFile(support::Mp4Clip());
    // Both members have the same bytes, yet each is asked about and reported on its own; the
    // script answers with different ids, 7 and 8, to tell them apart.
    const std::string inner = support::MakeArchive("e2e_inner_two.zip", "zip", {{"a.mp4", clip}, {"b.mp4", clip}});
    const std::string outer =
        support::MakeArchive("e2e_outer_one.zip", "zip", {{"inner.zip", support::ReadFile(inner)}});
    const Script video = Handshaken()
                             .ReadRequest()
                             .Respond(600)
                             .ReadRequest()
                             .Respond(600)
                             .ReadRequest()
                             .Respond(210, "7\t1")
                             .ReadRequest()
                             .Respond(0)
                             .ReadRequest()
                             .Respond(0)
                             .ReadRequest()
                             .Respond(210, "8\t1")
                             .ReadRequest()
                             .Respond(0)
                             .ReadRequest()
                             .Respond(0)
                             .ReadRequest()
                             .Respond(0);
    Servers s(video, nullptr, 1);
    AllowSlowJobs(s);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "key", outer.c_str(), nullptr, nullptr, report.get(), 1), 0);
    // After both archives are asked about, 2, 4, 5 handle the first clip and 2, 5 the second, as
    // command 4 is sent once for the inner archive. The closing 4, 5 belong to the outer one.
    EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{6, 6, 2, 4, 5, 2, 5, 4, 5}));
    ASSERT_EQ(report->count, 2);
    const std::set<int32_t> ids = {flows::Entry(report, 0).id, flows::Entry(report, 1).id};
    EXPECT_EQ(ids, (std::set<int32_t>{7, 8}));
    EXPECT_EQ(flows::Entry(report, 0).code, 1);
    EXPECT_EQ(flows::Entry(report, 1).code, 1);
}

}  // namespace
