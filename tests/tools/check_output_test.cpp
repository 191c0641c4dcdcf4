// The checker's output formats and inputs, without a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "check_inputs.h"
#include "check_output.h"
#include "fixture_dir.h"

namespace {

OstrelResult Record(int32_t code, int32_t id, const char* audio_id, int32_t set) {
    OstrelResult r{};
    r.code = code;
    r.id = id;
    std::strncpy(r.audio_id, audio_id, sizeof r.audio_id - 1);
    r.set = set;
    return r;
}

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
    EXPECT_EQ(check::FormatLine(failed), "e.mkv\t-401\terror: file cannot be opened\t-");

    EXPECT_EQ(check::FormatJson(video),
              "{\"path\":\"clips/a.mp4\",\"result\":0,\"code\":1,\"meaning\":\"matches registered video content\","
              "\"records\":[{\"code\":1,\"id\":12,\"audio_id\":\"\",\"set\":3}],\"filesize\":123456,"
              "\"united_hash\":\"0123456789abcdef0123456789abcdef\"}");
    EXPECT_EQ(check::FormatJson(pass),
              "{\"path\":\"d.avi\",\"result\":0,\"code\":3,\"meaning\":\"passes (video server)\","
              "\"records\":[{\"code\":3}],\"filesize\":5,\"united_hash\":\"\"}");
    EXPECT_EQ(check::FormatJson(failed), "{\"path\":\"e.mkv\",\"result\":-401,\"error\":\"file cannot be opened\"}");
    EXPECT_EQ(check::JsonString(weird.path), "\"q\\\"\\\\\\u0009\\u000a.avi\"");

    for (int32_t code = 1; code <= 8; ++code) EXPECT_STRNE(check::VerdictMeaning(code), "no verdict");
}

TEST(CheckOutput, ReportIsCopiedOnlyAsFarAsItIsFilled) {
    OstrelResult records[2] = {Record(1, 5, "", 2), Record(1, 6, "", 2)};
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
    EXPECT_EQ(check::WithQuietConsole("ospid=1;apitype=3"), "ospid=1;apitype=3;console_level=OFF");
    EXPECT_EQ(check::WithQuietConsole("ospid=1;"), "ospid=1;console_level=OFF");
    EXPECT_EQ(check::WithQuietConsole("ospid=1; console_level = DEBUG"), "ospid=1; console_level = DEBUG");
    for (const char* site : {"apitype=1", "ospid=1; apitype = 3 ;", "apitype=02"}) EXPECT_TRUE(check::NamesAServer(site)) << site;
    for (const char* site : {"", "ospid=1", "apitype=0", "apitype=", "apitype=3x", "xapitype=3"})
        EXPECT_FALSE(check::NamesAServer(site)) << site;

    namespace fs = std::filesystem;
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
    auto files = check::ExpandPaths({(dir / "b").string(), (dir / "missing.mp4").string()}, &problems);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], (dir / "b" / "a.avi").string());
    EXPECT_EQ(files[1], (dir / "b" / "c" / "z.mp4").string());
    EXPECT_EQ(files[2], (dir / "missing.mp4").string());  // still checked, so its error is shown
    EXPECT_TRUE(problems.empty());
    fs::remove_all(dir);
}

}  // namespace
