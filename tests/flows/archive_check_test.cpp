// The archive check: the archive hash queries and their answers, the upload of an archive that
// must be unpacked, the member walk, the registrations, the clean-up and failing closed.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_state.h"
#include "api/archive_check.h"
#include "api/handle.h"
#include "api/upload_check.h"
#include "tests/flows/flows_env.h"
#include "jobs/jobs.h"

using flows::Handshaken;
using flows::Servers;
using flows::StandIn;
using support::Script;

namespace {

// Keeps only the command numbers, in recorded order, so that a test can compare a whole
// conversation with one short list.
std::vector<int32_t> Commands(const std::vector<support::RecordedRequest>& requests) {
    std::vector<int32_t> out;
    for (const auto& r : requests) out.push_back(r.command);
    return out;
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a link whose target is gone still counts as existing and
    // a leftover link cannot hide.
    return lstat(path.c_str(), &st) == 0;
}

// Builds the folder from the same base folder and unique name that the DecompressArchive job
// receives, so a test can look for leftovers without being told the path.
std::string UnpackFolder() { return api::UnpackFolderPath(flows::BaseDir(), jobs::MakeUniqueName()); }

// The api type is shared by the process, and its bits choose the sides: 1 is video, 2 is audio, 3
// is both. It is set before and reset after each test, because several tests run with one side
// only.
class ArchiveCheck : public ::testing::Test {
protected:
    void SetUp() override {
        flows::InitOnce();
        api::SetApiType(3);
        // The content is only a byte pattern. What the archive seems to hold comes from the
        // scripted jobs, so no real unpacking takes place.
        archive_ = flows::WriteFile("pack.zip", 30000, 9);
    }
    void TearDown() override { api::SetApiType(3); }
    std::string archive_;
};

// The rows of the archive hash answers, through CheckArchiveByHash itself.
TEST_F(ArchiveCheck, HashQueries) {
    // One scripted answer per side and the report it must produce. An answer line is an id, a tab
    // and a set: "17\t3" from video becomes code 1, id 17, set 3, while "A77\t5" from audio
    // becomes code 2 with the id kept as text. Blank lines are skipped, and "abc" still yields an
    // entry, with id and set 0.
    struct Row {
        const char* name;
        int32_t apitype;
        int32_t video_rc;
        const char* video_msg;
        int32_t audio_rc;
        const char* audio_msg;
        // With audio on, its answer decides: 610 from video followed by 10620 from audio gives 1.
        // With audio off, the video answer decides, so 620 gives 1 and 600 gives 0.
        int32_t result;
        // Listed in the order code, id, audio_id, set. An audio pass adds a code 6 entry only when
        // the report is still empty: the row with an empty 620 gets one, the row with "5\t2" keeps
        // just its video entry. A video pass with audio off adds none.
        std::vector<OstrelResult> records;
    } rows[] = {
        {"video does not know it, audio off", 1, 600, "", 0, "", 0, {}},
        {"video lists two, audio does not know it",
         3,
         600,
         "17\t3\n42\t1",
         10600,
         "",
         0,
         {{1, 17, "", 3}, {1, 42, "", 1}}},
        {"audio passes it", 3, 620, "", 10620, "", 1, {{6, 0, "", 0}}},
        {"audio passes it after video entries", 3, 610, "5\t2\n", 10620, "", 1, {{1, 5, "", 2}}},
        {"video passes it, audio off", 1, 620, "", 0, "", 1, {}},
        {"a line that is not numbers", 1, 600, "abc", 0, "", 0, {{1, 0, "", 0}}},
        {"lines whatever the code",
         3,
         -3,
         "8\t8",
         10630,
         "A77\t5\n\nB1\t6",
         1,
         {{1, 8, "", 8}, {2, 0, "A77", 5}, {2, 0, "B1", 6}}},
        {"audio alone does not know it", 2, 0, "", 10600, "", 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool video_on = (row.apitype & 1) != 0, audio_on = (row.apitype & 2) != 0;
        Script video = Handshaken(), audio = Handshaken();
        // A side that is switched off gets no scripted exchange, and further down it must show no
        // recorded request.
        if (video_on) video.ReadRequest().Respond(row.video_rc, row.video_msg);
        if (audio_on) audio.ReadRequest().Respond(row.audio_rc, row.audio_msg);
        Servers s(video, audio_on ? &audio : nullptr, row.apitype);
        auto report = flows::MakeReport();
        // Taken before the call so that log lines of earlier rows are not counted for this one.
        const size_t mark = flows::LogSize();
        EXPECT_EQ(api::CheckArchiveByHash(s.api(), "ak", archive_.c_str(), report.get()), row.result);
        ASSERT_EQ(report->count, static_cast<int32_t>(row.records.size()));
        for (size_t i = 0; i < row.records.size(); ++i) {
            const OstrelResult& got = flows::Entry(report, static_cast<int>(i));
            EXPECT_EQ(got.code, row.records[i].code) << i;
            EXPECT_EQ(got.id, row.records[i].id) << i;
            EXPECT_STREQ(got.audio_id, row.records[i].audio_id) << i;
            EXPECT_EQ(got.set, row.records[i].set) << i;
        }
        // Both sides receive the same body, the key as a text field followed by the identity of
        // the archive; only the server kind tells the requests apart.
        const std::string body = flows::TextField("ak") + flows::IdentityOf(archive_);
        const auto vr = s.VideoRequests(), ar = s.AudioRequests();
        ASSERT_EQ(vr.size(), video_on ? 1u : 0u);
        ASSERT_EQ(ar.size(), audio_on ? 1u : 0u);
        if (video_on) {
            EXPECT_EQ(vr[0].command, 6);
            EXPECT_EQ(vr[0].server_kind, 1);
            EXPECT_EQ(vr[0].payload, body);
        }
        if (audio_on) {
            EXPECT_EQ(ar[0].command, 6);
            EXPECT_EQ(ar[0].server_kind, 2);
            EXPECT_EQ(ar[0].payload, body);
        }
        const std::string log = flows::LogSince(mark);
        // The line is expected once per entry, except that a lone code 6 entry is added without
        // it. The audio pass row therefore expects 1 - 1 = 0 lines, and the row with one video
        // entry expects 1.
        EXPECT_EQ(flows::Count(log, "[CheckArchiveByHash] new violation entry added"),
                  static_cast<int>(row.records.size()) - (row.records.size() == 1 && row.records[0].code == 6));
    }
}

TEST_F(ArchiveCheck, QueryFailuresEndAtOnceAndReachTheUploadCheck) {
    {
        // The count of 2 makes the file an archive, so the hash query is sent; the server then
        // closes without an answer.
        StandIn jobs("GetArchiveEntryCount value 2\n");
        Servers s(Handshaken().ReadRequest().Close(), nullptr);
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 1),
                  OSTREL_RECEIVE_FAILED);
        // A failed query must not be read as "archive unknown", which would lead on to unpacking.
        // The check ends with the error and the socket is closed, shown by the -1.
        EXPECT_TRUE(jobs.Runs("DecompressArchive").empty());
        EXPECT_EQ(s.api()->m_sock.m_sock, -1);
    }
    {
        // The video entries stay when the audio query fails.
        const Script audio = Handshaken().ReadRequest().Close();
        Servers both(Handshaken().ReadRequest().Respond(600, "3\t4"), &audio);
        auto report = flows::MakeReport();
        EXPECT_EQ(api::CheckArchiveByHash(both.api(), "k", archive_.c_str(), report.get()), OSTREL_RECEIVE_FAILED);
        // The error is the return value, but the entry parsed from "3\t4" is already in the report
        // and is not taken back.
        EXPECT_EQ(report->count, 1);
    }
    {
        Servers s(Handshaken(), nullptr);
        auto report = flows::MakeReport();
        // Set directly on the handle before the call, so the query meets the stop at its start and
        // no second thread is needed.
        s.api()->stop = 1;
        EXPECT_EQ(api::CheckArchiveByHash(s.api(), "k", archive_.c_str(), report.get()), OSTREL_STOPPED);
        // The test does not clear the stop flag here, and the missing file is what gets reported.
        EXPECT_EQ(api::CheckArchiveByHash(s.api(), "k", (archive_ + ".gone").c_str(), report.get()),
                  OSTREL_CANNOT_READ);
    }
}

TEST_F(ArchiveCheck, NotAskedToLookInsideCausesNoTraffic) {
    StandIn jobs("GetArchiveEntryCount value 3\n");
    Servers s(Handshaken(), nullptr);
    auto report = flows::MakeReport();
    // The final 0 asks not to look inside. The file is still counted and hashed, and the report
    // says with code 8 that it is an archive whose content was not examined.
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 0), 0);
    ASSERT_EQ(report->count, 1);
    EXPECT_EQ(flows::Entry(report, 0).code, 8);
    EXPECT_EQ(report->filesize, 30000u);
    EXPECT_EQ(std::string(report->united_hash).size(), 32u);
    // The one run is the entry count; neither unpacking nor a media job follows.
    EXPECT_EQ(jobs.Runs().size(), 1u);
    // The exchange is brought to its end before the bytes are read, so a late request could not be
    // missed.
    s.Finish();
    EXPECT_EQ(s.VideoBytes(), "");
    EXPECT_EQ(s.AudioBytes(), "");
}

TEST_F(ArchiveCheck, KnownPassingArchiveIsNotUnpacked) {
    StandIn jobs("GetArchiveEntryCount value 3\n");
    const Script audio = Handshaken().ReadRequest().Respond(10620);
    Servers s(Handshaken().ReadRequest().Respond(620), &audio);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 1), 0);
    ASSERT_EQ(report->count, 1);
    // Both sides pass the hash (620 and 10620), which gives the single code 6 entry, and the
    // members need no look.
    EXPECT_EQ(flows::Entry(report, 0).code, 6);
    EXPECT_TRUE(jobs.Runs("DecompressArchive").empty());
}

// Jobs for an archive whose members are video files (none of them an archive itself).
std::string MemberJobs(int entries, const std::vector<std::string>& members, const std::string& unpack_result = "") {
    // The first count line answers for the archive itself and the second, 0, for the members, so
    // they are treated as plain files. For two entries the script starts with "value 2", then
    // "value 0", then "unpack 2" followed by the member paths. A given unpack_result replaces that
    // 2, for example with "-401".
    std::string script = "GetArchiveEntryCount value " + std::to_string(entries) +
                         "\nGetArchiveEntryCount value 0\nDecompressArchive unpack " +
                         (unpack_result.empty() ? std::to_string(entries) : unpack_result);
    // The paths belong to the DecompressArchive line, so they have to be appended before the
    // newline that starts the next job.
    for (const auto& m : members) script += " " + m;
    return script + "\nGetFiletype value 1\nGetDuration value 100\nVideoFront feature 1 100\nAudioFront feature 1 60\n";
}

// Follows two members from unknown to registered. The archive query is answered 600, so the
// archive is unpacked; each member is then unknown by hash (200) and matched in the next query
// (310), which adds one entry per member.
TEST_F(ArchiveCheck, UnknownArchiveWithTwoViolatingMembers) {
    const std::string m1 = flows::WriteFile("m1.mkv", 20000, 1), m2 = flows::WriteFile("m2.mkv", 20000, 2);
    StandIn jobs(MemberJobs(2, {m1, m2}));
    const Script audio = Handshaken().ReadRequest().Respond(10600);
    Servers s(Handshaken()
                  .ReadRequest()
                  .Respond(600)
                  .ReadRequest()
                  .Respond(200)
                  .ReadRequest()
                  .Respond(310, "17\t3")
                  .ReadRequest()
                  .Respond(0)
                  .ReadRequest()
                  .Respond(0)
                  .ReadRequest()
                  .Respond(200)
                  .ReadRequest()
                  .Respond(310, "42\t1")
                  .ReadRequest()
                  .Respond(0),
              &audio);
    auto report = flows::MakeReport();
    const std::string folder = UnpackFolder();
    const size_t mark = flows::LogSize();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "key1", archive_.c_str(), "T", "U", report.get(), 1), 0);
    ASSERT_EQ(report->count, 2);
    std::set<int32_t> ids;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(flows::Entry(report, i).code, 1);
        ids.insert(flows::Entry(report, i).id);
    }
    EXPECT_EQ(ids, (std::set<int32_t>{17, 42}));
    // The size reported is that of the archive, 30000, and not that of a member, 20000, although
    // the members were checked into the same report.
    EXPECT_EQ(report->filesize, 30000u);

    const auto requests = s.VideoRequests();
    // 6 asks about the archive. The first member takes 2 and 3, then 4 registers the key and 5 the
    // member; the second takes 2, 3 and 5. The key is thus registered once, just before the first
    // member registration.
    ASSERT_EQ(Commands(requests), (std::vector<int32_t>{6, 2, 3, 4, 5, 2, 3, 5}));
    EXPECT_EQ(Commands(s.AudioRequests()), (std::vector<int32_t>{6}));
    // Members are checked without the key, and registered with it.
    EXPECT_EQ(flows::Le32At(requests[1].payload, 0), 0);
    // The key goes out together with the two optional texts of the call, here "T" and "U".
    EXPECT_EQ(requests[3].payload, flows::TextField("key1") + flows::TextField("T") + flows::TextField("U"));
    const std::string archive_id = flows::IdentityOf(archive_);
    // Compared as a set because the test does not rely on the order in which the walk meets the
    // two files.
    const std::set<std::string> registered = {requests[4].payload, requests[7].payload};
    EXPECT_EQ(registered, (std::set<std::string>{flows::TextField("key1") + archive_id + flows::IdentityOf(m1),
                                                 flows::TextField("key1") + archive_id + flows::IdentityOf(m2)}));
    EXPECT_EQ(requests[4].server_kind, 1);
    // The text field for "key1" takes 4 bytes of length and 4 of text, and the two identities take
    // 112 together, 120 in all.
    EXPECT_EQ(static_cast<uint32_t>(requests[4].length), 4 + 4 + 112u);

    std::vector<std::string> modes;
    for (const auto& run : jobs.Runs()) modes.push_back(run.mode);
    // Guards the iterator arithmetic below, which would run past the end if fewer jobs had been
    // started.
    ASSERT_GE(modes.size(), 4u);
    // Each member is asked whether it is an archive itself before it is checked.
    EXPECT_EQ(
        std::vector<std::string>(modes.begin(), modes.begin() + 4),
        (std::vector<std::string>{"GetArchiveEntryCount", "DecompressArchive", "GetArchiveEntryCount", "GetFiletype"}));
    const auto unpack = jobs.Runs("DecompressArchive");
    ASSERT_EQ(unpack.size(), 1u);
    // The job is told the unique name, the base folder and the archive; the first two are what the
    // folder path is built from.
    EXPECT_EQ(unpack[0].strings, (std::vector<std::string>{jobs::MakeUniqueName(), flows::BaseDir(), archive_}));
    EXPECT_FALSE(Exists(folder));
    const std::string log = flows::LogSince(mark);
    EXPECT_NE(log.find("[UploadCheckInCriticalSEction] count = 2"), std::string::npos);
    EXPECT_NE(log.find("[CheckRecursion] dir : " + folder), std::string::npos);
    EXPECT_EQ(flows::Count(log, "[CheckRecursion] retCode = 1"), 2);
}

TEST_F(ArchiveCheck, SmallMemberBesideAMatchingOne) {
    // The sizes choose the path: 5000 bytes is small enough to be left out of the media check,
    // 20000 bytes is not.
    const std::string small = flows::WriteFile("small.txt", 5000), big = flows::WriteFile("big.avi", 20000);
    StandIn jobs(MemberJobs(2, {small, big}));
    Servers s(Handshaken()
                  .ReadRequest()
                  .Respond(600)
                  .ReadRequest()
                  .Respond(200)
                  .ReadRequest()
                  .Respond(310, "9\t9")
                  .ReadRequest()
                  .Respond(0)
                  .ReadRequest()
                  .Respond(0),
              nullptr, 1);
    auto report = flows::MakeReport();
    const std::string folder = UnpackFolder();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 1), 0);
    ASSERT_EQ(report->count, 1);
    EXPECT_EQ(flows::Entry(report, 0).code, 1);
    EXPECT_EQ(flows::Entry(report, 0).id, 9);
    // Just one group of 2, 3, 4 and 5 follows the archive query, and it belongs to the big member;
    // the small one causes no request.
    EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{6, 2, 3, 4, 5}));
    EXPECT_EQ(jobs.Runs("GetFiletype").size(), 1u);  // the small member runs no job
    EXPECT_FALSE(Exists(folder));
}

// Passing has two routes, and this test uses both: the first member passes by hash (220) and skips
// the next query, the second is unknown (200) and passes there (330).
TEST_F(ArchiveCheck, PassingMembersGiveTheArchivePass) {
    const std::string m1 = flows::WriteFile("a.mp4", 20000, 3), m2 = flows::WriteFile("b.mp4", 20000, 4);
    StandIn jobs(MemberJobs(4, {m1, m2}));  // four entries (two are folders in the archive), two files
    Servers s(Handshaken()
                  .ReadRequest()
                  .Respond(600)
                  .ReadRequest()
                  .Respond(220)  // hash check passes the first member
                  .ReadRequest()
                  .Respond(0)
                  .ReadRequest()
                  .Respond(0)
                  .ReadRequest()
                  .Respond(200)
                  .ReadRequest()
                  .Respond(330)
                  .ReadRequest()
                  .Respond(0),
              nullptr, 1);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 1), 0);
    ASSERT_EQ(report->count, 1);
    // Member passes are not listed one by one; together they become a single code 6 entry with id
    // 0 for the archive.
    EXPECT_EQ(flows::Entry(report, 0).code, 6);
    EXPECT_EQ(flows::Entry(report, 0).id, 0);
    // Passing members are registered as well: 5 appears once for each, and the key request 4 again
    // only before the first.
    EXPECT_EQ(Commands(s.VideoRequests()), (std::vector<int32_t>{6, 2, 4, 5, 2, 3, 5}));
    EXPECT_FALSE(Exists(UnpackFolder()));
}

// Without a key there is nothing to register it with, so command 4 is absent, while the matching
// member is still registered with 5.
TEST_F(ArchiveCheck, NullKeyRegistersNothingButTheMember) {
    const std::string m1 = flows::WriteFile("a.mp4", 20000, 3);
    StandIn jobs(MemberJobs(1, {m1}));
    Servers s(Handshaken().ReadRequest().Respond(600).ReadRequest().Respond(210, "4\t4").ReadRequest().Respond(0),
              nullptr, 1);
    auto report = flows::MakeReport();
    EXPECT_EQ(OstrelAPIUploadCheck(s.api(), nullptr, archive_.c_str(), nullptr, nullptr, report.get(), 1), 0);
    EXPECT_EQ(report->count, 1);
    EXPECT_EQ(flows::Entry(report, 0).id, 4);
    const auto requests = s.VideoRequests();
    ASSERT_EQ(Commands(requests), (std::vector<int32_t>{6, 2, 5}));
    // A text field starts with its length in four little-endian bytes, so a null key shows as 0
    // there, in the query as in the registration.
    EXPECT_EQ(flows::Le32At(requests[0].payload, 0), 0);
    EXPECT_EQ(flows::Le32At(requests[2].payload, 0), 0);
}

// Links in an unpack folder are unlinked unexamined, never followed to what they name.
TEST_F(ArchiveCheck, WalkNeverFollowsLinks) {
    namespace fs = std::filesystem;
    // Holds what the links point to. It lies apart from the unpack folder, so any loss here could
    // only come from following a link.
    const fs::path outside = flows::MakeTempDir();
    const std::string media = flows::WriteFile("outside.mp4", 20000, 7);
    fs::create_directories(outside / "deep");
    fs::copy_file(media, outside / "deep" / "clip.mp4");
    const fs::path unpack = flows::MakeTempDir();
    fs::create_directories(unpack / "sub");
    fs::copy_file(flows::WriteFile("small", 5000), unpack / "00000000");
    fs::create_symlink(media, unpack / "00000001");
    // Placed one level down, so the walk has to enter a real folder first and still tell a link to
    // a folder from a folder.
    fs::create_directory_symlink(outside / "deep", unpack / "sub" / "00000002");

    StandIn jobs("GetArchiveEntryCount value 0\n* value 1\n");
    Servers s(Handshaken(), nullptr, 1);
    auto report = flows::MakeReport();
    int32_t counter = 0;
    // Calls the walk directly on a prepared folder, because the scripted unpack job is not needed
    // to place the links.
    EXPECT_EQ(api::CheckRecursion(s.api(), api::CheckRequest{"k", archive_.c_str()}, report.get(), unpack.string(),
                                  &counter, 2),
              0);
    EXPECT_EQ(counter, 0);
    // Only the small member was examined (is it an archive? no; small: no more jobs).
    EXPECT_EQ(jobs.Runs().size(), 1u);
    EXPECT_EQ(jobs.Runs("GetArchiveEntryCount").size(), 1u);
    // is_empty throws for a missing path, so this shows two things: the walk removed the links,
    // the small file and the subfolder, and it left the top folder itself in place.
    EXPECT_TRUE(fs::is_empty(unpack));
    EXPECT_TRUE(Exists(media));
    EXPECT_TRUE(Exists((outside / "deep" / "clip.mp4").string()));
    s.Finish();
    EXPECT_EQ(s.VideoBytes(), "");
}

// An archive that was not fully unpacked or walked never passes.
TEST_F(ArchiveCheck, FailsClosed) {
    const std::string good = flows::WriteFile("g.mp4", 20000, 5), bad = flows::WriteFile("b.mp4", 20000, 6);
    // Each row breaks one step. The rule behind the results is that a violation already found is
    // kept and returned with rc 0, while a pass is not trusted after a step failed. So the same
    // unpack result -401 gives OSTREL_CANNOT_READ when the member passes (220), but one code 1
    // entry when it matches (210).
    struct Row {
        const char* name;
        std::string jobs;
        Script video;
        // The order of the steps matters as well: a key registration refused with -5 returns -5
        // and no entry although the member matched, but a connection lost at the later archive
        // registration keeps the entry. Where count is 0, code is not compared.
        int32_t rc, count, code;
    } rows[] = {
        {"over the archive limits", MemberJobs(2, {}, "-401"), Handshaken().ReadRequest().Respond(600), -401, 0, 0},
        {"unpack incomplete, member passes", MemberJobs(1, {good}, "-401"),
         Handshaken()
             .ReadRequest()
             .Respond(600)
             .ReadRequest()
             .Respond(220)
             .ReadRequest()
             .Respond(0)
             .ReadRequest()
             .Respond(0),
         OSTREL_CANNOT_READ, 0, 0},
        {"unpack incomplete, member matches", MemberJobs(1, {good}, "-401"),
         Handshaken()
             .ReadRequest()
             .Respond(600)
             .ReadRequest()
             .Respond(210, "1\t1")
             .ReadRequest()
             .Respond(0)
             .ReadRequest()
             .Respond(0),
         0, 1, 1},
        {"unpacking gave no result, member passes", MemberJobs(1, {good}, "0"),
         Handshaken()
             .ReadRequest()
             .Respond(600)
             .ReadRequest()
             .Respond(220)
             .ReadRequest()
             .Respond(0)
             .ReadRequest()
             .Respond(0),
         OSTREL_CANNOT_READ, 0, 0},
        {"unpacking gave no result, member matches", MemberJobs(1, {good}, "0"),
         Handshaken()
             .ReadRequest()
             .Respond(600)
             .ReadRequest()
             .Respond(210, "1\t1")
             .ReadRequest()
             .Respond(0)
             .ReadRequest()
             .Respond(0),
         0, 1, 1},
        {"a member cannot be opened",
         "GetArchiveEntryCount value 2\nGetArchiveEntryCount value 0\nDecompressArchive unpack 2 " + good + " " + bad +
             "\nGetFiletype value -2\n",
         Handshaken().ReadRequest().Respond(600), -401, 0, 0},
        {"key registration refused before any violation",
         "GetArchiveEntryCount value 2\nGetArchiveEntryCount value 0\nDecompressArchive unpack 2 " + good + " " + bad +
             "\nGetFiletype value 1\n",
         Handshaken().ReadRequest().Respond(600).ReadRequest().Respond(210, "3\t3").ReadRequest().Respond(-5), -5, 0,
         0},
        {"archive registration fails after a violation",
         "GetArchiveEntryCount value 2\nGetArchiveEntryCount value 0\nDecompressArchive unpack 2 " + good + " " + bad +
             "\nGetFiletype value 1\n",
         Handshaken()
             .ReadRequest()
             .Respond(600)
             .ReadRequest()
             .Respond(210, "3\t3")
             .ReadRequest()
             .Respond(0)
             .ReadRequest()
             .Close(),
         0, 1, 1},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Jobs and servers are set up afresh for each row, so neither answers nor recorded runs
        // carry over.
        StandIn jobs(row.jobs);
        Servers s(row.video, nullptr, 1);
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 1), row.rc);
        EXPECT_EQ(report->count, row.count);
        if (row.count > 0) {
            EXPECT_EQ(flows::Entry(report, 0).code, row.code);
        }
        // Whatever stopped the walk, nothing of the unpack folder stays.
        EXPECT_FALSE(Exists(UnpackFolder()));
    }
}

// Not knowing whether a file is an archive, or an archive whose entries cannot be listed, is a
// file that was not screened: neither a plain file's verdict nor an archive's.
TEST_F(ArchiveCheck, CountJobWithoutResultOrListingFailsTheCheck) {
    // Covers a count job that hangs, one that crashes and one that reports a failure. The first
    // two share a code because in both cases no result arrived.
    struct Row {
        const char* script;
        int32_t rc;
    } rows[] = {
        {"GetArchiveEntryCount hang\n", OSTREL_JOB_NO_RESULT},
        {"GetArchiveEntryCount crash\n", OSTREL_JOB_NO_RESULT},
        {"GetArchiveEntryCount value -401\n", OSTREL_CANNOT_READ},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        // The GetFiletype answer is there as a trap: if the file were taken for a plain one, the
        // check could go on, and the run would show up below.
        StandIn jobs(std::string(row.script) + "GetFiletype value 1\n");
        Servers s(Handshaken(), nullptr, 1);
        // Ends the wait for the hanging job after a few ticks, so the test does not sit through
        // the normal limit.
        s.api()->settings.jobs.tick_cap = 5;
        auto report = flows::MakeReport();
        EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 1), row.rc);
        EXPECT_TRUE(jobs.Runs("GetFiletype").empty());
        s.Finish();
        // The check gives up before asking any server, so not even the archive hash query is sent.
        EXPECT_EQ(s.VideoBytes(), "");
    }
}

TEST_F(ArchiveCheck, StopDuringUnpacking) {
    // The unpack job does not come back by itself, so only the stop request can end the check with
    // the expected result.
    StandIn jobs("GetArchiveEntryCount value 2\nGetArchiveEntryCount value 0\nDecompressArchive hang\n");
    Servers s(Handshaken().ReadRequest().Respond(600), nullptr, 1);
    auto report = flows::MakeReport();
    // Written by the check thread and read after join, which orders the two accesses without a
    // lock.
    int32_t rc = 1;
    std::thread check(
        [&] { rc = OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 1); });
    // Waits up to 1000 times 10 ms, about 10 seconds, until the unpack job has started. A stop
    // sent earlier would test another step of the check.
    for (int i = 0; i < 1000 && jobs.Runs("DecompressArchive").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(OstrelAPIStopUploadCheck(s.api()), 0);
    check.join();
    EXPECT_EQ(rc, OSTREL_STOPPED);
}

// One report serves many checks; each new array replaces (and frees) the last one.
TEST_F(ArchiveCheck, ReusedReportHoldsOnlyTheLastCheck) {
    const std::string m1 = flows::WriteFile("a.mp4", 20000, 3);
    auto report = flows::MakeReport();
    // Each round puts two different checks into one report, so the report is reused after an
    // examined archive and after one that was not examined.
    for (int round = 0; round < 3; ++round) {
        {
            StandIn jobs(MemberJobs(2, {m1}));
            Servers s(Handshaken()
                          .ReadRequest()
                          .Respond(600, "1\t1\n2\t2")
                          .ReadRequest()
                          .Respond(210, "4\t4")
                          .ReadRequest()
                          .Respond(0)
                          .ReadRequest()
                          .Respond(0),
                      nullptr, 1);
            EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 1), 0);
            // The archive query lists two entries, ids 1 and 2, yet the report ends with one. Once
            // the members are checked, their result stands in place of the list, here the match
            // with id 4.
            ASSERT_EQ(report->count, 1);
            EXPECT_EQ(flows::Entry(report, 0).id, 4);
        }
        {
            StandIn jobs("GetArchiveEntryCount value 5\n");
            Servers s(Handshaken(), nullptr, 1);
            EXPECT_EQ(OstrelAPIUploadCheck(s.api(), "k", archive_.c_str(), nullptr, nullptr, report.get(), 0), 0);
            // The count is 1 and not 2, so the entry with id 4 from the check before is gone and
            // not added to.
            ASSERT_EQ(report->count, 1);
            EXPECT_EQ(flows::Entry(report, 0).code, 8);
        }
    }
}

}  // namespace
