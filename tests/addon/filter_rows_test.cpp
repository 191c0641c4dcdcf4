/*
 * Follows a verdict through the add-on in process: a library report becomes rows, the interface
 * writes them to the filter database while the app is running, and a filter object connects, runs
 * a request and closes. RequestFilter returns only after the callback has run, so the counters can
 * be read straight after it without waiting. The remaining tests pin the shipped waits, the error
 * codes that count as a link failure and the escaping of keys.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "addon/filter.h"
#include "addon/filter_result.h"
#include "addon/tovi_filtering_app.h"
#include "addon/tovi_ostrel_interface.h"
#include "tests/addon/addon_test_util.h"
#include "platform/debug_output.h"

namespace {

// Everything is zeroed first, so a short audio_id ends in zeros. The copy is capped at the field's
// size, so a text that fills it gets no terminator, which is the case the fourth record below
// needs.
OstrelResult Record(int32_t code, int32_t id, const char* audio_id, int32_t set) {
    OstrelResult r;
    std::memset(&r, 0, sizeof r);
    r.code = code;
    r.id = id;
    std::memcpy(r.audio_id, audio_id, std::min(std::strlen(audio_id), sizeof r.audio_id));
    r.set = set;
    return r;
}

TEST(FilterRowsTest, OneRowPerRecordWithMatchFieldsOnlyForCodesOneAndTwo) {
    OstrelResult records[] = {Record(3, 77, "ignored", 9), Record(1, 1234, "", 2), Record(2, 0, "A0001", 7),
                              Record(2, 5, "0123456789abcdef0123456789abcdef", 1)};  // audio_id without terminator
    // The entries field points to a pointer to one contiguous array, so record i is (*entries)[i],
    // not *entries[i].
    OstrelResult* cell = records;
    OstrelReport report;
    std::memset(&report, 0, sizeof report);
    report.count = 4;
    std::strcpy(report.united_hash, "0123456789abcdef0123456789abcdef");
    report.entries = &cell;
    std::vector<FilterRow> rows = FilterRowsOf(report, "K");
    ASSERT_EQ(rows.size(), 4u);
    auto same = [](const FilterRow& r, int32_t id, const char* text, int32_t code, int32_t set) {
        return r.file_key == "K" && r.hash == "0123456789abcdef0123456789abcdef" && r.content_id == id &&
               r.content_id_text == text && r.code == code && r.set == set;
    };
    // For code 3 the id 77, the audio id and the set 9 are all dropped: the row gets -1, an empty
    // text and -1. An id of 0 under code 2 is kept as 0, so only -1 stands for no match.
    EXPECT_TRUE(same(rows[0], -1, "", 3, -1));
    EXPECT_TRUE(same(rows[1], 1234, "", 1, 2));
    EXPECT_TRUE(same(rows[2], 0, "A0001", 2, 7));
    EXPECT_TRUE(same(rows[3], 5, "0123456789abcdef0123456789abcdef", 2, 1));

    report.count = 0;
    EXPECT_TRUE(FilterRowsOf(report, "K").empty());
    // A count without entries must give no rows rather than follow the null pointer.
    report.count = 2;
    report.entries = nullptr;
    EXPECT_TRUE(FilterRowsOf(report, "K").empty());
}

TEST(FilterRowsTest, InterfaceWritesAndSignalsOnlyWhileTheAppRuns) {
    addontest::ScratchDir dir;
    std::string db = dir.File("user.FilterDB.DB");
    CToviFilteringApp app;
    ASSERT_TRUE(app.FilterDB().Open(db));
    CToviOstrelInterface filter_interface(&app);
    OstrelResult record = Record(3, 0, "", 0);
    OstrelResult* cell = &record;

    // Each call builds a fresh result around a library report and lends it the record on this
    // test's stack. The ASSERT_NE leaves only the lambda when it fails, so the test itself would
    // go on.
    auto deliver = [&](int32_t count) {
        CFilterResult result(NewReport(), "/s/a.avi", "K");
        ASSERT_NE(result.Report(), nullptr);
        // The report's own pointer is kept and put back before the result goes out of scope,
        // because the borrowed stack record must not be released with the report.
        OstrelResult** own = result.Report()->entries;
        result.Report()->count = count;
        result.Report()->entries = &cell;
        std::strcpy(result.Report()->united_hash, "ffffffffffffffffffffffffffffffff");
        filter_interface.OnFilterResult(result);
        result.Report()->count = 0;
        result.Report()->entries = own;  // the library frees only what it made
    };

    deliver(1);  // not running: nothing written, nobody signalled
    EXPECT_EQ(addontest::Sqlite(db, "SELECT count(*) FROM tblOstrelFilter;"), "0\n");
    EXPECT_FALSE(app.Filter().Checker().IsRunning());
    app.SetRunning(true);
    deliver(0);  // a report without records changes nothing, but the walk goes on
    EXPECT_EQ(addontest::Sqlite(db, "SELECT count(*) FROM tblOstrelFilter;"), "0\n");
    deliver(1);
    EXPECT_EQ(addontest::Sqlite(db,
                                "SELECT szToviHashKey, nOstrelID, szOstrelHashkey, szOstrelAudioID, nOstrelCode, "
                                "nOstrelSet FROM tblOstrelFilter;"),
              "K|-1|ffffffffffffffffffffffffffffffff||3|-1\n");
    app.SetRunning(false);
}

}  // namespace

namespace {

// A report without records is noted as code 0 without touching its entries. The counters are
// atomic but the vector is not, so codes may be read only when no check is running.
struct CountingInterface : Ostrel::CFilterInterface {
    void OnFilterError() override { ++errors; }
    void OnFilterResult(const CFilterResult& result) override {
        ++results;
        codes.push_back(result.Report()->count > 0 ? (*result.Report()->entries)[0].code : 0);
    }
    std::atomic<int> errors{0}, results{0};
    std::vector<int> codes;
};

// In process, against no server at all (apitype 0): a small file gets verdict 5.
TEST(FilterConnectTest, ConnectsTwiceInOneProcessAndDropsRequestsOnceClosing) {
    addontest::ScratchDir dir;
    std::string temp = dir.File("x/y/FilterTemp");
    addontest::WriteFile(dir.File("small.avi"), std::string(100, 's'));
    // In the first round the folders x and x/y do not exist yet; in the second the whole path
    // does, so ConnectAPI has to cope with both.
    for (int round = 0; round < 2; ++round) {  // the second OstrelAPIInit answers -902
        CToviOstrelFilter filter;
        filter.SetSiteConfig("ospid=0;console_level=OFF;file_level=OFF;apitype=0");
        // Not deleted by this test, and last read before the calls that finish closing and shut
        // the filter down.
        auto* counting = new CountingInterface;
        ASSERT_TRUE(filter.ConnectAPI(counting, temp)) << round;
        struct stat st;
        EXPECT_EQ(stat(temp.c_str(), &st), 0);  // made with its parents
        EXPECT_EQ(counting->GetFilter(), &filter);

        CFilter request(dir.File("small.avi"), "K");
        EXPECT_TRUE(request.RequestFilter(&filter));
        EXPECT_EQ(counting->results.load(), 1);
        ASSERT_EQ(counting->codes.size(), 1u);
        EXPECT_EQ(counting->codes[0], 5);

        // From here the order matters: new requests are refused first, then FinishClosing confirms
        // that none is still running, and only then are the checker stopped and the library handle
        // given up. The refused request reaches neither callback, so results stays 1 and errors 0.
        filter.CloseForShutdown();
        EXPECT_FALSE(request.RequestFilter(&filter));  // dropped unrun
        EXPECT_EQ(counting->results.load(), 1);
        EXPECT_EQ(counting->errors.load(), 0);
        EXPECT_FALSE(filter.RequestInFlight());
        EXPECT_TRUE(filter.FinishClosing(1000));
        filter.Checker().Stop();
        filter.DisconnectAPI();
        filter.Shutdown();
        EXPECT_EQ(filter.Handle(), nullptr);
    }
}

TEST(FilterConnectTest, WithoutHandleNothingIsCalledAndShutdownReportsIt) {
    CToviOstrelFilter filter;
    CFilter request("/nowhere/a.avi", "K");
    EXPECT_FALSE(request.RequestFilter(&filter));
    std::vector<std::string> lines;
    platform::DebugSink old = platform::testing::SetDebugSink([&](const std::string& t) { lines.push_back(t); });
    filter.Shutdown();
    // Restored before the assertions, since a failing ASSERT_EQ returns at once and would leave a
    // sink that refers to the destroyed vector.
    platform::testing::SetDebugSink(old);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Error] CToviOstrelFilter:Shutdown() DeleteAPI Failed !!\n");
    // True therefore does not prove that the request was queued; the empty queue below shows that
    // it was not.
    EXPECT_TRUE(filter.QueueRequest("/x.avi", "K"));  // no designated worker yet: freed, still true
    EXPECT_EQ(filter.Queue().GetCount(), 0u);
}

}  // namespace

namespace {

// Literal values are repeated on purpose: changing a constant fails here until the new value is
// entered as well.
TEST(ShippedWaitsTest, TheAddonWaitsAsShipped) {
    EXPECT_EQ(kHostPollMs, 500);
    EXPECT_EQ(kStopRepeatMs, 100);
    EXPECT_EQ(kFeatureTimeoutS, 60);
    EXPECT_EQ(kSQLiteBusyTimeoutMs, 60000);
    // A newly made database object must already carry the same timeout as the constant above.
    EXPECT_EQ(CppSQLite3DB().BusyTimeout(), 60000);
    EXPECT_EQ(MsgDestroyer::kStopWaitMs, 3000);
    EXPECT_EQ(MsgDestroyer::kMessageBytes, 4096u);
    EXPECT_EQ(kStopNoticeLength, 19u);
    EXPECT_EQ(kSQLiteBusyStepMs, 50);
    EXPECT_EQ(kReconnectFirstWaitMs, 1000);
    EXPECT_EQ(kReconnectMaxWaitMs, 30000);
    EXPECT_EQ(kLinkRetries, 4);
}

// The retried codes form no range: -203 is retried while -202 and -205 are not, and -302 is while
// -303 is not. A comparison against limits would break this.
TEST(LinkFailureTest, OnlyALinkThatIsDownOrDroppedIsRetried) {
    for (int32_t code : {-300, -301, -203, -302, -206}) EXPECT_TRUE(IsLinkFailure(code)) << code;
    for (int32_t code : {0, -1, -101, -200, -202, -205, -303, -401, -404}) EXPECT_FALSE(IsLinkFailure(code)) << code;
}

TEST(PrintableKeyTest, KeysStayOnOneLine) {
    EXPECT_EQ(PrintableKey("K1 it's \"ok\""), "K1 it's \"ok\"");
    // The length 8 carries the zero byte into the key. The backslash is escaped too, as \x5C, so a
    // key that contains the text \x0A cannot print the same as one with a real line feed.
    EXPECT_EQ(PrintableKey(std::string("a\nb\r\x00\\\x7f\xff", 8)), "a\\x0Ab\\x0D\\x00\\x5C\\x7F\\xFF");
}

}  // namespace
