/*
 * Checks how the add-on finds and reads its settings: text of key=value lines, the exact refusal
 * messages, and the choice of the file. ParseSettings works on text, LoadSettings adds reading a
 * file and puts its path in front of the parser's error, and SettingsPath picks which file that
 * is.
 */
#include "addon/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "tests/addon/addon_test_util.h"

namespace {

TEST(SettingsTest, ReadsKeysIgnoresCommentsAndBlanks) {
    AddonSettings s;
    std::string error;
    // Only the first equals sign splits a line, so the site keeps its own. Outer spaces and the
    // carriage return are dropped.
    ASSERT_TRUE(
        ParseSettings("# comment\n\n  site = ospid=1;video_ip=127.0.0.1 ; apitype=1  \r\n"
                      "stop_notice=ABCDEFGHIJ KLMNOPQR\ntemp_dir=/tmp/x\n",
                      &s, &error))
        << error;
    EXPECT_EQ(s.site, "ospid=1;video_ip=127.0.0.1 ; apitype=1");  // unchanged inside
    // A space counts as printable: 10 + 1 + 8 characters make 19.
    EXPECT_EQ(s.stop_notice, "ABCDEFGHIJ KLMNOPQR");
    EXPECT_EQ(s.temp_dir, "/tmp/x");
}

TEST(SettingsTest, RefusesWhatCannotBeRead) {
    const char* notice = "stop_notice=TOVI_FILTERING_STOP\n";
    struct {
        std::string text;
        const char* error;
    } cases[] = {
        {notice, "no site configuration (key site)"},
        {"site=\n" + std::string(notice), "no site configuration (key site)"},
        {"site=a\n", "no stop notice (key stop_notice)"},
        {"site=a\nstop_notice=SHORT\n", "stop_notice must be exactly 19 printable ASCII characters"},
        {"site=a\nstop_notice=TOVI_FILTERING_STOPX\n", "stop_notice must be exactly 19 printable ASCII characters"},
        {"site=a\nstop_notice=TOVI_FILTERING_ST\xC3\xA9\n",
         "stop_notice must be exactly 19 printable ASCII characters"},
        {"site=a\nsite=b\n" + std::string(notice), "line 2: repeated key \"site\""},
        {"site=a\nport=1\n", "line 2: unknown key \"port\""},
        {"site=a\njust text\n", "line 2: expected key=value"},
    };
    for (const auto& c : cases) {
        AddonSettings s;
        std::string error;
        EXPECT_FALSE(ParseSettings(c.text, &s, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(SettingsTest, EnvironmentNamesTheFileAndTheShippedExampleIsValid) {
    addontest::ScratchDir dir;
    // A value inherited from the caller's environment would win over both files and spoil the next
    // checks.
    unsetenv(kSettingsEnv);
    const std::string system = dir.File("etc.conf");
    // Neither file: the one beside, so that the error names it.
    EXPECT_EQ(SettingsPath("/opt/tovi", system), "/opt/tovi/ToviFiltering.conf");
    addontest::WriteFile(system, "site=x\n");
    EXPECT_EQ(SettingsPath("/opt/tovi", system), system);
    addontest::WriteFile(dir.File("ToviFiltering.conf"), "site=x\n");
    // With both files present, the one beside the add-on goes before the system one.
    EXPECT_EQ(SettingsPath(dir.path(), system), dir.File("ToviFiltering.conf"));
    setenv(kSettingsEnv, "/etc/tovi.conf", 1);
    EXPECT_EQ(SettingsPath(dir.path(), system), "/etc/tovi.conf");
    unsetenv(kSettingsEnv);

    AddonSettings s;
    std::string error;
    EXPECT_FALSE(LoadSettings(dir.File("missing.conf"), &s, &error));
    EXPECT_EQ(error, "cannot read " + dir.File("missing.conf"));
    EXPECT_FALSE(LoadSettings(dir.path(), &s, &error));  // a folder
    EXPECT_EQ(error, "cannot read " + dir.path());
    addontest::WriteFile(dir.File("empty.conf"), "");
    EXPECT_FALSE(LoadSettings(dir.File("empty.conf"), &s, &error));
    // An empty file can be read, so the complaint comes from the parser with the path before it.
    EXPECT_EQ(error, dir.File("empty.conf") + ": no site configuration (key site)");
    ASSERT_TRUE(LoadSettings(OSTREL_SOURCE_DIR "/addon/ToviFiltering.conf.example", &s, &error)) << error;
    EXPECT_EQ(s.stop_notice.size(), kStopNoticeLength);
    EXPECT_TRUE(s.temp_dir.empty());
}

}  // namespace
