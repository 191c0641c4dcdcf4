// Library state, initialisation, the log, handles, last errors and reports.
#include <gtest/gtest.h>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <regex>
#include <thread>

#include "api/api_state.h"
#include "api/handle.h"
#include "api/report.h"
#include "api/site_config.h"
#include "platform/job_box.h"
#include "platform/limits.h"
#include "tests/api/test_env.h"

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The descriptors of this process open on `path` that a started program would inherit.
int InheritedDescriptorsOn(const std::string& path) {
    struct stat file;
    // A missing file gives -1, not 0, so a test that expects no inherited descriptor cannot pass
    // just because the file was not made.
    if (stat(path.c_str(), &file) != 0) return -1;
    int inherited = 0;
    // Each entry here is named after one open descriptor number.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat st;
        // Device and inode identify the file itself, so it is found under whatever path it was
        // opened. Descriptors marked close-on-exec are left out, as a started program does not get
        // them.
        if (fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino &&
            (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
            ++inherited;
        }
    }
    return inherited;
}

// Runs `body` in a fresh process (the library's initialisation is once per process) and expects
// it to exit with 0; failures inside are reported by the child.
// With API_TEST_INLINE set the body runs in this process instead, to see its failures (run one
// such test at a time then).
void InFreshProcess(void (*body)()) {
    if (std::getenv("API_TEST_INLINE") != nullptr) {
        body();
        return;
    }
    // The threadsafe style runs the test binary again for the child, so threads and library state
    // of this process are not carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body's failed expectations become exit code 1, which the parent then reports. The empty
    // pattern accepts any error output.
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(SetEnv, BaseDirectoryAndTimeout) {
    // Both settings belong to the whole process, so they are kept here and put back at the end for
    // the tests that follow.
    const std::string before = api::BaseDir();
    const int32_t timeout = api::FeatureTimeoutS();
    // A null folder and a time-out of 0 each mean no change, so either can be set without the
    // other. The return value is the time-out passed in, as the 17 below shows, and not the one in
    // force.
    EXPECT_EQ(OstrelAPISetEnv(nullptr, 0), 0);
    EXPECT_EQ(api::BaseDir(), before);
    EXPECT_EQ(api::FeatureTimeoutS(), timeout);
    EXPECT_EQ(OstrelAPISetEnv("some/dir", 0), 0);
    EXPECT_EQ(api::BaseDir(), "some/dir");
    EXPECT_EQ(api::FeatureTimeoutS(), timeout);
    EXPECT_EQ(OstrelAPISetEnv(nullptr, 17), 17);
    EXPECT_EQ(api::FeatureTimeoutS(), 17);
    // Too long for the paths built from it, or empty: refused, the old one stays.
    EXPECT_EQ(OstrelAPISetEnv(std::string(limits::kMaxBaseDirBytes + 1, 'd').c_str(), 0), 0);
    EXPECT_EQ(api::BaseDir(), "some/dir");
    EXPECT_EQ(OstrelAPISetEnv("", 0), 0);
    EXPECT_EQ(api::BaseDir(), "some/dir");
    // The longest allowed name is accepted in full, while one byte more was refused above.
    const std::string longest(limits::kMaxBaseDirBytes, 'd');
    OstrelAPISetEnv(longest.c_str(), 0);
    EXPECT_EQ(api::BaseDir(), longest);
    OstrelAPISetEnv(before.c_str(), timeout);
}

TEST(SiteConfig, Readings) {
    api::SiteConfig site;
    std::string error;
    // Spaces around keys and values are dropped, a semicolon at the end is allowed, and hex digits
    // may be in either case. The values 9999 and 65535 are the upper limits; the refused list
    // below has the next number for each.
    ASSERT_TRUE(
        api::ParseSiteConfig(" ospid = 9999 ; video_ip=10.1.2.3;video_port=65535;audio_ip=media.example;audio_port=0;"
                             "console_level=OFF;file_level=20000;apitype=3;handshake_key=00112233445566Ff;",
                             &site, &error))
        << error;
    EXPECT_EQ(site.ospid, 9999);
    EXPECT_STREQ(site.video_ip, "10.1.2.3");
    EXPECT_EQ(site.video_port, 65535);
    EXPECT_STREQ(site.audio_ip, "media.example");
    EXPECT_EQ(site.audio_port, 0);
    // OFF is stored as log4cplus's highest level, 60000, while a numeric level such as 20000 is
    // taken as it stands.
    EXPECT_EQ(site.console_threshold, 60000);
    EXPECT_EQ(site.file_threshold, 20000);
    EXPECT_EQ(site.apitype, 3);
    // 16 hex digits make 8 bytes, the first digit of each pair being the high half.
    const uint8_t key[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff};
    EXPECT_EQ(std::memcmp(site.handshake_key, key, 8), 0);

    api::SiteConfig tls;
    ASSERT_TRUE(api::ParseSiteConfig(("tls=1;tls_ca=ca.pem;tls_pin=" + std::string(64, 'A')).c_str(), &tls, &error))
        << error;
    EXPECT_EQ(tls.tls, 1);
    EXPECT_EQ(tls.tls_ca, "ca.pem");
    EXPECT_EQ(tls.tls_pin.size(), 64u);

    api::SiteConfig empty;
    // An empty text is valid and leaves the defaults: TLS off, no addresses and number 0.
    ASSERT_TRUE(api::ParseSiteConfig("", &empty, &error));
    EXPECT_EQ(empty.tls, 0);
    EXPECT_EQ(empty.ospid, 0);
    EXPECT_STREQ(empty.video_ip, "");
    EXPECT_EQ(empty.handshake_key[0], 0);

    // Several entries lie just past a limit, such as 10000 and 65536. Others cover repeated or
    // unknown keys, a missing equals sign, and key or pin texts of the wrong length or with
    // letters that are not hex.
    const char* bad[] = {
        "ospid=10000",
        "ospid=-1",
        "ospid=12x",
        "ospid=",
        "ospid=1;ospid=2",
        "colour=red",
        "video_port=65536",
        "apitype=4",
        "video_ip=1234567890123456",
        "file_level=LOUD",
        "handshake_key=0011",
        "handshake_key=00112233445566GG",
        "justtext",
        "handshake_key 00112233445566GG",
        "tls=1",  // no CA to check the server against
        "tls=2;tls_ca=ca.pem",
        "tls=1;tls_ca=",
        "tls=1;tls_ca=ca.pem;tls_pin=00ff",
    };
    for (const char* text : bad) {
        api::SiteConfig out;
        // The 42 is a marker: a refused text must leave the output as it was. This matters for
        // ospid=1;ospid=2, where the first part is valid and would already have been stored by a
        // parser writing straight into the result.
        out.ospid = 42;
        EXPECT_FALSE(api::ParseSiteConfig(text, &out, &error)) << text;
        EXPECT_EQ(out.ospid, 42) << text;
        EXPECT_EQ(error.find("GG"), std::string::npos);  // the key's text is never quoted
    }
    EXPECT_FALSE(api::ParseSiteConfig(nullptr, &site, &error));
}

TEST(Init, SecondCallChangesNothingAndLogsNothing) {
    apitest::InitOnce();
    const size_t mark = apitest::LogSize();
    EXPECT_EQ(OstrelAPIInit("ospid=1"), OSTREL_ALREADY_INITIALISED);
    // The text is not even parsed: otherwise garbage would give the bad-configuration error.
    EXPECT_EQ(OstrelAPIInit("garbage"), OSTREL_ALREADY_INITIALISED);
    EXPECT_EQ(api::Site().ospid, apitest::kOspid);
    EXPECT_EQ(apitest::LogSince(mark), "");
}

TEST(Init, FreshProcess) {
    // The body captures nothing because InFreshProcess takes a plain function pointer; each such
    // test therefore makes its own temporary folder inside.
    InFreshProcess([] {
        const std::string base = apitest::MakeTempDir();
        fs::create_directories(base + "/archive_temp/sub");
        std::ofstream(base + "/archive_temp/stale.bin") << "x";
        std::ofstream(base + "/archive_temp/sub/kept.bin") << "x";
        // Unpack folders are "<pid>_<tid>": one of a process that cannot run (above any pid) is
        // what a killed caller left; ours is in use.
        const std::string gone = base + "/archive_temp/4194305_9";
        const std::string live = base + "/archive_temp/" + std::to_string(getpid()) + "_9";
        // 4194305 is one above 2^22, the largest process number limit on 64-bit Linux.
        fs::create_directories(gone);
        fs::create_directories(live);
        std::ofstream(gone + "/00000000") << "x";
        // Opened up on purpose, so that the 0700 found later must come from the initialisation.
        chmod((base + "/archive_temp").c_str(), 0755);
        OstrelAPISetEnv(base.c_str(), 0);
        // An unreadable configuration leaves the library uninitialised; a good one then works.
        EXPECT_EQ(OstrelAPIInit("ospid=1;bogus=2"), OSTREL_BAD_SITE_CONFIGURATION);
        EXPECT_FALSE(api::Initialised());
        // The refused configuration was rejected before anything was created on disk.
        EXPECT_FALSE(Exists(base + "/log"));
        int32_t results[2] = {1, 1};
        const char* config = "ospid=7;apitype=1;video_ip=127.0.0.1;video_port=7001;console_level=OFF;file_level=DEBUG";
        // Two threads race to initialise. The call has to be serialised, or both could add
        // appenders or clean the folder.
        std::thread a([&] { results[0] = OstrelAPIInit(config); });
        std::thread b([&] { results[1] = OstrelAPIInit(config); });
        a.join();
        b.join();
        // The error code is negative, so the smaller result is the refusal and the larger the
        // success, whichever thread won.
        EXPECT_EQ(std::min(results[0], results[1]), OSTREL_ALREADY_INITIALISED);
        EXPECT_EQ(std::max(results[0], results[1]), 0);
        // Both appenders exist although the console level is OFF: the level only silences one. A
        // third would mean both threads had set up logging.
        EXPECT_EQ(log4cplus::Logger::getRoot().getAllAppenders().size(), 2u);
        EXPECT_TRUE(log4cplus::Logger::getRoot().getAppender("Console_Logger"));
        EXPECT_TRUE(log4cplus::Logger::getRoot().getAppender("File_Logger"));
        // Loose files in the work folder are removed, while a subfolder not named like an unpack
        // folder keeps its contents.
        EXPECT_FALSE(Exists(base + "/archive_temp/stale.bin"));
        EXPECT_TRUE(Exists(base + "/archive_temp/sub/kept.bin"));
        EXPECT_FALSE(Exists(gone));
        EXPECT_TRUE(Exists(live));
        struct stat st;
        ASSERT_EQ(stat((base + "/archive_temp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat((base + "/log/api.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // A program started by the library must not receive the log's descriptor.
        EXPECT_EQ(InheritedDescriptorsOn(base + "/log/api.log"), 0);
        std::ifstream in(base + "/log/api.log");
        std::stringstream text;
        text << in.rdbuf();
        // The order matters, as the lines are compared one by one. Type 1 allows video only, hence
        // 1 and 0 in the two canuse lines.
        const std::string expected[] = {
            "[OstrelAPIInit] ospid = 7",
            "[OstrelAPIInit] apitype = 1",
            "[OstrelAPIInit] canusevideoapi = 1",
            "[OstrelAPIInit] canuseaudioapi = 0",
            "[OstrelAPIInit] video_ip = 127.0.0.1",
            "[OstrelAPIInit] video_port = 7001",
            "[OstrelAPIInit] audio_ip = ",
            "[OstrelAPIInit] audio_port = 0",
        };
        std::string line;
        size_t i = 0;
        size_t notes = 0;
        const std::regex layout(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] DEBUG - (.*))");
        while (std::getline(text, line)) {
            // What this machine's jobs run without, if anything: each once.
            if (line.find("] INFO  - [OstrelAPIInit] job box: ") != std::string::npos) {
                // These lines depend on the machine, so they are counted apart and compared with
                // JobBoxNotes at the end.
                ++notes;
                continue;
            }
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
            // Stops the test before a ninth line could read past the end of the expected array.
            ASSERT_LT(i, 8u);
            EXPECT_EQ(m[1].str(), expected[i++]);
        }
        EXPECT_EQ(i, 8u);
        EXPECT_EQ(notes, platform::JobBoxNotes().size());
    });
}

TEST(Init, CleanUpDoesNotFollowALinkedWorkFolder) {
    InFreshProcess([] {
        const std::string base = apitest::MakeTempDir();
        const std::string elsewhere = apitest::MakeTempDir();
        std::ofstream(elsewhere + "/precious.txt") << "x";
        // The work folder is a link to a folder elsewhere, so cleaning through it would delete
        // files that do not belong to the library.
        fs::create_directory_symlink(elsewhere, base + "/archive_temp");
        OstrelAPISetEnv(base.c_str(), 0);
        // The refusal to clean is only logged; the initialisation itself still succeeds.
        EXPECT_EQ(OstrelAPIInit("console_level=OFF"), 0);
        EXPECT_TRUE(Exists(elsewhere + "/precious.txt"));
        std::ifstream in(base + "/log/api.log");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("archive_temp refused"), std::string::npos);
    });
}

TEST(Init, ThresholdsAndExistingAppenders) {
    InFreshProcess([] {
        const std::string base = apitest::MakeTempDir();
        OstrelAPISetEnv(base.c_str(), 0);
        // A console appender of the host's own, under the library's name, is kept.
        log4cplus::SharedAppenderPtr mine(new log4cplus::NullAppender());
        mine->setName("Console_Logger");
        log4cplus::Logger::getRoot().addAppender(mine);
        EXPECT_EQ(OstrelAPIInit("ospid=1;console_level=TRACE;file_level=ERROR"), 0);
        EXPECT_EQ(log4cplus::Logger::getRoot().getAppender("Console_Logger").get(), mine.get());
        // Only the file appender was added, as the name Console_Logger was taken. Without that
        // check there would be three.
        EXPECT_EQ(log4cplus::Logger::getRoot().getAllAppenders().size(), 2u);
        OstrelAPI* api = OstrelAPINew();
        OstrelAPISetLastError(api, 2);  // a DEBUG line: below the file threshold
        // The refused connection logs a FATAL line that passes the ERROR threshold, so the file is
        // shown to work and not merely to be empty.
        EXPECT_EQ(OstrelAPIConnectArg(api, "127.0.0.1", 1), OSTREL_UNREACHABLE);  // FATAL
        OstrelAPIDelete(api);
        std::ifstream in(base + "/log/api.log");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find("DEBUG"), std::string::npos);
        EXPECT_NE(text.str().find("FATAL - Socket Connect Failed: 111"), std::string::npos);
    });
}

TEST(Init, WithoutSetEnvUsesTheCurrentFolder) {
    InFreshProcess([] {
        const std::string base = apitest::MakeTempDir();
        // Changing the current folder affects the whole process, which is another reason to run
        // this in a child.
        EXPECT_EQ(chdir(base.c_str()), 0);
        EXPECT_EQ(OstrelAPIInit("console_level=OFF"), 0);
        EXPECT_TRUE(Exists(base + "/log/api.log"));
        EXPECT_TRUE(Exists(base + "/archive_temp"));
    });
}

TEST(Init, LogRollsOverAtTenMiB) {
    InFreshProcess([] {
        const std::string base = apitest::MakeTempDir();
        OstrelAPISetEnv(base.c_str(), 0);
        EXPECT_EQ(OstrelAPIInit("console_level=OFF;file_level=DEBUG"), 0);
        OstrelAPI* api = OstrelAPINew();
        // About 12 files' worth of lines.
        const std::string key(64 * 1024, 'k');
        // Each line carries the 64 KiB key, so 160 lines fill 10 MiB and the 1930 lines come to a
        // little over 120 MiB. The handle is not connected; the calls serve only to write their
        // log lines.
        for (int i = 0; i < 12 * 160 + 10; ++i) OstrelAPIRegisterKey(api, key.c_str(), nullptr, nullptr);
        OstrelAPIDelete(api);
        for (int i = 1; i <= 10; ++i) EXPECT_TRUE(Exists(base + "/log/api.log." + std::to_string(i))) << i;
        // Ten old files are kept beside the current one, so the oldest has been dropped by now.
        EXPECT_FALSE(Exists(base + "/log/api.log.11"));
        EXPECT_EQ(InheritedDescriptorsOn(base + "/log/api.log"), 0);  // the file opened by the last roll-over
        struct stat st;
        EXPECT_EQ(stat((base + "/log/api.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);  // made again by the roll-over
        EXPECT_EQ(stat((base + "/log/api.log.1").c_str(), &st), 0);
        // 10485760 is 10 MiB. The 70 KiB on either side cover one whole line, as a roll-over
        // happens between lines and not within one.
        EXPECT_LE(st.st_size, 10485760 + 70 * 1024);
        EXPECT_GE(st.st_size, 10485760 - 70 * 1024);
    });
}

TEST(Handles, LifeAndLastError) {
    apitest::InitOnce();
    OstrelAPI* api = OstrelAPINew();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->m_sock.m_sock, -1);
    EXPECT_EQ(api->m_sock_audio.m_sock, -1);
    EXPECT_EQ(api->magic, 0xFFFBC8D8u);
    // The same 32 bits read as signed: 2^32 - 276264 = 0xFFFBC8D8.
    EXPECT_EQ(static_cast<int32_t>(api->magic), -276264);
    EXPECT_EQ(api->stop.load(), 0);
    EXPECT_EQ(api->last_error, 0);
    EXPECT_NE(api->ark, nullptr);
    EXPECT_EQ(sizeof(api->stop), 4u);

    const size_t mark = apitest::LogSize();
    EXPECT_EQ(OstrelAPISetLastError(api, 2), 0);
    int32_t code = -1;
    const char* name = nullptr;
    EXPECT_EQ(OstrelAPIGetLastError(api, &code, &name), 0);
    EXPECT_EQ(code, 2);
    EXPECT_STREQ(name, "CANNOTOPEN");
    const std::string log = apitest::LogSince(mark);
    EXPECT_NE(log.find("DEBUG - [OstrelAPISetLastError] errorno -> 2"), std::string::npos);
    EXPECT_NE(log.find("DEBUG - [OstrelAPIGetLastError] lasterror -> 2"), std::string::npos);

    // 1000, 1500 and 1999 give an empty name, while 4 and -1, which have no entry either, give
    // UNKNOWN. Callers therefore cannot take an empty text for an unknown code.
    const struct {
        int32_t code;
        const char* name;
    } names[] = {{0, "NONE"}, {1, "SMALLFILE"}, {2, "CANNOTOPEN"}, {3, "FILETYPEOTHER"}, {1000, ""},
                 {1500, ""},  {1999, ""},       {4, "UNKNOWN"},    {-1, "UNKNOWN"}};
    for (const auto& n : names) {
        EXPECT_EQ(OstrelAPIGetErrorString(api, n.code, &name), 0);
        EXPECT_STREQ(name, n.name) << n.code;
    }
    // Null output pointers are accepted, so a caller may ask for only what it needs.
    EXPECT_EQ(OstrelAPIGetErrorString(api, 1, nullptr), 0);
    EXPECT_EQ(OstrelAPIGetLastError(api, nullptr, nullptr), 0);

    EXPECT_EQ(OstrelAPIDelete(api), 0);
    // The handle deleted above is passed in again on purpose: each call must report it as dead,
    // and a second delete must not free it twice.
    for (OstrelAPI* h : {static_cast<OstrelAPI*>(nullptr), api}) {
        const int32_t expected = h == nullptr ? OSTREL_NULL_HANDLE : OSTREL_DEAD_HANDLE;
        EXPECT_EQ(OstrelAPIDelete(h), expected);
        EXPECT_EQ(OstrelAPISetLastError(h, 1), expected);
        EXPECT_EQ(OstrelAPIGetLastError(h, &code, &name), expected);
        EXPECT_EQ(OstrelAPIGetErrorString(h, 1, &name), expected);
    }
    // Built directly and not through OstrelAPINew, so it fails validation although the pointer
    // itself is good.
    OstrelAPI wrong_magic;
    EXPECT_EQ(api::ValidateHandle(&wrong_magic), OSTREL_DEAD_HANDLE);
}

// A handle keeps the settings of its making: a later change of the environment reaches only the
// handles made after it. Both links wait as shipped.
TEST(Handles, SettingsAreReadWhenTheHandleIsMade) {
    apitest::InitOnce();
    // Both variables are set only while the first handle is made and removed before the second, so
    // any difference between the two comes from the moment of making.
    setenv("OSTREL_MAX_UNPACK_BYTES", "4096", 1);
    setenv("OSTREL_JOB_SERVER", "0", 1);
    OstrelAPI* before = OstrelAPINew();
    unsetenv("OSTREL_MAX_UNPACK_BYTES");
    unsetenv("OSTREL_JOB_SERVER");
    OstrelAPI* after = OstrelAPINew();
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    // Checked after the variables are gone, which shows that the handle holds its own values and
    // does not look them up again.
    EXPECT_EQ(before->settings.jobs.max_unpack_bytes, 4096u);
    EXPECT_FALSE(before->settings.jobs.job_server);
    EXPECT_EQ(after->settings.jobs.max_unpack_bytes, limits::kDefaultMaxUnpackBytes);
    EXPECT_TRUE(after->settings.jobs.job_server);
    EXPECT_EQ(after->settings.window_parallelism, 0);  // one window per processor
    for (const api::Connection* c : {&after->m_sock, &after->m_sock_audio}) {
        EXPECT_EQ(c->waits.connect_ms, limits::kServerConnectWaitMs);
        EXPECT_EQ(c->waits.idle_polls, limits::kServerReceiveIdlePolls);
    }
    OstrelAPIDelete(before);
    OstrelAPIDelete(after);
}

TEST(Handles, DeleteClosesOpenConnections) {
    apitest::InitOnce();
    support::ScriptedServer server;
    server.Add(support::Script().Greet().ReadHandshake());
    OstrelAPI* api = apitest::ConnectVideo(&server);
    EXPECT_EQ(OstrelAPIDelete(api), 0);
    // The script can finish only when its connection ends, so this wait of up to 2000 ms shows
    // that deleting the handle closed the socket without a disconnect.
    EXPECT_TRUE(server.WaitFinished(0, 2000));  // the server saw the close
}

TEST(Reports, NewAndDelete) {
    OstrelReport* report = NewReport();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->count, 0);
    EXPECT_EQ(report->filesize, 0u);
    EXPECT_STREQ(report->united_hash, "");
    ASSERT_NE(report->entries, nullptr);
    // An empty report still has an entries pointer, but it points to a null: callers have to look
    // one level further before reading a record.
    EXPECT_EQ(*report->entries, nullptr);
    DeleteReport(report);
    DeleteReport(nullptr);

    // Three records in one array; a replaced array is freed, a grown one keeps its records.
    report = NewReport();
    OstrelResult* first = api::ReplaceReportEntries(report, 1);
    ASSERT_NE(first, nullptr);
    // A marker value, used below to see whether growing carries the old record over.
    first[0].code = 8;
    // The test sets count itself to match the records in use before the array is grown.
    report->count = 1;
    OstrelResult* grown = api::GrowReportEntries(report, 3);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0].code, 8);
    // Records added by growing start zeroed, not with leftover memory.
    EXPECT_EQ(grown[2].code, 0);
    report->count = 3;
    EXPECT_EQ(api::ReportEntries(report), grown);
    OstrelResult* fresh = api::ReplaceReportEntries(report, 2);
    // Replacing, unlike growing, does not carry the 8 over. The pointer grown is no longer valid
    // from here on.
    EXPECT_EQ(fresh[0].code, 0);
    DeleteReport(report);  // ASan: nothing leaks, nothing is freed twice
}
