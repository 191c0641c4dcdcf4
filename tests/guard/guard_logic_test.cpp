// The guard's decisions with a stand-in client and checker: what the daemons make slow to reach
// (a restart while a download is held, the back-off, the download check's hand-over).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tools/ostrel-guard/guard.h"

namespace guard {
namespace {

// Kept outside FakeClient because each Guard gets a new client, so the counts run on across a
// restart. A released_limit of -1 means that nothing was released yet.
struct Calls {
    int holds = 0, releases = 0, stops = 0, marks = 0, starts = 0;
    bool released_enabled = false;
    int64_t released_limit = -1;
};

// Works directly on the fixture's torrents: what the guard does shows in its next List, and what a
// test changes between passes looks like the user's or the daemon's doing.
class FakeClient : public TorrentClient {
public:
    FakeClient(std::vector<Torrent>* torrents, Calls* calls) : torrents_(torrents), calls_(calls) {}
    bool List(std::vector<Torrent>* out, std::string*) override {
        *out = *torrents_;
        return true;
    }
    bool Hold(const Torrent& t, std::string*) override {
        ++calls_->holds;
        Find(t)->limit_enabled = true;
        // This client's held limit is 0, easily told from the user's 50.
        Find(t)->limit = 0;
        return true;
    }
    bool Release(const Torrent& t, bool enabled, int64_t limit, std::string*) override {
        ++calls_->releases;
        calls_->released_enabled = enabled;
        calls_->released_limit = limit;
        Find(t)->limit_enabled = enabled;
        Find(t)->limit = limit;
        return true;
    }
    bool Start(const Torrent& t, std::string*) override {
        ++calls_->starts;
        Find(t)->stopped = false;
        return true;
    }
    bool Stop(const Torrent& t, std::string*) override {
        ++calls_->stops;
        Find(t)->stopped = true;
        return true;
    }
    bool Mark(const Torrent& t, const std::string&, bool* supported, std::string*) override {
        ++calls_->marks;
        *supported = true;
        Find(t)->marked = true;
        return true;
    }

private:
    // Falls back to the first torrent when no hash matches, so the list must not be empty.
    Torrent* Find(const Torrent& t) {
        for (Torrent& x : *torrents_)
            if (x.hash == t.hash) return &x;
        return &torrents_->front();
    }
    std::vector<Torrent>* torrents_;
    Calls* calls_;
};

// Answers each check with the next scripted verdict code (negative: the check failed).
class FakeChecker : public FileChecker {
public:
    std::vector<std::pair<bool, int>> asked;  // download?, and the code answered
    // Used up from the front, one code for each path checked. Once empty, the answer is 3, which
    // the guard takes as allowed.
    std::vector<int> script;
    bool Check(const std::vector<std::string>& paths, bool download, std::vector<check::FileOutcome>* out, int*,
               std::string*) override {
        for (const std::string& p : paths) {
            const int code = script.empty() ? 3 : script.front();
            if (!script.empty()) script.erase(script.begin());
            asked.push_back({download, code});
            check::FileOutcome o;
            o.path = p;
            // A negative code becomes the file's result and adds no record. A positive one gives
            // result 0 and a record with that code for content 1001/1.
            o.result = code < 0 ? code : 0;
            if (code > 0) {
                OstrelResult r{};
                r.code = code;
                r.id = 1001;
                r.set = 1;
                o.records.push_back(r);
            }
            out->push_back(o);
        }
        return true;
    }
};

class GuardLogic : public testing::Test {
protected:
    void SetUp() override {
        dir_ = support::MakeTempDir(testing::TempDir() + "/guard_logic");
        // A real file of 10 bytes, the size its TorrentFile entry gives below.
        std::ofstream(dir_ + "/a.mp4") << "some bytes";
        settings_.retry_first_ms = 50;
        settings_.retry_max_ms = 100;
        settings_.clients.push_back(ClientSettings{"fake", "transmission", "http://127.0.0.1:1", "", ""});
        Torrent t;
        t.hash = "aa";
        t.name = "a";
        t.files.push_back(TorrentFile{dir_ + "/a.mp4", "a.mp4", 10, true, false});
        t.limit_enabled = true;
        t.limit = 50;  // the user's own limit, to come back once the torrent may seed
        torrents_.push_back(t);
        std::string error;
        state_ = State::Open(dir_ + "/state.db", false, &error);
        ASSERT_TRUE(state_) << error;
    }
    // Each call is a restart: a new Guard with a new client, which knows the past only through
    // state_ and the torrents. In Start()->Pass() it is gone at the end of the statement.
    std::unique_ptr<Guard> Start() {
        return std::make_unique<Guard>(
            settings_, state_.get(), &checker_, [](const std::string&) {},
            [this](const ClientSettings&) { return std::make_unique<FakeClient>(&torrents_, &calls_); });
    }
    // Touches only the first torrent; a test with two has to finish the other itself.
    void Complete() {
        torrents_[0].complete = true;
        torrents_[0].files[0].done = true;
    }
    TorrentRecord Record() {
        TorrentRecord r;
        EXPECT_TRUE(state_->GetTorrent("fake", "aa", &r));
        return r;
    }

    std::string dir_;
    GuardSettings settings_;
    std::vector<Torrent> torrents_;
    Calls calls_;
    FakeChecker checker_;
    std::unique_ptr<State> state_;
};

TEST_F(GuardLogic, ADownloadHeldBeforeARestartGetsItsOwnLimitBackAfterTheDownloadAndUploadChecks) {
    Start()->Pass();
    EXPECT_EQ(calls_.holds, 1);
    EXPECT_EQ(Record().state, TorrentState::kHeld);
    EXPECT_TRUE(checker_.asked.empty());
    // A new process finds the torrent complete, still at the hold limit.
    Complete();
    checker_.script = {7, 3};  // the hashes do not settle it; the upload check passes it
    auto g = Start();
    g->Pass();
    ASSERT_EQ(checker_.asked.size(), 2u);
    EXPECT_TRUE(checker_.asked[0].first);
    EXPECT_FALSE(checker_.asked[1].first);
    EXPECT_EQ(calls_.holds, 1);
    EXPECT_EQ(calls_.releases, 1);
    EXPECT_TRUE(calls_.released_enabled);
    // The client has shown a limit of 0 since the first guard's hold, so the 50 can only have come
    // from the state file.
    EXPECT_EQ(calls_.released_limit, 50);
    EXPECT_EQ(Record().state, TorrentState::kAllowed);
    // Screened once: the next looks ask nothing.
    g->Pass();
    Start()->Pass();
    EXPECT_EQ(checker_.asked.size(), 2u);
}

TEST_F(GuardLogic, AFailedCheckHoldsAndIsTriedAgainAfterTheBackOffThenAMatchStopsForGood) {
    Complete();
    // The first answer is a failed check, the second a match.
    checker_.script = {OSTREL_UNREACHABLE, 1};
    auto g = Start();
    g->Pass();
    TorrentRecord r = Record();
    EXPECT_EQ(r.state, TorrentState::kFailed);
    EXPECT_EQ(r.code, OSTREL_UNREACHABLE);
    EXPECT_TRUE(r.held);
    g->Pass();  // within the back-off: not asked again
    EXPECT_EQ(checker_.asked.size(), 1u);
    // Sleeps 70 ms, just past the first back-off of 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(settings_.retry_first_ms + 20));
    g->Pass();
    ASSERT_EQ(checker_.asked.size(), 2u);
    r = Record();
    EXPECT_EQ(r.state, TorrentState::kMatched);
    EXPECT_EQ(r.content, "1001/1");
    EXPECT_EQ(calls_.stops, 1);
    EXPECT_EQ(calls_.marks, 1);
    // The match goes straight from held to stopped; the user's limit is not put back in between.
    EXPECT_EQ(calls_.releases, 0);
    // Started again, after a restart too: stopped again, never released, never asked again.
    torrents_[0].stopped = false;
    Start()->Pass();
    EXPECT_EQ(calls_.stops, 2);
    EXPECT_EQ(calls_.releases, 0);
    EXPECT_EQ(checker_.asked.size(), 2u);
}

TEST_F(GuardLogic, AChangedFileIsHeldAndScreenedAgain) {
    Complete();
    auto g = Start();
    // The script is empty, so the check answers 3 and the file is allowed.
    g->Pass();
    EXPECT_EQ(Record().state, TorrentState::kAllowed);
    // The file grows from 10 to 19 bytes.
    std::ofstream(dir_ + "/a.mp4", std::ios::app) << " and more";  // another size: another file
    checker_.script = {1};
    g->Pass();
    // One hold for each screening; the second shows that the earlier verdict did not cover the
    // changed file.
    EXPECT_EQ(calls_.holds, 2);
    EXPECT_EQ(Record().state, TorrentState::kMatched);
    EXPECT_EQ(calls_.stops, 1);
}

TEST_F(GuardLogic, TorrentsAddedStoppedAreStartedOnceHeldOrAllowedNeverWhenMatched) {
    settings_.start_added = true;
    torrents_[0].stopped = true;
    // Copied after stopped is set, so b starts out stopped too and shares a's file and limit.
    Torrent b = torrents_[0];
    b.hash = "bb";
    b.name = "b";
    torrents_.push_back(b);
    auto g = Start();
    g->Pass();  // both downloading: held, then started
    EXPECT_EQ(calls_.holds, 2);
    EXPECT_EQ(calls_.starts, 2);
    // The user stops one; complete, it is screened and allowed but stays stopped.
    torrents_[0].stopped = true;
    Complete();
    torrents_[1].complete = true;
    torrents_[1].files[0].done = true;
    // The two 7s answer the download checks and settle nothing; then 3 allows a and 1 matches b.
    checker_.script = {7, 7, 3, 1};
    g->Pass();
    // Still 2: a torrent the guard has started once is not started again after the user stops it,
    // even when allowed.
    EXPECT_EQ(calls_.starts, 2);
    EXPECT_TRUE(torrents_[0].stopped);
    EXPECT_EQ(Record().state, TorrentState::kAllowed);
    EXPECT_EQ(calls_.stops, 1);  // b matched
    EXPECT_TRUE(torrents_[1].stopped);
}

}  // namespace
}  // namespace guard
