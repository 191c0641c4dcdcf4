// The checker's output formats and inputs, without a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/fixture_dir.h"
#include "tools/ostrel-check/check_inputs.h"
#include "tools/ostrel-check/check_messages.h"
#include "tools/ostrel-check/check_output.h"

namespace {

// The record starts zeroed and at most one byte less than the field is copied, so audio_id stays
// terminated even when the given text is too long.
OstrelResult Record(int32_t code, int32_t id, const char* audio_id, int32_t set) {
    OstrelResult r{};
    r.code = code;
    r.id = id;
    std::strncpy(r.audio_id, audio_id, sizeof r.audio_id - 1);
    r.set = set;
    return r;
}

// A line has the path, the codes, one meaning and the matches, split by tabs. A video match shows
// as id/set and an audio match as audio_id/set, so the archive ends in 17/3,X1/4 and takes its
// meaning from the first record. A file without a match shows a dash, and a failed one its
// negative result in place of a code.
TEST(CheckOutput, LinesAndJsonForEveryKindOfOutcome) {
    check::FileOutcome video{"clips/a.mp4", 0, {Record(1, 12, "", 3)}, 123456, "0123456789abcdef0123456789abcdef"};
    check::FileOutcome audio{"b.mp3", 0, {Record(2, 0, "A0007", 1)}, 99, ""};
    check::FileOutcome archive{"c.zip", 0, {Record(1, 17, "", 3), Record(2, 0, "X1", 4)}, 5, ""};
    check::FileOutcome pass{"d.avi", 0, {Record(3, 0, "", 0)}, 5, ""};
    check::FileOutcome failed{"e.mkv", -401, {}, 0, ""};
    check::FileOutcome weird{"q\"\\\t\n.avi", 0, {Record(5, 0, "", 0)}, 1, ""};

    EXPECT_EQ(check::FormatLine(video), "clips/a.mp4\t1\tmatches registered video content\t12/3");
    EXPECT_EQ(check::FormatLine(audio), "b.mp3\t2\tmatches registered audio content\tA0007/1");
    EXPECT_EQ(check::FormatLine(archive), "c.zip\t1,2\tmatches registered video content\t17/3,X1/4");
    EXPECT_EQ(check::FormatLine(pass), "d.avi\t3\tpasses (video server)\t-");
    EXPECT_EQ(check::FormatLine(failed), "e.mkv\t-401\terror: file could not be read or unpacked whole\t-");

    EXPECT_EQ(check::FormatJson(video),
              "{\"path\":\"clips/a.mp4\",\"result\":0,\"code\":1,\"meaning\":\"matches registered video content\","
              "\"match\":true,\"records\":[{\"code\":1,\"id\":12,\"audio_id\":\"\",\"set\":3}],\"filesize\":123456,"
              "\"united_hash\":\"0123456789abcdef0123456789abcdef\"}");
    EXPECT_EQ(check::FormatJson(pass),
              "{\"path\":\"d.avi\",\"result\":0,\"code\":3,\"meaning\":\"passes (video server)\","
              "\"match\":false,\"records\":[{\"code\":3}],\"filesize\":5,\"united_hash\":\"\"}");
    EXPECT_EQ(check::FormatJson(failed),
              "{\"path\":\"e.mkv\",\"result\":-401,\"error\":\"file could not be read or unpacked whole\"}");
    // rfind with position 0 finds the text only at the very start, so this checks the escapes in
    // the path and leaves the rest of the line open.
    EXPECT_EQ(check::FormatJson(weird).rfind("{\"path\":\"q\\\"\\\\\\t\\n.avi\",", 0), 0u);

    EXPECT_EQ(check::KindOf(video), check::Kind::kMatched);
    EXPECT_EQ(check::KindOf(archive), check::Kind::kMatched);
    EXPECT_EQ(check::KindOf(pass), check::Kind::kPassed);
    EXPECT_EQ(check::KindOf(weird), check::Kind::kNotChecked);
    EXPECT_EQ(check::KindOf(failed), check::Kind::kFailed);
    check::Tally t;
    // The archive is left out: video and audio make the 2 matched of 5, and the others are one of
    // each remaining kind. The 2.34 seconds are shown with one decimal.
    for (const auto* o : {&video, &audio, &pass, &weird, &failed}) t.Add(check::KindOf(*o));
    EXPECT_EQ(check::SummaryLine(t, 2.34), "checked 5 files: 2 matched, 1 passed, 1 not checked, 1 failed in 2.3 s");

    for (int32_t code = 1; code <= 8; ++code) EXPECT_STRNE(check::VerdictMeaning(code), "no verdict");

    // A file over --max-filesize: its own line, counted as not checked, never as passed.
    const check::FileOutcome big = check::TooLarge("big.mkv", 5000);
    EXPECT_EQ(check::FormatLine(big), "big.mkv\t1001\tnot checked: larger than --max-filesize\t-");
    EXPECT_EQ(check::KindOf(big), check::Kind::kNotChecked);
    EXPECT_NE(check::VerdictTable().find("1001\tnot checked"), std::string::npos);
}

// The progress line never reaches the terminal's last column; a long path loses its middle, whole
// characters only.
TEST(CheckOutput, ProgressLineFitsTheTerminal) {
    const std::string longer = "/media/library/" + std::string(200, 'x') + "/the final name.mkv";
    struct {
        size_t width;
        std::string path, expected;
    } cases[] = {
        {80, "a/b.mkv", "[3/10] a/b.mkv"},
        {15, "a/b.mkv", "[3/10] a/b.mkv"},  // exactly width - 1
        {14, "a/bcd.mkv", "[3/10] a...kv"},
        {30, "/videos/holiday/beach.mkv", "[3/10] /video...day/beach.mkv"},
        {20, "/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9/ab.mkv",
         "[3/10] /\xC3\xA9\xC3\xA9...ab.mkv"},
        {8, "abcdef", "[3/10] "},
        {0, "abcdef", ""},
    };
    // At width 14 the line may take 13 columns: 7 for the counter, 3 for the dots and 3 for the
    // path, 1 from its start and 2 from its end. At width 30 the 19 left over split into 6 and 13.
    // The accented path shows that characters and not bytes are counted: at width 20, 3 and 6
    // characters stay, which makes 19 columns in 21 bytes. Width 8 leaves room for the counter
    // alone.
    for (const auto& c : cases) EXPECT_EQ(check::ProgressLine(3, 10, c.path, c.width), c.expected) << c.width;
    for (size_t width : {20, 40, 80, 200}) {
        const std::string line = check::ProgressLine(12, 340, longer, width);
        EXPECT_EQ(line.size(), width - 1);
        EXPECT_EQ(line.substr(0, 10), "[12/340] /");
        // At width 20 the path has 10 columns and the dots take 3 of them, so at most 7 are left
        // for its end, one short of the 8 in name.mkv.
        if (width >= 40) {
            EXPECT_EQ(line.substr(line.size() - 8), "name.mkv");
        }
    }
}

TEST(CheckOutput, ReportIsCopiedOnlyAsFarAsItIsFilled) {
    OstrelResult records[2] = {Record(1, 5, "", 2), Record(1, 6, "", 2)};
    // entries does not point at the array itself but at a pointer to it, so a missing array shows
    // as a null in that pointer.
    OstrelResult* cell = records;
    OstrelReport report{};
    report.count = 2;
    report.filesize = 42;
    std::strcpy(report.united_hash, "abc");
    report.entries = &cell;
    check::FileOutcome o = check::FromReport("x", 0, report);
    ASSERT_EQ(o.records.size(), 2u);
    EXPECT_EQ(o.records[1].id, 6);
    EXPECT_EQ(o.united_hash, "abc");

    OstrelResult* empty = nullptr;
    report.entries = &empty;  // a count without an array is not read
    EXPECT_TRUE(check::FromReport("x", 0, report).records.empty());
    report.entries = &cell;
    EXPECT_TRUE(check::FromReport("x", -300, report).records.empty());
}

TEST(CheckInputs, SiteStringsFoldersAndFiles) {
    // The setting is added only when the string has none, with a semicolon only where one is
    // lacking; a console_level already given is left as it stands.
    EXPECT_EQ(check::WithQuietConsole("ospid=1;apitype=3"), "ospid=1;apitype=3;console_level=OFF");
    EXPECT_EQ(check::WithQuietConsole("ospid=1;"), "ospid=1;console_level=OFF");
    EXPECT_EQ(check::WithQuietConsole("ospid=1; console_level = DEBUG"), "ospid=1; console_level = DEBUG");
    for (const char* site : {"apitype=1", "ospid=1; apitype = 3 ;", "apitype=02"})
        EXPECT_TRUE(check::NamesAServer(site)) << site;
    // The key has to match whole and the value has to be all digits, so 3x, an empty value and
    // xapitype fail while 02 above passes.
    for (const char* site : {"", "ospid=1", "apitype=0", "apitype=", "apitype=3x", "xapitype=3"})
        EXPECT_FALSE(check::NamesAServer(site)) << site;

    namespace fs = std::filesystem;
    // The process id keeps test programs running side by side out of each other's folder.
    fs::path dir = fs::path(support::FixtureDir()) / ("check-inputs-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "b" / "c");
    for (const char* f : {"b/c/z.mp4", "b/a.avi", "a.txt"}) std::ofstream(dir / f) << "x";
    std::ofstream(dir / "site.conf") << "# the demo site\nospid=7\n video_port=1 \n\napitype=1\n";

    std::string site, error;
    ASSERT_TRUE(check::ReadSiteFile((dir / "site.conf").string(), &site, &error));
    EXPECT_EQ(site, "ospid=7;video_port=1;apitype=1");
    EXPECT_FALSE(check::ReadSiteFile((dir / "none.conf").string(), &site, &error));
    EXPECT_FALSE(check::ReadSiteFile((dir / "b").string(), &site, &error));

    std::vector<std::string> problems;
    auto files = check::ExpandPaths({(dir / "b").string(), (dir / "missing.mp4").string()}, {}, &problems);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], (dir / "b" / "a.avi").string());
    EXPECT_EQ(files[1], (dir / "b" / "c" / "z.mp4").string());
    EXPECT_EQ(files[2], (dir / "missing.mp4").string());  // still checked, so its error is shown
    EXPECT_TRUE(problems.empty());

    struct {
        check::WalkOptions walk;
        std::vector<std::string> found;  // below dir
    } walks[] = {
        {{1, {}}, {"a.txt", "site.conf"}},
        {{2, {}}, {"a.txt", "b/a.avi", "site.conf"}},
        {{-1, {"*.conf", "c"}}, {"a.txt", "b/a.avi"}},
        {{-1, {"*/b/*.avi"}}, {"a.txt", "b/c/z.mp4", "site.conf"}},
        {{-1, {"b"}}, {"a.txt", "site.conf"}},
    };
    for (const auto& w : walks) {
        std::vector<std::string> found;
        for (const auto& f : check::ExpandPaths({dir.string()}, w.walk, &problems))
            found.push_back(fs::relative(f, dir).string());
        EXPECT_EQ(found, w.found) << w.walk.max_depth << " " << ::testing::PrintToString(w.walk.excludes);
    }
    // Links: to a file, checked; to a folder, entered only when asked; back into the walk, never.
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "far.mkv") << "x";
    fs::create_directory_symlink(dir / "elsewhere", dir / "b" / "c" / "linked");
    // This link leads back to a folder the walk is already inside; following it blindly would list
    // the same files again at every turn.
    fs::create_directory_symlink(dir / "b", dir / "b" / "c" / "loop");
    fs::create_symlink(dir / "a.txt", dir / "b" / "file-link.txt");
    check::WalkOptions follow;
    follow.follow_links = true;
    const std::vector<std::string> walked[] = {
        {"b/a.avi", "b/c/z.mp4", "b/file-link.txt"},
        {"b/a.avi", "b/c/linked/far.mkv", "b/c/z.mp4", "b/file-link.txt"},
    };
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> found;
        // lexically_relative only compares the text of the paths. fs::relative would resolve the
        // links and turn b/file-link.txt into a.txt.
        for (const auto& f : check::ExpandPaths({(dir / "b").string()}, i ? follow : check::WalkOptions{}, &problems))
            found.push_back(fs::path(f).lexically_relative(dir).string());
        EXPECT_EQ(found, walked[i]) << i;
    }
    EXPECT_TRUE(problems.empty());
    // A file named on the command line is checked whatever the globs say.
    EXPECT_EQ(check::ExpandPaths({(dir / "a.txt").string()}, {-1, {"*.txt"}}, &problems).size(), 1u);
    fs::remove_all(dir);

    using V = std::vector<std::string>;
    // Empty entries are dropped, but a carriage return stays as part of the name. With NUL as
    // separator a newline is an ordinary character; the length 7 is given because the text holds
    // NULs itself.
    EXPECT_EQ(check::SplitPathList("a\n\nb c\r\n", false), (V{"a", "b c\r"}));
    EXPECT_EQ(check::SplitPathList(std::string("a\nb\0c\0\0", 7), true), (V{"a\nb", "c"}));
}

// Names holding every byte 0x01-0xFF come back from the JSON line exactly, and the line parses.
TEST(CheckOutput, JsonCarriesEveryNameLosslessly) {
    std::vector<std::string> names;
    for (int b = 1; b <= 0xFF; ++b) names.push_back(std::string("x") + char(b) + "y");
    std::string all;
    for (int b = 1; b <= 0xFF; ++b) all += char(b);
    names.push_back(all);
    names.push_back("\xC3\xA9t\xC3\xA9.avi");  // UTF-8: no hex needed
    names.push_back("\xED\xA0\x80.avi");       // a surrogate is not UTF-8
    names.push_back("\xC0\xAF.avi");           // nor an overlong form
    names.push_back("\xF4\x90\x80\x80.avi");   // nor past U+10FFFF
    for (const std::string& name : names) {
        // The audio id ends in a byte that is not UTF-8, so the line must stay valid JSON for that
        // field too.
        check::FileOutcome o{name, 0, {Record(2, 0, "A\xFF", 1)}, 1, ""};
        const std::string line = check::FormatJson(o);
        nlohmann::json j = nlohmann::json::parse(line);  // throws on anything that is not valid JSON
        std::string back = j["path"].get<std::string>();
        // path_hex appears just for names that are not UTF-8, and the exact bytes are then rebuilt
        // from it, two hex digits to a byte; otherwise path itself must give the name back.
        if (j.contains("path_hex")) {
            EXPECT_FALSE(check::IsUtf8(name));
            const std::string hex = j["path_hex"].get<std::string>();
            back.clear();
            for (size_t i = 0; i + 1 < hex.size(); i += 2) back += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        } else {
            EXPECT_TRUE(check::IsUtf8(name));
        }
        EXPECT_EQ(back, name) << ::testing::PrintToString(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

// What a worker sends survives the trip, and a cut or padded message is refused.
TEST(CheckOutput, WorkerMessagesRoundTrip) {
    // The explicit length 4 keeps the NUL inside the path, which would otherwise end after its
    // first letter.
    check::FileOutcome o{std::string("a\0\n\xFF", 4), 0, {Record(1, 7, "", 2), Record(2, 0, "AUD", 3)}, 77, "abc"};
    check::FileOutcome back;
    const std::string m = check::EncodeOutcome(o);
    ASSERT_TRUE(check::DecodeOutcome(m, &back));
    EXPECT_EQ(back.path, o.path);
    EXPECT_EQ(back.filesize, 77u);
    EXPECT_EQ(back.united_hash, "abc");
    EXPECT_EQ(check::FormatLine(back), check::FormatLine(o));
    for (size_t cut = 0; cut < m.size(); ++cut) EXPECT_FALSE(check::DecodeOutcome(m.substr(0, cut), &back)) << cut;
    EXPECT_FALSE(check::DecodeOutcome(m + "x", &back));

    check::CheckSettings s;
    s.site = "apitype=1";
    s.download = true;
    s.has_url = true;
    s.url = "u";
    s.work_dir = "/w";
    s.retry_for = 9;
    // 5 << 32 is 21474836480, which does not fit 32 bits, so a cut to that size would show.
    s.max_filesize = uint64_t(5) << 32;
    check::CheckSettings t;
    ASSERT_TRUE(check::DecodeSettings(check::EncodeSettings(s), &t));
    EXPECT_EQ(t.site, "apitype=1");
    // archives, has_key and feature_timeout are never set above, so their expected values are the
    // defaults, which must survive the trip as well.
    EXPECT_TRUE(t.download && t.archives && t.has_url && !t.has_key);
    EXPECT_EQ(t.url, "u");
    EXPECT_EQ(t.work_dir, "/w");
    EXPECT_EQ(t.retry_for, 9);
    EXPECT_EQ(t.max_filesize, uint64_t(5) << 32);
    EXPECT_EQ(t.feature_timeout, 60);
}

}  // namespace
