// The reference server over real loopback sockets: handshake, every command, bad requests,
// concurrent connections, and registration through a stand-in fingerprint source.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "api/file_hash.h"
#include "platform/limits.h"
#include "tests/support/fixture_dir.h"
#include "platform/scoped_fd.h"
#include "tests/tools/store_fixture.h"
#include "tests/tools/synthetic.h"
#include "tests/tools/test_client.h"
#include "tools/ostrel-refserver/enroll.h"
#include "tools/ostrel-refserver/file_identity.h"
#include "tools/ostrel-refserver/index.h"
#include "tools/ostrel-refserver/ingest.h"
#include "tools/ostrel-refserver/log.h"
#include "tools/ostrel-refserver/metrics.h"
#include "tools/ostrel-refserver/registry.h"
#include "tools/ostrel-refserver/server.h"
#include "tools/ostrel-refserver/sqlite_store.h"

namespace {

using namespace refserver;
using toolstest::Le32;
using toolstest::Le64;
using toolstest::Reply;
using toolstest::TestClient;
using toolstest::Text;

// The constant given to the servers under test; a site that the key file does not list answers
// with it as well.
const HandshakeKey kKey = {1, 2, 3, 4, 5, 6, 7, 8};

std::string FreshDbPath(std::string name) {
    std::replace(name.begin(), name.end(), '/', '-');  // names of parameterised tests
    std::string path = support::FixtureDir() + "/refserver-" + name + "-" + std::to_string(getpid()) + ".db";
    // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes,
    // so files left by an earlier process with the same id go together with the database itself.
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    return path;
}

// Both hashes come out 24 characters long, 23 + 1 and 22 + 2. The same fill with another size
// gives an identity that differs in its size alone, which the tests use to show that the size
// takes part in the lookup.
FileIdentity Identity(char fill, uint64_t size) {
    return FileIdentity{std::string(23, fill) + "=", std::string(22, fill) + "==", size};
}

// The hashes go without a length word, so their 24 characters each are part of the layout: 24 + 24
// + 8 = 56 bytes. A request that carries fewer is malformed.
std::string IdentityBytes(const FileIdentity& id) { return id.hash1 + id.hash2 + Le64(id.size); }

class ServerTest : public ::testing::Test {
protected:
    // Derived fixtures set the protected option fields first and call this last, since the options
    // are copied into the server here and a later change would have no effect.
    void SetUp() override {
        SetupLogging(true);
        db_path_ = FreshDbPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        scratch_ = std::make_unique<toolstest::ScratchStore>(kind_, db_path_);
        // The skip returns from SetUp with server_ still null and keeps the test body from
        // running; TearDown runs all the same and has to cope with that.
        if (!scratch_->store()) GTEST_SKIP() << scratch_->why();
        registry_ = scratch_->NewRegistry();
        store_ = scratch_->store();
        ServerOptions opt;
        // Port 0 lets the system choose free ports, so test processes can run side by side; the
        // numbers are read back from the server after Listen.
        opt.video_port = 0;
        opt.audio_port = 0;
        opt.key = kKey;
        opt.handshake_wait_ms = handshake_wait_ms_;
        opt.idle_wait_ms = idle_wait_ms_;
        opt.max_connections = max_connections_;
        opt.max_per_peer = max_per_peer_;
        opt.max_per_site = max_per_site_;
        opt.max_handshaking = max_handshaking_;
        opt.key_file = key_file_;
        opt.metrics_port = metrics_port_;
        opt.workers = workers_;
        HandlerFactory factory;
        if (workers_ > 0) {
            // Each call builds a registry, a store and a handler of its own, so no two handlers
            // share a connection. The handler only refers to the other two, by reference and by
            // raw pointer, so the returned function captures all three to keep them alive as long
            // as it is.
            factory = [this]() -> HandleFn {
                std::shared_ptr<Registry> reg = scratch_->NewRegistry();
                std::shared_ptr<WindowStore> st = scratch_->Another();
                auto h = std::make_shared<RequestHandler>(*reg, st.get());
                return [reg, st, h](Role role, const std::string& peer, const RequestHeader& header, const uint8_t* p,
                                    size_t n) { return h->Handle(role, peer, header, p, n); };
            };
        }
        server_ = std::make_unique<Server>(opt, *registry_, store_, factory);
        // Listening comes before the thread starts, so the port numbers are settled when SetUp
        // returns and a client may connect even before Run has got going.
        server_->Listen();
        thread_ = std::thread([this] { server_->Run(); });
    }
    void TearDown() override {
        // Null after a skipped SetUp. Otherwise the order matters: Stop makes Run return, join
        // waits for it, and the server goes before the registry it holds a reference to.
        if (!server_) return;
        server_->Stop();
        thread_.join();
        server_.reset();
        registry_.reset();
    }

    // The expectations here report a failure without ending the test, so the caller always
    // receives an object, connected or not.
    std::unique_ptr<TestClient> Connect(Role role) {
        auto c = std::make_unique<TestClient>(role == Role::kVideo ? server_->VideoPort() : server_->AudioPort());
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(c->Handshake(kKey));
        return c;
    }

    // Content 7 (set 3, audio id "A0007") with one file and one window of each kind; content 8
    // known as passing.
    void RegisterContent() {
        // The fields are the content id, its set, the id that the audio role answers with, the
        // title, and whether the content passes.
        Content c{7, 3, "A0007", "clip", false};
        std::vector<std::pair<int32_t, VideoPrint>> v = {{0, toolstest::RandomVideo(80, 70)}};
        std::vector<std::pair<int32_t, AudioPrint>> a = {{0, toolstest::RandomAudio(188, 71)}};
        registry_->AddEnrollment(c, "clip.mp4", Identity('a', 5000000), 30, v, a);
        registry_->AddEnrollment(Content{8, 1, "8", "allowed", true}, "ok.mp4", Identity('p', 6000000), 0, {}, {});
        // Enrolling fills the registry only; the server looks for fingerprints in the store, so
        // the new windows have to be copied there before a feature check can match them.
        SyncIndex(*registry_, *store_);
    }

    // These defaults are wide enough that ordinary tests never meet a wait or a limit; a fixture
    // narrows just the ones it is about.
    int handshake_wait_ms_ = 60000;
    int idle_wait_ms_ = 60000;
    size_t max_connections_ = 1000;
    size_t max_per_peer_ = 100;
    size_t max_per_site_ = 1000;
    size_t max_handshaking_ = 1000;
    std::string key_file_;
    int metrics_port_ = -1;
    // With 0 no factory is made and the server answers from registry_ and store_ directly.
    int workers_ = 0;
    std::string kind_ = "sqlite";
    std::string db_path_;
    std::unique_ptr<toolstest::ScratchStore> scratch_;
    std::unique_ptr<Registry> registry_;
    // Borrowed from scratch_, which owns it and lives until the fixture itself is destroyed.
    WindowStore* store_ = nullptr;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

// The registry and the index on each store kind (kinds without their instances here are skipped).
class StoreServerTest : public ServerTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        // The kind has to be set before the base SetUp, which opens the scratch store with it.
        kind_ = GetParam();
        ServerTest::SetUp();
    }
};

// Builds a feature request: key, identity, a number fixed at 30, then the video and audio blocks.
// A null `video` leaves the whole block out, length word included, as audio-only requests do; an
// empty list still writes a length word of 0.
std::string FeaturePayload(const std::string& key, const FileIdentity& id, const std::vector<std::string>* video,
                           const std::vector<std::string>& audio) {
    std::string p = Text(key) + IdentityBytes(id) + Le32(30);
    // A block is its byte length followed by its entries, each with a length word of its own. One
    // print of 80 video samples takes 52 + 16 * 80 = 1332 bytes, so its block announces 4 + 1332 =
    // 1336.
    auto block = [](const std::vector<std::string>& entries) {
        std::string b;
        for (const auto& e : entries) b += Le32(int32_t(e.size())) + e;
        return Le32(int32_t(b.size())) + b;
    };
    if (video) p += block(*video);
    return p + block(audio);
}

TEST_F(ServerTest, GreetingIsFreshPerConnectionAndAWrongAnswerIsDropped) {
    TestClient a(server_->VideoPort()), b(server_->VideoPort());
    std::string ga = a.ReadGreeting(), gb = b.ReadGreeting();
    // The greeting is the fixed 10-character prefix and 12 characters that vary; the answer is
    // computed from the whole of it.
    ASSERT_EQ(ga.size(), 22u);
    EXPECT_EQ(ga.substr(0, 10), "OSTRELAPI_");
    EXPECT_NE(ga, gb);

    // One bit of the last byte is turned and the answer is otherwise formed properly from this
    // connection's own greeting, so the constant alone can be the reason for the refusal.
    HandshakeKey wrong = kKey;
    wrong[7] ^= 1;
    ASSERT_TRUE(a.Send(ExpectedAnswer(wrong, ga, 123)));
    EXPECT_TRUE(a.ClosedByServer());

    // Here the constant is right and only the readable text in front is altered, so the server
    // must check that part as well.
    std::string bad_text = ExpectedAnswer(kKey, gb, 123);
    bad_text[10] = '2';  // "OSTRELAPI_201_..."
    ASSERT_TRUE(b.Send(bad_text));
    EXPECT_TRUE(b.ClosedByServer());

    // The right answer gets served, on both ports.
    for (Role r : {Role::kVideo, Role::kAudio}) {
        auto c = Connect(r);
        // The request has three texts, key, title and address; the last two may be empty. Audio
        // codes are the video ones plus 10000, so this expects 400 on one port and 10400 on the
        // other.
        Reply reply = c->Request(kRegisterKey, Text("k") + Text("") + Text(""));
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.code, RoleCode(r, kKeyRegistered));
    }
}

TEST_P(StoreServerTest, KeysAndHashesAreAnsweredPerRole) {
    RegisterContent();
    auto v = Connect(Role::kVideo);
    auto a = Connect(Role::kAudio);
    struct Case {
        TestClient* c;
        int32_t command;
        std::string payload;
        int32_t code;
        std::string message;
    };
    // The request names key1, which ties the verdict to that key: a lookup of key1 answers 120
    // before this request and 110 after it. With an empty key the hashes are judged in the same
    // way but no key is named.
    const std::string hash_req = Text("key1") + IdentityBytes(Identity('a', 5000000));
    const Case cases[] = {
        {v.get(), kCheckByKey, Text("key1"), 100, ""},
        {v.get(), kRegisterKey, Text("key1") + Text("Title") + Text("http://x"), 400, ""},
        {v.get(), kCheckByKey, Text("key1"), 120, ""},  // registered, nothing judged yet
        {v.get(), kCheckByHash, hash_req, 210, "7\t3"},
        {a.get(), kCheckByHash, hash_req, 10210, "A0007\t3"},
        {v.get(), kCheckByKey, Text("key1"), 110, "7\t3"},
        {a.get(), kCheckByKey, Text("key1"), 10110, "A0007\t3"},
        {v.get(), kCheckByHash, Text("") + IdentityBytes(Identity('a', 5000001)), 200, ""},  // size differs
        {v.get(), kCheckByHash, Text("") + IdentityBytes(Identity('p', 6000000)), 220, "8\t1"},
        {a.get(), kLogging, Text("key1"), 10700, ""},
    };
    for (const Case& c : cases) {
        // The cases run in order against one server and build on each other: key1 is unknown, then
        // registered, then judged through its hashes. Moving a row changes the codes expected
        // after it.
        Reply r = c.c->Request(c.command, c.payload);
        ASSERT_TRUE(r.ok) << "command " << c.command;
        EXPECT_EQ(r.code, c.code) << "command " << c.command;
        EXPECT_EQ(r.message, c.message) << "command " << c.command;
    }
    // Just one of the cases is a logging request, so one download is on record.
    EXPECT_EQ(registry_->DownloadCount(), 1);
}

TEST_P(StoreServerTest, FeatureChecksMatchByFingerprint) {
    RegisterContent();
    auto v = Connect(Role::kVideo);
    auto a = Connect(Role::kAudio);
    // Content 7 holds the only window of each kind, the passing content having been enrolled
    // without any, so index 0 is certain to be its print.
    const VideoPrint reg_video = registry_->VideoWindows().at(0).print;
    const AudioPrint reg_audio = registry_->AudioWindows().at(0).print;
    // No file is registered under this identity, so a match can only come from the fingerprints.
    const FileIdentity copy = Identity('c', 4000000);
    std::vector<std::string> copy_video = {BuildVideoFront(toolstest::Noisy(reg_video, 0.1, 1))};
    std::vector<std::string> other_video = {BuildVideoFront(toolstest::RandomVideo(80, 999))};
    std::vector<std::string> none;

    Reply r = v->Request(kCheckByFeature, FeaturePayload("fk", copy, &copy_video, {}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, 310);
    EXPECT_EQ(r.message, "7\t3");

    // Both prints are random and unrelated to the registered ones. The request carries usable
    // evidence that matches nothing, which is answered 320 rather than the 330 of a request with
    // nothing to compare.
    r = v->Request(kCheckByFeature, FeaturePayload("", Identity('d', 1), &other_video,
                                                   {BuildAudioFront(toolstest::RandomAudio(188, 5))}));
    EXPECT_EQ(r.code, 320);
    EXPECT_EQ(r.message, "");

    // An audio-only request (no video length word) on the audio role.
    r = a->Request(kCheckByFeature,
                   FeaturePayload("", copy, nullptr, {BuildAudioFront(toolstest::Noisy(reg_audio, 0.1, 2))}), 1, 2);
    // The last two arguments of the request are the protocol word and the kind, 2 for audio. The
    // audio role answers with the content's audio id in place of its number.
    EXPECT_EQ(r.code, 10310);
    EXPECT_EQ(r.message, "A0007\t3");

    // Nothing to match on.
    r = v->Request(kCheckByFeature, FeaturePayload("", Identity('e', 1), &none, {}));
    EXPECT_EQ(r.code, 330);

    // A registered file is a match whatever its fingerprints.
    r = v->Request(kCheckByFeature, FeaturePayload("", Identity('a', 5000000), &none, {}));
    // Both lists are empty, so the identity alone leads to this answer; without that lookup the
    // result would be 330 as above.
    EXPECT_EQ(r.code, 310);

    EXPECT_EQ(v->Request(kLogging, Text("")).code, 700);
}

// Variant windows are a further file of the content: a copy close to one is a match on the
// content, through the index and by comparing everything, and the request's log line names the
// variant; one merely under the threshold is not.
TEST_P(StoreServerTest, VariantWindowsMatchAsTheirContentAndAreNamed) {
    const FileIdentity id = Identity('a', 5000000);
    const VideoPrint plain = toolstest::RandomVideo(80, 70), mirrored = toolstest::RandomVideo(80, 72);
    VariantFile variant{"clip.mp4 mirrored", id, {{0, mirrored}}};
    // An identity can be enrolled only once, so each variant needs a hash of its own; the suffix
    // sets it apart from the plain file while the size and first hash stay the same.
    variant.identity.hash2 += ":mirrored";
    // A steady scene's gray rendering: its colour bits are those of every gray picture.
    const VideoPrint steady_gray = toolstest::SteadyScene(80, 12, 4, 0, 71);
    VariantFile gray{"clip.mp4 gray", id, {{0, steady_gray}}};
    gray.identity.hash2 += ":gray";
    // The plain windows and both variants go in with one call under content 7, so a match on any
    // of them answers "7\t3".
    registry_->AddEnrollment(Content{7, 3, "A0007", "clip", false}, "clip.mp4", id, 30, {{0, plain}}, {},
                             {variant, gray});
    SyncIndex(*registry_, *store_);
    // Variants are listed as files: one plain, one mirrored and one gray.
    ASSERT_EQ(registry_->List().size(), 3u);
    EXPECT_FALSE(registry_->FindFile(Identity('a', 5000001)));

    // The same registry behind two handlers: one searches the store's index, the other has no
    // store and compares against every window. Both must give the same verdict for each case, so a
    // difference points at the index.
    RequestHandler indexed(*registry_, store_), exhaustive(*registry_, nullptr);
    RequestHeader h;
    h.protocol = kProtocolWord;
    h.command = kCheckByFeature;
    struct Case {
        const char* what;
        VideoPrint probe;
        int32_t code;
        const char* named;  // in the log line, or nullptr for no variant named
    };
    // The mirrored print is random and unrelated to the plain one, so a probe near one is far from
    // the other. That makes the pair at 0.2 telling: the same share of turned bits matches a plain
    // window and is refused for a variant.
    const Case cases[] = {
        {"near the mirrored windows", toolstest::Noisy(mirrored, 0.1, 1), 310, "by the mirrored video"},
        {"near the plain windows", toolstest::Noisy(plain, 0.1, 2), 310, nullptr},
        // Closer than the threshold but not as close as a rendering's copy is.
        {"farther from the mirrored windows", toolstest::Noisy(mirrored, 0.2, 3), 320, nullptr},
        {"as far from the plain windows", toolstest::Noisy(plain, 0.2, 4), 310, nullptr},
        {"unrelated", toolstest::RandomVideo(80, 999), 320, nullptr},
        {"near the steady gray windows", toolstest::Noisy(steady_gray, 0.01, 5), 310, "by the gray video"},
        // Within the steady rule, but as close as unrelated gray pictures of the same look come.
        {"farther from the steady gray windows", toolstest::Noisy(steady_gray, 0.045, 6), 320, nullptr},
    };
    for (RequestHandler* handler : {&indexed, &exhaustive}) {
        for (const Case& c : cases) {
            std::vector<std::string> video = {BuildVideoFront(c.probe)};
            const std::string payload = FeaturePayload("", Identity('c', 4000000), &video, {});
            // The handler is called directly instead of over a socket, because the summary meant
            // for the log line is not part of the reply a client receives.
            Response r = handler->Handle(Role::kVideo, "peer", h, reinterpret_cast<const uint8_t*>(payload.data()),
                                         payload.size());
            EXPECT_EQ(r.code, c.code) << c.what;
            EXPECT_EQ(r.message, c.code == 310 ? "7\t3" : "") << c.what;
            // For a case that names no variant this is empty, and searching for an empty string
            // always succeeds. The "by the " test is the one that catches an unwanted name; the
            // search after it checks which variant was named.
            const std::string named = c.named ? c.named : "";
            EXPECT_EQ(r.summary.find("by the ") != std::string::npos, c.named != nullptr) << c.what << ": " << r.summary;
            EXPECT_NE(r.summary.find(named), std::string::npos) << c.what << ": " << r.summary;
        }
    }
}

// Two servers on one store, as two serve processes on one database: what a client registers or
// is judged on one is known to the other, and so is content registered beside the other.
TEST_P(StoreServerTest, ServersOnOneStoreShareRegistrationsAndVerdicts) {
    RegisterContent();
    // The second server gets its own registry and store objects, so whatever it learns from the
    // first has to come through the shared database and not through memory.
    std::unique_ptr<Registry> registry_b = scratch_->NewRegistry();
    std::unique_ptr<WindowStore> store_b = scratch_->Another();
    ServerOptions opt;
    opt.video_port = 0;
    opt.audio_port = 0;
    opt.key = kKey;
    Server server_b(opt, *registry_b, store_b.get());
    server_b.Listen();
    std::thread thread_b([&] { server_b.Run(); });
    // Stops and joins on every way out. A failed ASSERT returns from the test at once, and
    // destroying a thread that is still joinable ends the process. Being declared after the server
    // and the thread, this is destroyed before both.
    struct Joiner {
        Server& s;
        std::thread& t;
        ~Joiner() {
            s.Stop();
            t.join();
        }
    } joiner{server_b, thread_b};
    auto connect_b = [&](Role role) {
        auto c = std::make_unique<TestClient>(role == Role::kVideo ? server_b.VideoPort() : server_b.AudioPort());
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(c->Handshake(kKey));
        return c;
    };
    auto va = Connect(Role::kVideo);
    auto aa = Connect(Role::kAudio);
    auto vb = connect_b(Role::kVideo);

    EXPECT_EQ(vb->Request(kRegisterKey, Text("k1") + Text("Title") + Text("http://x")).code, 400);
    // 120 means registered but not judged; had the second server's registration not reached this
    // one, the answer would be 100.
    EXPECT_EQ(va->Request(kCheckByKey, Text("k1")).code, 120);

    const FileIdentity copy = Identity('c', 4000000);
    std::vector<std::string> copy_video = {
        BuildVideoFront(toolstest::Noisy(registry_->VideoWindows().at(0).print, 0.1, 1))};
    // The request carries k1, so the first server records the verdict for the key as well as for
    // the file; the second then answers 110 with the content although it never saw the prints.
    Reply r = va->Request(kCheckByFeature, FeaturePayload("k1", copy, &copy_video, {}));
    ASSERT_EQ(r.code, 310);
    r = vb->Request(kCheckByKey, Text("k1"));
    EXPECT_EQ(r.code, 110);
    EXPECT_EQ(r.message, "7\t3");

    // The copy was judged by the first server; the second keeps a report of it in an archive.
    const FileIdentity archive = Identity('z', 9000000);
    // A report is answered 500 whether or not the member counts, so this code proves nothing by
    // itself. The 610 that follows shows that the second server found the first one's verdict on
    // the copy.
    EXPECT_EQ(vb->Request(kRegisterArchive, Text("k") + IdentityBytes(archive) + IdentityBytes(copy)).code, 500);
    r = va->Request(kCheckArchiveByHash, Text("k") + IdentityBytes(archive));
    EXPECT_EQ(r.code, 610);
    // Every violation of an archive is a line that ends in a newline, unlike the message for a
    // single file.
    EXPECT_EQ(r.message, "7\t3\n");

    // Registered and indexed beside the second server, matched by the first.
    const AudioPrint words = toolstest::RandomAudio(188, 72);
    registry_b->AddEnrollment(Content{11, 2, "A0011", "other", false}, "other.mp4", Identity('o', 3000000), 30, {},
                              {{0, words}});
    // Only the second server's store object is synced. The first server is neither restarted nor
    // told, and its next search must still find content 11.
    SyncIndex(*registry_b, *store_b);
    r = aa->Request(kCheckByFeature,
                    FeaturePayload("", Identity('q', 1), nullptr, {BuildAudioFront(toolstest::Noisy(words, 0.1, 3))}),
                    1, 2);
    EXPECT_EQ(r.code, 10310);
    EXPECT_EQ(r.message, "A0011\t2");

    EXPECT_EQ(va->Request(kLogging, Text("k1")).code, 700);
    EXPECT_EQ(vb->Request(kLogging, Text("k1")).code, 700);
    // One download was logged through each server, and either registry counts both.
    EXPECT_EQ(registry_b->DownloadCount(), 2);
    // Two files from RegisterContent and the one added through the second registry.
    EXPECT_EQ(registry_->List().size(), 3u);
}

// The generator puts the store kind into the test name after a slash, which FreshDbPath turns into
// a dash so that it can be part of a file name.
INSTANTIATE_TEST_SUITE_P(Stores, StoreServerTest, ::testing::Values("sqlite", "postgresql", "sharded"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

TEST_F(ServerTest, UnusableEntriesAreSkippedAndOnlyBrokenFramingIsRefused) {
    RegisterContent();
    auto v = Connect(Role::kVideo);
    const VideoPrint reg_video = registry_->VideoWindows().at(0).print;
    const FileIdentity copy = Identity('c', 4000000);
    // A usable print to put beside each bad entry: it has to match whatever stands next to it.
    const std::string good_video = BuildVideoFront(toolstest::Noisy(reg_video, 0.1, 1));
    // What a conforming client sends for windows it could not fill.
    struct Unusable {
        const char* what;
        bool video;
        std::string entry;
    };
    // In every row the entry's length word is true and only its content is useless. That holds for
    // the cut print too: it is framed as a complete entry of 100 bytes, so the reader can step
    // over it.
    const Unusable cases[] = {
        {"failed audio job (no sound track)", false, ""},
        {"failed video job", true, ""},
        {"short audio print (window past the end)", false, BuildAudioFront(toolstest::RandomAudio(6, 3))},
        {"empty audio print", false, BuildAudioFront(AudioPrint{})},
        {"short video print", true, BuildVideoFront(toolstest::RandomVideo(kMinVideoOverlap - 1, 4))},
        {"digital silence", false, BuildAudioFront(AudioPrint{std::vector<uint32_t>(188, 0)})},
        {"print cut inside its entry", true, good_video.substr(0, 100)},
    };
    for (const Unusable& u : cases) {
        // Both lists start afresh for each case; the bad entry then joins either the good video or
        // an otherwise empty audio block.
        std::vector<std::string> video = {good_video}, audio;
        (u.video ? video : audio).push_back(u.entry);
        Reply r = v->Request(kCheckByFeature, FeaturePayload("", copy, &video, audio));
        ASSERT_TRUE(r.ok) << u.what;
        EXPECT_EQ(r.code, 310) << u.what;
        // Alone it leaves nothing to decide on.
        std::vector<std::string> only = {u.entry}, none;
        // The bad entry is now alone in its block while the other block stays present and empty,
        // so the layout is still the video role's with two length words.
        r = v->Request(kCheckByFeature, FeaturePayload("", copy, u.video ? &only : &none, u.video ? none : only));
        EXPECT_EQ(r.code, 330) << u.what;
    }
    // Framing a reader cannot follow is refused with a message; the connection goes on.
    const std::string head = Text("") + IdentityBytes(copy) + Le32(30);
    // The block announces 8 bytes, a length word and 4 more, but the entry inside claims 50.
    // Following it would lead out of the block into the audio part.
    const std::string entry_past_block = Le32(8) + Le32(50) + "abcd" + Le32(0);
    // An empty video block, then an audio block that announces 20 bytes where only 4 are left in
    // the body.
    const std::string audio_block_short = Le32(0) + Le32(20) + Le32(4);
    for (const std::string& body : {head + entry_past_block, head + audio_block_short}) {
        Reply r = v->Request(kCheckByFeature, body);
        EXPECT_EQ(r.code, kErrMalformed);
        EXPECT_FALSE(r.message.empty());
    }
    // An ordinary answer on the same connection shows that the server consumed both refused bodies
    // entirely and still reads headers where they begin.
    EXPECT_EQ(v->Request(kLogging, Text("")).code, 700);
}

TEST_P(StoreServerTest, ArchiveAnswersComeFromTheOperatorAndVerifiedViolationsOnly) {
    RegisterContent();
    auto v = Connect(Role::kVideo);
    auto a = Connect(Role::kAudio);
    const FileIdentity archive = Identity('z', 9000000);
    const FileIdentity member = Identity('a', 5000000);
    const std::string query = Text("k") + IdentityBytes(archive);
    // Returns just the code, which is 500 or 10500 for any well-formed report; whether the member
    // was kept shows only in a later query of the archive.
    auto report = [&](TestClient& c, const FileIdentity& m, int32_t kind) {
        return c.Request(kRegisterArchive, Text("k") + IdentityBytes(archive) + IdentityBytes(m), 1, kind).code;
    };

    EXPECT_EQ(v->Request(kCheckArchiveByHash, query).code, 600);
    EXPECT_EQ(a->Request(kCheckArchiveByHash, query, 1, 2).code, 10600);

    // Reports of harmless, passing or unknown members are answered but clear nothing, for nobody.
    EXPECT_EQ(v->Request(kCheckByHash, Text("") + IdentityBytes(Identity('p', 6000000))).code, 220);
    // One member is registered as passing and the other is unknown. Neither is a violation, so the
    // archive must stay at 600 for both roles and must not turn into 220-like clearance.
    for (const FileIdentity& m : {Identity('p', 6000000), Identity('h', 1234)}) {
        EXPECT_EQ(report(*v, m, 1), 500);
        EXPECT_EQ(report(*a, m, 2), 10500);
    }
    EXPECT_EQ(v->Request(kCheckArchiveByHash, query).code, 600);
    EXPECT_EQ(a->Request(kCheckArchiveByHash, query, 1, 2).code, 10600);

    // A registered member is a violation of the archive on the role it was reported to.
    EXPECT_EQ(report(*v, member, 1), 500);
    Reply r = v->Request(kCheckArchiveByHash, query);
    EXPECT_EQ(r.code, 610);
    EXPECT_EQ(r.message, "7\t3\n");
    // The member has been reported on the video role alone so far, and the two roles keep separate
    // lists for the same archive.
    EXPECT_EQ(a->Request(kCheckArchiveByHash, query, 1, 2).code, 10600);
    EXPECT_EQ(report(*a, member, 2), 10500);
    r = a->Request(kCheckArchiveByHash, query, 1, 2);
    EXPECT_EQ(r.code, 10610);
    EXPECT_EQ(r.message, "A0007\t3\n");

    // A member the server matched by its fingerprints counts as well.
    const FileIdentity copy = Identity('c', 4000000);
    // A fresh archive, since the first one already answers 610 and would hide a missing record.
    const FileIdentity other_archive = Identity('x', 8000000);
    std::vector<std::string> copy_video = {
        BuildVideoFront(toolstest::Noisy(registry_->VideoWindows().at(0).print, 0.1, 1))};
    // This has to come before the report: the copy is not registered, and only the match recorded
    // here makes it count as a violation.
    ASSERT_EQ(v->Request(kCheckByFeature, FeaturePayload("", copy, &copy_video, {})).code, 310);
    EXPECT_EQ(v->Request(kRegisterArchive, Text("k") + IdentityBytes(other_archive) + IdentityBytes(copy)).code, 500);
    EXPECT_EQ(v->Request(kCheckArchiveByHash, Text("k") + IdentityBytes(other_archive)).code, 610);

    // Archives the operator registered: as passing (final on the audio side only), or as content.
    registry_->AddEnrollment(Content{9, 1, "9", "allowed.zip", true}, "allowed.zip", Identity('y', 7000), 0, {}, {});
    // Both archives are enrolled without windows and are found by their hashes alone, with no
    // member ever reported.
    registry_->AddEnrollment(Content{10, 2, "A10", "banned.zip", false}, "banned.zip", Identity('w', 7000), 0, {}, {});
    const std::string allowed = Text("k") + IdentityBytes(Identity('y', 7000));
    // The same passing archive is answered differently: the video role says 600, as for an unknown
    // one, and the audio role 10620.
    EXPECT_EQ(v->Request(kCheckArchiveByHash, allowed).code, 600);
    EXPECT_EQ(a->Request(kCheckArchiveByHash, allowed, 1, 2).code, 10620);
    r = v->Request(kCheckArchiveByHash, Text("k") + IdentityBytes(Identity('w', 7000)));
    EXPECT_EQ(r.code, 610);
    EXPECT_EQ(r.message, "10\t2\n");
}

TEST_F(ServerTest, BadRequestsGetANegativeCodeOrTheDoorNeverACrash) {
    {
        auto c = Connect(Role::kVideo);
        struct Case {
            const char* what;
            int32_t protocol, command;
            std::string payload;
            int32_t code;
        };
        const Case cases[] = {
            {"protocol word", 2, kCheckByKey, Text("k"), kErrProtocol},
            {"unknown command", 1, 9, "abc", kErrCommand},
            {"command 0", 1, 0, "", kErrCommand},
            {"text longer than the body", 1, kCheckByKey, Le32(100) + "ab", kErrMalformed},
            {"negative text count", 1, kRegisterKey, Le32(-1), kErrMalformed},
            {"hash body cut short", 1, kCheckByHash, Text("k") + std::string(30, 'x'), kErrMalformed},
            {"bytes after the fields", 1, kLogging, Text("k") + "junk", kErrMalformed},
            {"feature block length too big", 1, kCheckByFeature,
             Text("") + IdentityBytes(Identity('q', 1)) + Le32(30) + Le32(1000), kErrMalformed},
        };
        // All cases share one connection. Each bad body must be read to its announced end before
        // the refusal, or its leftover bytes would be taken for the next header.
        for (const Case& k : cases) {
            Reply r = c->Request(k.command, k.payload, k.protocol);
            ASSERT_TRUE(r.ok) << k.what;
            EXPECT_EQ(r.code, k.code) << k.what;
            EXPECT_FALSE(r.message.empty()) << k.what;
        }
        // Still in step after all of them.
        EXPECT_EQ(c->Request(kCheckByKey, Text("k")).code, 100);
    }
    {
        // A body above the maximum: refused with a message, then the connection is closed.
        auto c = Connect(Role::kVideo);
        // Only the header is sent, announcing 64 MiB. The refusal must come from the length word
        // alone; a server that first waited for the body would leave the test without an answer.
        ASSERT_TRUE(c->Send(toolstest::Header(1, 1, kCheckByFeature, 1, 64 * 1024 * 1024)));
        Reply r = c->Receive();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.code, kErrTooLong);
        EXPECT_TRUE(c->ClosedByServer());
    }
    {
        auto c = Connect(Role::kAudio);
        // A negative length is refused like one that is too large, and before it can be converted
        // into a huge unsigned size.
        ASSERT_TRUE(c->Send(toolstest::Header(1, 1, kCheckByKey, 1, -5)));
        EXPECT_EQ(c->Receive().code, kErrTooLong);
        EXPECT_TRUE(c->ClosedByServer());
    }
    {
        // A client that leaves part-way through a request or a handshake.
        auto c = Connect(Role::kVideo);
        // 50 bytes are announced and 5 sent. The end of the block destroys both clients, so the
        // server sees one connection close inside a body and another inside the handshake answer.
        ASSERT_TRUE(c->Send(toolstest::Header(1, 1, kCheckByKey, 1, 50) + "short"));
        TestClient half(server_->AudioPort());
        half.ReadGreeting();
        half.Send("OSTRELAPI_001_");
    }
    // A new client on the port where the half handshake was left must still be served.
    auto c = Connect(Role::kAudio);
    EXPECT_EQ(c->Request(kCheckByKey, Text("k")).code, 10100);
}

TEST_F(ServerTest, RandomRequestsNeverTakeTheServerDown) {
    RegisterContent();
    // The fixed seed makes a failure repeatable with the same build. It may differ between
    // compilers, because the order in which the draws among the arguments of Request are made is
    // unspecified.
    std::mt19937 rng(2024);
    for (int round = 0; round < 20; ++round) {
        auto c = Connect(round % 2 ? Role::kAudio : Role::kVideo);
        for (int i = 0; i < 10; ++i) {
            // Real commands with bodies that are mostly wrong: random bytes, random lengths.
            std::string body(rng() % 300, '\0');
            for (char& b : body) b = char(rng());
            // A third of the longer bodies begin with a small number from 0 to 63. It reads as a
            // believable text length, so parsing gets past the first field more often than with a
            // fully random word.
            if (rng() % 3 == 0 && body.size() >= 4) body.replace(0, 4, Le32(int32_t(rng() % 64)));
            // Commands run from 0 to 8, so unknown ones are among them, and about one request in
            // eight carries a random protocol word.
            Reply r = c->Request(int32_t(rng() % 9), body, rng() % 8 ? 1 : int32_t(rng()));
            if (!r.ok) break;  // the server may close a connection it cannot trust
            // Whatever the bytes were, an answer is either an ordinary code or a negative one with
            // an explanation.
            EXPECT_TRUE(r.code >= 0 || !r.message.empty());
        }
    }
    auto c = Connect(Role::kVideo);
    EXPECT_EQ(c->Request(kCheckByHash, Text("") + IdentityBytes(Identity('a', 5000000))).code, 210);
}

TEST_F(ServerTest, ManyConnectionsAreServedAtOnce) {
    RegisterContent();
    std::vector<std::unique_ptr<TestClient>> clients;
    // Even clients use the video port and odd ones the audio port; the codes checked below depend
    // on that.
    for (int i = 0; i < 40; ++i) clients.push_back(Connect(i % 2 ? Role::kAudio : Role::kVideo));
    // Every client sends before any reads, so the server must keep them all apart.
    const std::string req = Text("") + IdentityBytes(Identity('a', 5000000));
    // The requests are identical on both ports, so an answer given to the wrong client shows
    // whenever the roles differ: 210 against 10210.
    for (auto& c : clients) ASSERT_TRUE(c->Send(toolstest::Header(1, 1, kCheckByHash, 1, int32_t(req.size())) + req));
    for (size_t i = 0; i < clients.size(); ++i) {
        Reply r = clients[i]->Receive();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.code, i % 2 ? 10210 : 210);
    }
}

// Requests answered by worker threads, each with connections of its own: every answer reaches
// its own client, in order on one connection, and a client that leaves with a request still being
// answered costs nobody else anything.
class WorkersTest : public ServerTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, which passes a handler factory to the server only for a
        // positive count.
        workers_ = 4;
        ServerTest::SetUp();
    }
};

TEST_F(WorkersTest, EveryAnswerReachesItsClientInOrder) {
    RegisterContent();
    const VideoPrint reg_video = registry_->VideoWindows().at(0).print;
    std::vector<std::string> copy = {BuildVideoFront(toolstest::Noisy(reg_video, 0.1, 1))};
    std::vector<std::string> other = {BuildVideoFront(toolstest::RandomVideo(80, 999))};
    const std::string hash = Text("") + IdentityBytes(Identity('a', 5000000));
    const std::string match = FeaturePayload("", Identity('c', 4000000), &copy, {});
    const std::string miss = FeaturePayload("", Identity('d', 1), &other, {});
    auto framed = [](int32_t command, const std::string& payload) {
        return toolstest::Header(1, 1, command, 1, int32_t(payload.size())) + payload;
    };
    {
        // The block closes this connection as soon as its request is sent, so the answer finds
        // nobody; the worker that has it must remain usable for the clients that follow.
        TestClient gone(server_->VideoPort());
        ASSERT_TRUE(gone.Handshake(kKey));
        ASSERT_TRUE(gone.Send(framed(kCheckByFeature, match)));
    }  // leaves before its answer
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 24; ++i) clients.push_back(Connect(Role::kVideo));
    // Each sends three requests at once; the answers must come back as they were asked.
    for (size_t i = 0; i < clients.size(); ++i)
        ASSERT_TRUE(clients[i]->Send(framed(kCheckByFeature, i % 2 ? miss : match) + framed(kCheckByHash, hash) +
                                     framed(kCheckByFeature, i % 2 ? match : miss)));
    for (size_t i = 0; i < clients.size(); ++i) {
        // Odd clients asked for the miss first and even ones for the match, with the hash check in
        // between. The three codes differ, so answers swapped within a connection, or given to a
        // neighbour, do not fit.
        const int32_t expected[] = {i % 2 ? 320 : 310, 210, i % 2 ? 310 : 320};
        for (int32_t code : expected) {
            Reply r = clients[i]->Receive();
            ASSERT_TRUE(r.ok) << i;
            EXPECT_EQ(r.code, code) << i;
        }
    }
}

class ShortHandshakeTest : public ServerTest {
protected:
    void SetUp() override {
        // Short enough that the test can wait for the drop; it is set before the base SetUp copies
        // it into the options.
        handshake_wait_ms_ = 200;
        ServerTest::SetUp();
    }
};

TEST_F(ShortHandshakeTest, AClientThatNeverAnswersIsDropped) {
    TestClient c(server_->VideoPort());
    // The greeting is read in full but not answered, so the close that follows is the server's own
    // doing.
    EXPECT_EQ(c.ReadGreeting().size(), 22u);
    EXPECT_TRUE(c.ClosedByServer());
}

// Seconds, not a minute: a silent client holds a slot that a real one could use.
TEST(ServerLimits, ShippedWaitsAreSecondsAndTheCapIsFarAboveAPollLoop) {
    ServerOptions o;
    EXPECT_LE(o.handshake_wait_ms, 10000);
    EXPECT_LE(o.idle_wait_ms, 120000);
    EXPECT_GE(o.max_connections, 10000u);
    // One machine's checker with 64 workers: 64 handshakes at once, 128 links served.
    EXPECT_GE(o.max_per_peer, 64u);
    EXPECT_GE(o.max_per_site, 128u);
    // One address cannot fill the whole handshaking room, and in the same way one site cannot take
    // every served slot, so others can still get in.
    EXPECT_LT(o.max_per_peer, o.max_handshaking);
    EXPECT_LT(o.max_per_site, o.max_connections);
}

// A plain connection from a chosen loopback address.
platform::ScopedFd ConnectFrom(const char* source, int port) {
    platform::ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(uint16_t(port));
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return platform::ScopedFd();
    return fd;
}

// What a raw connection hears first: the greeting, the busy greeting, or nothing before the close.
std::string FirstWords(int fd) {
    std::string got;
    // Reads up to the length of an ordinary greeting. A close, an error or 5 seconds of silence
    // ends it early with what has arrived, so a shorter message comes back whole and an empty
    // string means that nothing was said.
    while (got.size() < 22) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return got;
        char b[64];
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0) return got;
        got.append(b, size_t(n));
    }
    return got;
}

class TightLimitsTest : public ServerTest {
protected:
    void SetUp() override {
        // The numbers are chosen so that each limit can be met separately: three clients of one
        // site fill it, a fourth from another site fills the total, and an address may hold only
        // two connections during the handshake.
        max_connections_ = 4;
        max_per_site_ = 3;
        max_handshaking_ = 3;
        max_per_peer_ = 2;
        idle_wait_ms_ = 300;
        ServerTest::SetUp();
    }
};

// Strangers count against their address and the handshaking room; clients through the handshake
// only against their site and the served total, so one machine's many checkers are all served. A
// client over a limit hears "server busy" (the busy greeting, or -206 to its first request), and
// an idle connection is dropped after the idle wait, which frees its slot.
TEST_F(TightLimitsTest, StrangersAndClientsHaveLimitsOfTheirOwn) {
    RegisterContent();
    const std::string req = Text("") + IdentityBytes(Identity('a', 5000000));
    // The site word in the header is 1 for every client, so the counting by site must go by the
    // number given in the handshake.
    auto ask = [&](TestClient& c) {
        if (!c.Send(toolstest::Header(1, 1, kCheckByHash, 1, int32_t(req.size())) + req)) return Reply{};
        return c.Receive();
    };
    // The handshake succeeds even for a client over a limit; the refusal comes as the answer to
    // its first request, so only `ask` tells who is served.
    auto client = [&](int site) {
        auto c = std::make_unique<TestClient>(server_->VideoPort());
        EXPECT_TRUE(c->Handshake(kKey, site));
        return c;
    };
    // Three of site 123 from one address: more than that address may hold while handshaking.
    std::vector<std::unique_ptr<TestClient>> held;
    for (int i = 0; i < 3; ++i) held.push_back(client(123));
    for (auto& c : held) EXPECT_EQ(ask(*c).code, 210);
    // The steps from here to the refusal at the total need the held clients still connected. They
    // have 300 ms from their last request, so nothing slow may be put in between.
    auto over_site = client(123);
    Reply busy = ask(*over_site);
    EXPECT_EQ(busy.code, kErrBusy);
    EXPECT_EQ(busy.message, "server busy");
    EXPECT_TRUE(over_site->ClosedByServer());
    auto other_site = client(124);
    // This is the fourth served client and fills the total of 4. The next one comes from a site
    // without any connection, so only the total can refuse it.
    EXPECT_EQ(ask(*other_site).code, 210);
    auto over_total = client(125);
    EXPECT_EQ(ask(*over_total).code, kErrBusy);

    // Silent strangers: two per address, three in all; the next one hears the busy greeting.
    const std::string greeting_prefix(kGreetingPrefix, kGreetingPrefixBytes);
    std::vector<platform::ScopedFd> silent;
    // Two from one address and one from another reach both limits, 2 per address and 3
    // handshaking. The descriptors stay in `silent` so that the places remain taken.
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
        silent.push_back(ConnectFrom(from, server_->VideoPort()));
        EXPECT_EQ(FirstWords(silent.back().get()).substr(0, 10), greeting_prefix) << from;
    }
    // The first address is over its own limit and over the total, the second over the total alone.
    // They arrive on the audio port while the others sit on the video port, so the count covers
    // both.
    for (const char* from : {"127.0.0.2", "127.0.0.4"}) {
        platform::ScopedFd fd = ConnectFrom(from, server_->AudioPort());
        EXPECT_EQ(FirstWords(fd.get()), kBusyGreeting) << from;
    }

    // Once the held ones have gone idle (and the strangers away), their slots serve new clients.
    silent.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (auto& c : held) EXPECT_TRUE(c->ClosedByServer());
    auto fresh = client(123);
    EXPECT_EQ(ask(*fresh).code, 210);
}

// A key file of 0600 gives sites constants of their own; unlisted sites use the default, a site
// "off" is refused even so, and SIGHUP's reload takes a rewritten file (a bad one keeps the old).
class KeyFileTest : public ServerTest {
protected:
    void SetUp() override {
        // The file must exist before the base SetUp hands its name to the server: site 5 has a
        // constant of its own and site 6 is switched off.
        key_file_ = support::FixtureDir() + "/keys-" + std::to_string(getpid());
        WriteKeys("5=0505050505050505\n6=off\n", 0600);
        ServerTest::SetUp();
    }
    void TearDown() override {
        // The server is stopped first, so the file does not disappear while it could still be
        // read.
        ServerTest::TearDown();
        unlink(key_file_.c_str());
    }
    void WriteKeys(const std::string& text, mode_t mode) {
        // The file is created anew each time and chmod sets the exact mode afterwards, since the
        // mode fopen gives depends on the umask of whoever runs the test.
        unlink(key_file_.c_str());
        FILE* f = fopen(key_file_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
        chmod(key_file_.c_str(), mode);
    }
    // True when the server takes the answer made with `key` for `site` and serves a request.
    bool Admitted(const HandshakeKey& key, int site) {
        TestClient c(server_->VideoPort());
        if (!c.Handshake(key, site)) return false;
        const std::string req = Text("") + IdentityBytes(Identity('a', 5000000));
        if (!c.Send(toolstest::Header(1, site, kCheckByHash, 1, int32_t(req.size())) + req)) return false;
        return c.Receive().ok;
    }
};

TEST_F(KeyFileTest, SitesAnswerWithTheirOwnConstants) {
    const HandshakeKey five = {5, 5, 5, 5, 5, 5, 5, 5}, seven = {7, 7, 7, 7, 7, 7, 7, 7};
    struct Case {
        const HandshakeKey& key;
        int site;
        bool admitted;
    };
    // Each constant is tried where it belongs and where it does not: 5's own replaces the default
    // for site 5 and is worth nothing at site 9, the default does not open site 6, and site 7 does
    // not know its later constant yet.
    for (const Case& c : {Case{five, 5, true}, Case{kKey, 5, false}, Case{five, 9, false}, Case{kKey, 9, true},
                          Case{kKey, 6, false}, Case{seven, 7, false}})
        EXPECT_EQ(Admitted(c.key, c.site), c.admitted) << "site " << c.site;

    WriteKeys("7=0707070707070707\n", 0600);
    server_->Reload();
    // Reload returns without waiting for the file to be taken, so the new constant is tried up to
    // 100 times, 20 ms apart.
    for (int i = 0; i < 100 && !Admitted(seven, 7); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Admitted(seven, 7));
    EXPECT_TRUE(Admitted(kKey, 5));  // no longer listed: the default

    // Each text would lock out the old constant of site 7 if it were accepted: another constant,
    // half a constant, or the site off. The first is well formed and is refused for its mode
    // alone.
    for (const auto& [text, mode] : std::vector<std::pair<std::string, mode_t>>{
             {"7=0808080808080808\n", 0644}, {"7=08080808\n", 0600}, {"7=off\n7=off\n", 0600}}) {
        WriteKeys(text, mode);
        server_->Reload();
        // A refused reload changes nothing that could be polled for, so the test gives it a fixed
        // time before looking.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(Admitted(seven, 7)) << text;
    }
}

TEST(KeyRing, AFileOthersMayReadOrThatCannotBeReadIsRefusedWithoutQuotingAConstant) {
    const std::string path = support::FixtureDir() + "/ring-" + std::to_string(getpid());
    struct Case {
        const char* text;
        mode_t mode;
        const char* error;  // empty: loads
    };
    for (const Case& c : {Case{"1=0011223344556677\n# note\n\n2=off\n", 0600, ""},
                          Case{"1=0011223344556677\n", 0640, "mode 0640"},
                          Case{"1=00112233445566zz\n", 0600, ":1: the constant of site 1 must be 16 hex digits"},
                          Case{"10000=0011223344556677\n", 0600, ":1: a site number"},
                          Case{"x=0011223344556677\n", 0600, ":1: a site number"},
                          Case{"1=0011223344556677\n1=off\n", 0600, ":2: site 1 is listed twice"},
                          Case{"0011223344556677\n", 0600, ":1: expected key=value"}}) {
        unlink(path.c_str());
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.text, f);
        fclose(f);
        chmod(path.c_str(), c.mode);
        // Without a default constant, a site that is not listed has none, which lets Find tell a
        // listed site from the rest.
        KeyRing ring(std::nullopt);
        std::string error;
        const bool ok = ring.LoadFile(path, &error);
        // An empty `error` in the table means that the file must load; the message is added to the
        // output for a case that was refused unexpectedly.
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.text << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // Most of the refused files contain this constant, and the message must lead to the
            // line without copying it into a log.
            EXPECT_EQ(error.find("0011223344556677"), std::string::npos) << error;
            // Nothing is kept from a refused file, even when an earlier line was good, as in the
            // file that lists site 1 twice.
            EXPECT_EQ(ring.SiteCount(), 0u);
        } else {
            EXPECT_NE(ring.Find(1), nullptr);
            // A site that is off looks the same as one that has no constant: Find returns null for
            // both.
            EXPECT_EQ(ring.Find(2), nullptr);
            EXPECT_EQ(ring.Find(3), nullptr);  // no default
        }
    }
    KeyRing missing;
    std::string error;
    EXPECT_FALSE(missing.LoadFile(path + ".none", &error));
    unlink(path.c_str());
}

class MetricsTest : public ServerTest {
protected:
    void SetUp() override {
        // 0 asks for any free port, which MetricsPort reports once the server listens.
        metrics_port_ = 0;
        ServerTest::SetUp();
    }
    // The whole answer to one HTTP request on the metrics port.
    std::string Http(const std::string& request) {
        platform::ScopedFd fd = ConnectFrom("127.0.0.1", server_->MetricsPort());
        // A failed connection or a partial send gives an empty answer, which then fails the
        // caller's comparison. MSG_NOSIGNAL turns a write to a closed connection into an error
        // instead of a SIGPIPE that would end the test process.
        if (fd.get() < 0 || send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return "";
        std::string got;
        // The answer is taken as complete when the server closes the connection; its length is not
        // looked at. A server that stays silent for 5 seconds ends the loop too.
        for (;;) {
            pollfd p{fd.get(), POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return got;
            char b[4096];
            ssize_t n = recv(fd.get(), b, sizeof b, 0);
            if (n <= 0) return got;
            got.append(b, size_t(n));
        }
    }
};

TEST_F(MetricsTest, CountsRequestsRefusalsConnectionsAndTheIndex) {
    RegisterContent();
    auto c = Connect(Role::kVideo);
    EXPECT_EQ(c->Request(kCheckByHash, Text("") + IdentityBytes(Identity('a', 5000000))).code, 210);
    // A command the server does not know is counted under the label "other" and not under its
    // number, so clients cannot add new label values by inventing commands.
    EXPECT_EQ(c->Request(99, "").code, kErrCommand);
    TestClient wrong(server_->VideoPort());
    ASSERT_TRUE(wrong.Handshake(HandshakeKey{9, 9, 9, 9, 9, 9, 9, 9}));
    // Waiting for the close makes sure that the refusal has taken place before the counters are
    // read.
    EXPECT_TRUE(wrong.ClosedByServer());

    const std::string m = Http("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    // rfind with position 0 can only match at the very start, so this is a test for a prefix.
    EXPECT_EQ(m.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << m;
    // The two requests make the count of 2, the refused client adds none, and only `c` is still
    // connected. The index counts two files though the passing one has no windows.
    for (const char* line : {"ostrel_refserver_requests_total{role=\"video\",command=\"2\",code=\"210\"} 1\n",
                             "ostrel_refserver_requests_total{role=\"video\",command=\"other\",code=\"-11\"} 1\n",
                             "ostrel_refserver_request_seconds_count 2\n",
                             "ostrel_refserver_request_seconds_bucket{le=\"+Inf\"} 2\n",
                             "ostrel_refserver_refusals_total{reason=\"wrong_answer\"} 1\n",
                             "ostrel_refserver_connections{state=\"served\"} 1\n",
                             "ostrel_refserver_connections{state=\"handshaking\"} 0\n",
                             "ostrel_refserver_index_files 2\n", "ostrel_refserver_index_windows{kind=\"audio\"} 1\n"})
        EXPECT_NE(m.find(line), std::string::npos) << line << m;
    struct Case {
        const char* request;
        const char* status;
    };
    for (const Case& k : {Case{"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 404 "}, Case{"POST /metrics HTTP/1.0\r\n\r\n", "HTTP/1.0 405 "},
                          Case{"hello\n\n", "HTTP/1.0 400 "}, Case{"HEAD /metrics HTTP/1.0\r\n\r\n", "HTTP/1.0 200 "}})
        EXPECT_EQ(Http(k.request).rfind(k.status, 0), 0u) << k.request;
    // HEAD: the head alone.
    EXPECT_EQ(MetricsHttpAnswer("HEAD /metrics HTTP/1.0\r\n\r\n", "body").find("body"), std::string::npos);
}

// A line per kind and period, the rest counted into one line with the last of them.
TEST(LogSummary, OneLinePerKindAndPeriodWithACountOfTheRest) {
    std::vector<std::string> out;
    LogSummary summary(std::chrono::seconds(10), [&](const std::string& l) { out.push_back(l); });
    // The clock times are invented and passed in, so periods of 10 seconds pass without waiting.
    // The hour keeps them away from the clock's zero.
    const auto t0 = LogSummary::Clock::time_point{} + std::chrono::hours(1);
    // All 1000 notes fall within the first second. The first is written at once and the other 999
    // are held, with only their number and the latest text kept for the line to come.
    for (int i = 0; i < 1000; ++i) summary.Note("bad", "bad " + std::to_string(i), t0 + std::chrono::milliseconds(i));
    summary.Note("odd", "odd 0", t0);
    // Five seconds are less than the period, so the held notes stay held.
    summary.Flush(t0 + std::chrono::seconds(5));
    EXPECT_EQ(out, (std::vector<std::string>{"bad 0", "odd 0"}));
    // At 10 seconds the period is over and the held notes come out as one line. The kind "odd" had
    // nothing beyond its first line, so it adds none.
    summary.Flush(t0 + std::chrono::seconds(10));
    EXPECT_EQ(out.back(), "bad: 999 more in 10 s, the last: bad 999");
    summary.Note("bad", "bad again", t0 + std::chrono::seconds(11));  // inside the new period
    // The flush at 10 s began a new period, so the note at 11 s was held. This one comes at 30 s,
    // after that period: the held note is written first, as 1 more in 30 - 10 = 20 s, and then the
    // new one itself.
    summary.Note("bad", "bad late", t0 + std::chrono::seconds(30));
    EXPECT_EQ(out, (std::vector<std::string>{"bad 0", "odd 0", "bad: 999 more in 10 s, the last: bad 999",
                                             "bad: 1 more in 20 s, the last: bad again", "bad late"}));
    // The last argument forces out whatever is held regardless of the period; nothing is, so the
    // number of lines stays at five.
    summary.Flush(t0 + std::chrono::seconds(31), true);
    EXPECT_EQ(out.size(), 5u);  // nothing held
}

// An outage of the back end: one line when it starts (libpq's lines folded into one), one when it ends.
TEST(StoreHealth, AnOutageIsOneLineWhenItStartsAndOneWhenItEnds) {
    std::vector<std::string> out;
    StoreHealth health([&](const std::string& l) { out.push_back(l); });
    const auto t0 = StoreHealth::Clock::time_point{} + std::chrono::hours(1);
    // An answer while nothing is wrong writes no line.
    health.Answered(t0);
    // 50 failures a second apart give one line, from the first of them; the others are only
    // counted for the closing line.
    for (int i = 0; i < 50; ++i)
        health.Failed("postgresql: server closed the connection unexpectedly\n\tThis probably means the server "
                      "terminated abnormally\n",
                      t0 + std::chrono::seconds(i));
    // The outage is measured from its first failure at t0, hence 62 s, and not from the last one
    // at 49 s. The second answer after it is silent again.
    health.Answered(t0 + std::chrono::seconds(62));
    health.Answered(t0 + std::chrono::seconds(63));
    // The line break inside the message becomes "; " and the one at its end is dropped; the tab is
    // left as it was.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "registry unavailable: postgresql: server closed the connection unexpectedly; \tThis probably "
                       "means the server terminated abnormally",
                       "registry available again after 62 s; 50 request(s) failed meanwhile"}));
}

// Stands in for Taskbay: window bytes from a seeded sequence, so a second file with the same
// seed is a copy.
// The registry itself on each store kind: bytes kept exactly, all or nothing, upserts, order.
class RegistryTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RegistryTest, EveryKindKeepsTheSameRegistry) {
    SetupLogging(true);
    const std::string path = FreshDbPath("registry-" + GetParam());
    toolstest::ScratchStore scratch(GetParam(), path);
    if (!scratch.store()) GTEST_SKIP() << scratch.why();
    std::unique_ptr<Registry> reg = scratch.NewRegistry();

    // Keys from clients are bytes: a zero byte or a stray high byte is kept, not refused.
    const std::string odd_key = std::string("k\0\xff\xc3", 4);
    std::optional<Verdict> v;
    EXPECT_FALSE(reg->KeyKnown(odd_key, &v));
    reg->RegisterKey(odd_key, std::string("t\0", 2), "u");
    reg->RegisterKey(odd_key, "title", "url");  // again: updated, still one key
    ASSERT_TRUE(reg->KeyKnown(odd_key, &v));
    // A known key without a verdict leaves the optional empty, which is what separates
    // "registered" from "judged".
    EXPECT_FALSE(v);
    reg->RecordKeyVerdict(odd_key, Verdict{true, 7});
    ASSERT_TRUE(reg->KeyKnown(odd_key, &v));
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->matched);
    EXPECT_EQ(v->content_id, 7);
    EXPECT_FALSE(reg->KeyKnown("k", &v));

    // Enrolment: content updated in place, a second file of one identity refused with nothing kept.
    const FileIdentity id{std::string(23, 'a') + "=", std::string(22, 'a') + "==", ~uint64_t(0) - 1};
    const std::vector<std::pair<int32_t, VideoPrint>> videos = {{0, toolstest::RandomVideo(80, 1)},
                                                                {1, toolstest::RandomVideo(80, 2)}};
    const std::vector<std::pair<int32_t, AudioPrint>> audios = {{0, toolstest::RandomAudio(188, 3)}};
    const int64_t file = reg->AddEnrollment(Content{7, 3, "A0007", "clip", false}, "clip.mp4", id, 30, videos, audios);
    // The content would change its set, title and passing flag, but the identity is already taken.
    // The whole enrolment must be undone, which the unchanged title shows.
    EXPECT_THROW(reg->AddEnrollment(Content{7, 4, "A0007", "renamed", true}, "again.mp4", id, 30, videos, audios),
                 SqlError);
    ASSERT_TRUE(reg->FindContent(7));
    EXPECT_EQ(reg->FindContent(7)->title, "clip");
    // Content id 0 takes the next free one, and an empty audio id becomes it.
    reg->AddEnrollment(Content{0, 1, "", "allowed", true}, "ok.mp4", Identity('p', 6000000), 0, {},
                       {{0, toolstest::RandomAudio(188, 4)}});
    ASSERT_TRUE(reg->FindFile(Identity('p', 6000000)));
    // 7 is the highest id in use, so the content without a number becomes 8, and its empty audio
    // id becomes the text "8".
    EXPECT_EQ(reg->FindFile(Identity('p', 6000000))->id, 8);
    EXPECT_EQ(reg->FindFile(Identity('p', 6000000))->audio_id, "8");
    auto found = reg->FindFile(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->audio_id, "A0007");
    auto list = reg->List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].identity.size, id.size);  // the top bit of a size survives
    EXPECT_EQ(list[0].video_windows, 2);
    EXPECT_EQ(list[0].audio_windows, 1);
    ASSERT_EQ(reg->Files().size(), 2u);
    EXPECT_EQ(reg->Files()[0].first, file);
    FileWindows w = reg->WindowsOf(file, 7);
    // The first argument is the id of the file, as AddEnrollment returned it, and the second that
    // of the content.
    ASSERT_EQ(w.videos.size(), 2u);
    EXPECT_EQ(w.videos[1].second.samples.size(), videos[1].second.samples.size());
    EXPECT_EQ(w.videos[1].second.samples[5].a, videos[1].second.samples[5].a);
    // Passing content is never matched by its fingerprints.
    EXPECT_EQ(reg->VideoWindows().size(), 2u);
    EXPECT_EQ(reg->AudioWindows().size(), 1u);

    // Judgements replace each other per role; archive members are kept only when registered or
    // matched on that role.
    const FileIdentity copy = Identity('c', 4000000), other = Identity('d', 4100000), archive = Identity('z', 1);
    EXPECT_FALSE(reg->FindJudgement(Role::kVideo, copy));
    reg->RecordJudgement(Role::kVideo, copy, Verdict{false, 0});
    // The second judgement of the same file on the same role takes the place of the first, so the
    // copy now counts as matched.
    reg->RecordJudgement(Role::kVideo, copy, Verdict{true, 7});
    reg->RecordJudgement(Role::kVideo, other, Verdict{true, 7});
    ASSERT_TRUE(reg->FindJudgement(Role::kVideo, copy));
    EXPECT_TRUE(reg->FindJudgement(Role::kVideo, copy)->matched);
    EXPECT_FALSE(reg->FindJudgement(Role::kAudio, copy));
    EXPECT_FALSE(reg->RecordArchiveMember(Role::kAudio, archive, copy));                    // judged on the other role
    EXPECT_FALSE(reg->RecordArchiveMember(Role::kVideo, archive, Identity('p', 6000000)));  // passes
    EXPECT_TRUE(reg->RecordArchiveMember(Role::kVideo, archive, copy));
    // This file was never judged; it counts because it is registered as content that does not
    // pass.
    EXPECT_TRUE(reg->RecordArchiveMember(Role::kVideo, archive, id));
    EXPECT_TRUE(reg->RecordArchiveMember(Role::kVideo, archive, other));
    // All three members lead to content 7 and are still kept as three entries, one for each
    // member.
    EXPECT_EQ(reg->ArchiveViolations(Role::kVideo, archive).size(), 3u);
    EXPECT_TRUE(reg->ArchiveViolations(Role::kAudio, archive).empty());

    reg->LogDownload(Role::kVideo, "127.0.0.1", odd_key);
    // A download without a key is recorded as well.
    reg->LogDownload(Role::kAudio, "127.0.0.1", "");
    EXPECT_EQ(reg->DownloadCount(), 2);

    // All of it is there for a second registry on the same store.
    std::unique_ptr<Registry> again = scratch.NewRegistry();
    ASSERT_TRUE(again->KeyKnown(odd_key, &v));
    EXPECT_EQ(again->List().size(), 2u);
    EXPECT_EQ(again->ArchiveViolations(Role::kVideo, archive).size(), 3u);
    EXPECT_EQ(again->DownloadCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Stores, RegistryTest, ::testing::Values("sqlite", "postgresql", "sharded"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

class FakeSource : public FingerprintSource {
public:
    int32_t Duration(const std::string&) override { return duration; }
    std::optional<std::vector<uint8_t>> VideoWindow(const std::string&, int32_t start) override {
        // Prints have 4 samples a second, so second `start` begins at sample 4 * start, and 80
        // samples make a window of 20 s. Neighbouring windows are cuts from one long print and
        // overlap as those of a real file do.
        std::string b = BuildVideoFront(toolstest::Slice(whole_video, size_t(4 * start), 80));
        return std::vector<uint8_t>(b.begin(), b.end());
    }
    std::optional<std::vector<uint8_t>> AudioWindow(const std::string&, int32_t start) override {
        if (start == 3) return std::nullopt;  // one failed job costs only its window
        AudioPrint words = toolstest::Slice(whole_audio, size_t(4 * start), 100);
        // Starts 3, 5 and 6 each lose their window for a different reason: no result, silence, and
        // one word fewer than an alignment needs. The counts in the enrolment test rest on these
        // three.
        if (start == 5) words.words.assign(100, 0);  // digital silence
        if (start == 6) words.words.resize(kMinAudioOverlap - 1);
        std::string b = BuildAudioFront(words);
        return std::vector<uint8_t>(b.begin(), b.end());
    }
    int32_t duration = 30;
    // Long enough for a full window from any start up to second 30: 4 * 30 samples before it and
    // 80 within it.
    VideoPrint whole_video = toolstest::RandomVideo(4 * 30 + 80, 5);
    AudioPrint whole_audio = toolstest::RandomAudio(4 * 30 + 100, 6);
};

TEST(Enroll, RegistersEveryWindowOnceAndAllOrNothing) {
    SetupLogging(true);
    const std::unique_ptr<Registry> opened = OpenRegistry(FreshDbPath("enroll"));
    Registry& reg = *opened;
    std::string file = support::FixtureDir() + "/refserver-enroll-" + std::to_string(getpid()) + ".bin";
    {
        // The block closes the file before it is hashed, so all of its bytes have been written
        // out.
        FILE* f = std::fopen(file.c_str(), "wb");
        std::string data(20000, 'x');
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    FakeSource src;
    EnrollOptions opt;
    opt.set = 4;
    EnrollResult res;
    std::string error;
    ASSERT_TRUE(Enroll(reg, src, file, opt, &res, &error)) << error;
    EXPECT_EQ(res.content_id, 1);
    EXPECT_EQ(res.video_windows, int(VideoStarts(30, 1).size()));
    // The three special starts of FakeSource are left out, and each is counted under its own
    // reason below.
    EXPECT_EQ(res.audio_windows, int(AudioStarts(30, 1).size()) - 3);
    EXPECT_EQ(res.audio_failed, 1);
    EXPECT_EQ(res.audio_silent, 1);
    EXPECT_EQ(res.audio_short, 1);
    EXPECT_EQ(res.video_failed + res.video_short, 0);
    const std::string said = DescribeEnrollment("clip.mp4", 4, res);
    EXPECT_NE(said.find("registered clip.mp4 as content 1 (set 4): 30 s, "), std::string::npos) << said;
    EXPECT_NE(said.find("  hashes " + res.identity.hash1 + " " + res.identity.hash2 + ", 20000 bytes\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("audio windows left out: 1 without sound, 1 too short, 1 silent"), std::string::npos) << said;
    EXPECT_EQ(reg.VideoWindows().size(), size_t(res.video_windows));
    auto c = reg.FindContent(1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->set, 4);
    // No audio id was asked for, so the content id takes its place as text.
    EXPECT_EQ(c->audio_id, "1");

    // The same bytes again are refused; nothing changes.
    EXPECT_FALSE(Enroll(reg, src, file, opt, &res, &error));
    EXPECT_NE(error.find("already registered"), std::string::npos);
    EXPECT_EQ(reg.List().size(), 1u);

    // A file without media duration is registered by its hashes; an unreadable one is refused.
    src.duration = 0;
    {
        // One more byte gives the file a new identity; otherwise it would be refused as already
        // registered. The size goes from 20000 to 20001.
        FILE* f = std::fopen(file.c_str(), "ab");
        std::fputc('y', f);
        std::fclose(f);
    }
    ASSERT_TRUE(Enroll(reg, src, file, opt, &res, &error)) << error;
    EXPECT_EQ(res.video_windows + res.audio_windows, 0);
    EXPECT_EQ(res.identity.size, 20001u);
    EXPECT_TRUE(reg.FindFile(res.identity));
    // The missing file is refused before anything is stored: the list stays at the two files
    // registered so far.
    EXPECT_FALSE(Enroll(reg, src, file + ".missing", opt, &res, &error));
    EXPECT_EQ(reg.List().size(), 2u);
    // Known and allowed: its hashes only, and said so.
    {
        FILE* f = std::fopen(file.c_str(), "ab");
        std::fputc('z', f);
        std::fclose(f);
    }
    // Content that passes is never matched by its prints, so only its hashes are kept and the
    // description says so.
    opt.passes = true;
    ASSERT_TRUE(Enroll(reg, src, file, opt, &res, &error)) << error;
    EXPECT_NE(DescribeEnrollment("ok.bin", 4, res).find("(set 4): passes, by its hashes alone\n"), std::string::npos);
    std::remove(file.c_str());
}

// A file whose windows in every rendering overrun one job's result: its windows go to several
// one-decode jobs, and each rendering's become one variant file all the same.
TEST(Enroll, ALongFilesRenderingsSpanSeveralJobsAndOneVariantFileEach) {
    constexpr int32_t kLongDuration = 3700;
    SetupLogging(true);
    class LongSource : public FingerprintSource {
    public:
        int32_t Duration(const std::string&) override { return kLongDuration; }
        // Only a picture is reported, so no audio windows count in what follows.
        int32_t Streams(const std::string&) override { return media::kHasVideo; }
        std::optional<std::vector<uint8_t>> VideoWindow(const std::string&, int32_t start) override {
            std::string b = BuildVideoFront(toolstest::Slice(whole, size_t(4 * start), 80));
            return std::vector<uint8_t>(b.begin(), b.end());
        }
        std::optional<std::vector<uint8_t>> AudioWindow(const std::string&, int32_t) override { return std::nullopt; }
        std::optional<std::vector<Windows>> VideoWindows(const std::string& path, const std::vector<int32_t>& starts,
                                                         const std::vector<media::Render>& renders) override {
            ++calls;
            // Keeps the largest number of starts seen in one call. compare_exchange_weak reloads
            // `seen` when it fails, so the loop ends once the value is stored or a larger one is
            // found there. The atomics allow the calls to come from several threads.
            for (size_t seen = most.load(); starts.size() > seen && !most.compare_exchange_weak(seen, starts.size());) {
            }
            Windows plain;
            for (int32_t s : starts) {
                plain.bytes.push_back(VideoWindow(path, s));
                plain.alone.push_back(false);
            }
            // Every rendering gets the same windows, in the order of `renders`; only their number
            // matters to this test.
            return std::vector<Windows>(renders.size(), plain);
        }
        VideoPrint whole = toolstest::RandomVideo(4 * kLongDuration + 80, 9);
        std::atomic<int> calls{0};
        std::atomic<size_t> most{0};
    };
    const std::unique_ptr<Registry> opened = OpenRegistry(FreshDbPath("enroll-long"));
    Registry& reg = *opened;
    const std::string file = support::FixtureDir() + "/refserver-enroll-long-" + std::to_string(getpid()) + ".bin";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fputs("long", f);
        std::fclose(f);
    }
    LongSource src;
    EnrollResult r;
    std::string error;
    ASSERT_TRUE(Enroll(reg, src, file, EnrollOptions{}, &r, &error)) << error;
    EXPECT_EQ(src.calls.load(), 2);
    // A job's result holds three renderings of each window, plain, mirrored and gray, so one job
    // can take a third of the windows that fit. This file needs more than that, and two jobs cover
    // it.
    EXPECT_EQ(src.most.load(), size_t(::limits::kMaxWindowsPerJob / 3));
    EXPECT_EQ(r.video_windows, int(VideoStarts(kLongDuration, 1).size()));
    EXPECT_EQ(r.variant_windows, 2 * r.video_windows);
    // The windows of both jobs end up in the same three files; a file for each job would give
    // more.
    EXPECT_EQ(reg.List().size(), 3u);  // the file, mirrored and gray
    EXPECT_EQ(reg.VideoWindows().size(), size_t(3 * r.video_windows));
    std::remove(file.c_str());
}

// A picture that hardly changes is enrolled, but register says that no copy can match it, and
// why; with silence beside it, that only exact copies are found.
TEST(Enroll, SaysWhenWindowsCanNeverMatch) {
    SetupLogging(true);
    const std::unique_ptr<Registry> opened = OpenRegistry(FreshDbPath("enroll-steady"));
    Registry& reg = *opened;
    std::string file = support::FixtureDir() + "/refserver-steady-" + std::to_string(getpid()) + ".bin";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        std::string data(20000, 's');
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    FakeSource src;
    // Every sample alike but for one bit in a few of them: 1 live bit of 128.
    src.whole_video = toolstest::RandomVideo(1, 9);
    // The single random sample is repeated over the whole length, so at this point no bit changes
    // at all.
    src.whole_video.samples.resize(4 * 30 + 80, src.whole_video.samples[0]);
    // Turning the lowest bit in every third sample makes it the one bit that changes, far below
    // the number a steady picture needs.
    for (size_t i = 0; i < src.whole_video.samples.size(); i += 3) src.whole_video.samples[i].a ^= 1;
    src.whole_audio.words.assign(src.whole_audio.words.size(), 0);
    EnrollOptions opt;
    EnrollResult res;
    std::string error;
    ASSERT_TRUE(Enroll(reg, src, file, opt, &res, &error)) << error;
    EXPECT_GT(res.video_windows, 0);
    // The windows are stored and counted as usual; being unmatchable is reported beside that and
    // is no reason to leave them out.
    EXPECT_EQ(res.video_unmatchable, res.video_windows);
    const std::string said = DescribeEnrollment("still.mp4", 1, res);
    EXPECT_NE(said.find(std::to_string(res.video_windows) + " of " + std::to_string(res.video_windows) +
                        " video windows can never match: fewer than " + std::to_string(kMinSteadyLiveBits)),
              std::string::npos)
        << said;
    // This needs both halves: unmatchable pictures and an audio track whose windows were all left
    // out as silent, failed or short.
    EXPECT_NE(said.find("no window can be matched: only exact copies are found"), std::string::npos) << said;

    // Pictures that change are matchable and said nothing of.
    src.whole_video = toolstest::RandomVideo(4 * 30 + 80, 5);
    {
        FILE* f = std::fopen(file.c_str(), "ab");
        // The added byte makes it a new file to the registry, so the second enrolment is not
        // refused.
        std::fputc('m', f);
        std::fclose(f);
    }
    ASSERT_TRUE(Enroll(reg, src, file, opt, &res, &error)) << error;
    EXPECT_EQ(res.video_unmatchable, 0);
    EXPECT_EQ(DescribeEnrollment("moving.mp4", 1, res).find("can never match"), std::string::npos);
    std::remove(file.c_str());
}

TEST(Ingest, ListLinesReadOrAreRefusedWithTheirNumber) {
    struct Case {
        const char* text;
        bool ok;
        size_t entries;
        const char* error;
    };
    // Columns are path, content id and set, separated by tabs, so a path may contain spaces. Notes
    // and empty lines are no entries but still count in line numbers. An id may be left out by "-"
    // or by an empty column; set 0 is valid, a negative one is not.
    const Case cases[] = {
        {"a.mp4\n# note\n\nb c.mkv\t12\t3\r\nd.ogg\t-\t0\ne.avi\t\t5\n", true, 4, ""},
        {"a.mp4\t0\n", false, 0, "line 1: bad content id 0"},
        {"a.mp4\n\tx\n", false, 0, "line 2: no path"},
        {"a.mp4\t1\t2\t3\n", false, 0, "line 1: more than three"},
        {"a.mp4\t1\t-2\n", false, 0, "line 1: bad set -2"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::vector<IngestEntry> got;
        std::string error;
        EXPECT_EQ(ReadIngestList(in, &got, &error), c.ok) << c.text;
        if (c.ok) {
            ASSERT_EQ(got.size(), c.entries);
            // This entry has a space in its path and a carriage return at the end of its line; the
            // set must still read as 3.
            EXPECT_EQ(got[1].path, "b c.mkv");
            EXPECT_EQ(got[1].id, 12);
            EXPECT_EQ(got[1].set, 3);
            EXPECT_FALSE(got[2].id);
            EXPECT_EQ(got[2].set, 0);
            EXPECT_FALSE(got[0].id || got[0].set);
        } else {
            // Only the beginning is compared, so the messages may say more after the line number
            // and the reason.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

// Windows from one decode in every rendering asked for: the variants' prints are the plain ones
// here, which is all the counting needs.
class DecodingSource : public FakeSource {
public:
    // FakeSource alone yields no variant windows; answering for all renderings at once is what
    // makes Enroll add the mirrored and gray files.
    std::optional<std::vector<Windows>> VideoWindows(const std::string& path, const std::vector<int32_t>& starts,
                                                     const std::vector<media::Render>& renders) override {
        Windows plain;
        for (int32_t s : starts) {
            plain.bytes.push_back(VideoWindow(path, s));
            plain.alone.push_back(false);
        }
        return std::vector<Windows>(renders.size(), plain);
    }
};

// A failing file is reported and skipped, the others registered; the same list again skips them.
// The summary says the variant windows beside the others.
TEST(Ingest, FailuresAreSkippedAndARerunSkipsWhatIsRegistered) {
    SetupLogging(true);
    const std::unique_ptr<Registry> opened = OpenRegistry(FreshDbPath("ingest"));
    Registry& reg = *opened;
    std::vector<IngestEntry> list;
    for (int i = 0; i < 2; ++i) {
        const std::string file =
            support::FixtureDir() + "/refserver-ingest-" + std::to_string(getpid()) + "-" + std::to_string(i);
        FILE* f = std::fopen(file.c_str(), "wb");
        // The two files differ in length by one byte, which gives each an identity of its own.
        std::string data(20000 + i, 'x');
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        list.push_back({file, std::nullopt, 5});
        // The missing file stands between the two good ones, so the run has to go on after a
        // failure to reach the last. It also makes the second good file the entry at index 2,
        // which gets the fixed content id.
        if (i == 0) list.push_back({file + ".missing", std::nullopt, std::nullopt});
    }
    list[2].id = 40;
    DecodingSource src;
    FILE* sink = std::tmpfile();
    IngestSummary first = Ingest(reg, src, list, EnrollOptions{}, false, sink, sink);
    EXPECT_EQ(first.registered, 2);
    EXPECT_EQ(first.failed, 1);
    EXPECT_EQ(first.skipped, 0);
    // Two registered files of 30 s each; the failed one adds nothing. The 60 s appear in the
    // description as 0.02 h.
    EXPECT_EQ(first.content_seconds, 60);
    EXPECT_GT(first.windows, 0);
    ASSERT_TRUE(reg.FindContent(40));
    EXPECT_EQ(reg.FindContent(40)->set, 5);
    IngestSummary again = Ingest(reg, src, list, EnrollOptions{}, false, sink, sink);
    EXPECT_EQ(again.registered, 0);
    EXPECT_EQ(again.skipped, 2);
    // The missing file was not registered, so it is tried again and fails again instead of being
    // skipped.
    EXPECT_EQ(again.failed, 1);
    EXPECT_EQ(reg.List().size(), 2u * 3);  // each file with its mirrored and its gray variant
    // Two files, each with two further renderings, and in each rendering as many windows as the
    // plain picture has.
    EXPECT_EQ(first.variant_windows, 2 * 2 * int64_t(VideoStarts(30, 1).size()));
    EXPECT_NE(DescribeIngest(first).find("registered 2 file(s) (0.02 h of content"), std::string::npos);
    EXPECT_NE(DescribeIngest(first).find(" windows, " + std::to_string(first.variant_windows) +
                                         " mirrored and gray video windows) in "),
              std::string::npos);
    // Nothing was enrolled in the second run, so the part about variant windows is left out
    // altogether.
    EXPECT_EQ(DescribeIngest(again).find("mirrored"), std::string::npos);
    std::fclose(sink);
    for (const IngestEntry& e : list) std::remove(e.path.c_str());
}

// Registrations on several machines at once, into one store: every file once under an id of its
// own, each window kept once, and the index holding every file.
TEST_P(RegistryTest, RegistrationsAtOnceLoseAndDoubleNothing) {
    SetupLogging(true);
    const std::string path = FreshDbPath("concurrent-" + GetParam());
    toolstest::ScratchStore scratch(GetParam(), path);
    if (!scratch.store()) GTEST_SKIP() << scratch.why();
    constexpr int kProcesses = 3, kFiles = 4;
    std::vector<std::string> files;
    for (int i = 0; i < kProcesses * kFiles; ++i) {
        files.push_back(support::FixtureDir() + "/refserver-concurrent-" + std::to_string(getpid()) + "-" +
                        std::to_string(i));
        FILE* f = std::fopen(files.back().c_str(), "wb");
        // Each file has its own length and its own letter, so no two of them share an identity.
        std::string data(30000 + i, char('a' + i));
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    std::vector<std::thread> workers;
    std::atomic<int> failed{0};
    for (int p = 0; p < kProcesses; ++p)
        workers.emplace_back([&, p] {
            // Every thread opens its own registry and store, as separate processes would, so only
            // the database can keep them apart.
            std::unique_ptr<Registry> reg = scratch.NewRegistry();
            std::unique_ptr<WindowStore> store = scratch.Another();
            FakeSource src;
            for (int i = 0; i < kFiles; ++i) {
                EnrollResult r;
                std::string error;
                // The prints are the same for all twelve files, since each FakeSource is built
                // from the same seeds. Windows must therefore be kept per file and not merged when
                // they are equal.
                if (!Enroll(*reg, src, files[size_t(p * kFiles + i)], EnrollOptions{}, &r, &error)) ++failed;
                // Syncing after each file runs into the enrolments and syncs of the other threads,
                // which is where a file could be indexed twice or missed.
                SyncIndex(*reg, *store);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(failed.load(), 0);
    std::unique_ptr<Registry> reg = scratch.NewRegistry();
    std::set<int64_t> ids;
    for (const auto& l : reg->List()) ids.insert(l.content.id);
    EXPECT_EQ(ids.size(), size_t(kProcesses * kFiles));
    // Twelve different ids of which the highest is 12 leave no gap, so no id was used up by an
    // enrolment that had to be repeated.
    EXPECT_EQ(*ids.rbegin(), kProcesses * kFiles);
    FakeSource src;
    EXPECT_EQ(reg->VideoWindows().size(), size_t(kProcesses * kFiles) * VideoStarts(src.duration, 1).size());
    for (const auto& [file_id, content_id] : reg->Files()) EXPECT_TRUE(scratch.store()->Indexed(file_id)) << file_id;
    // Nothing is left to copy: the syncs during the run have already brought every file into the
    // index.
    EXPECT_EQ(SyncIndex(*reg, *scratch.store()), 0u);
    for (const std::string& f : files) std::remove(f.c_str());
}

// A client finds a registered file only when the server hashed the same byte ranges: sizes on
// each side of both offset rules, with marks where the wrong range would show.
TEST(Enroll, RegisteredHashesAreWhatTheLibrarySends) {
    SetupLogging(true);
    const std::unique_ptr<Registry> opened = OpenRegistry(FreshDbPath("enroll-hashes"));
    Registry& reg = *opened;
    const std::string file = support::FixtureDir() + "/refserver-hashes-" + std::to_string(getpid()) + ".bin";
    const uint64_t kWindow = api::kHashWindowBytes, kLimit = api::kHashOffsetLimit;
    // Sizes just below, at and above the hash window, and at and beyond the offset limit. They are
    // all different, so the same path gives a new identity each time.
    const uint64_t sizes[] = {1, 3, kWindow - 1, kWindow, kWindow + 7, kLimit, kLimit + 4096};
    FakeSource src;
    // Without a duration only the hashes are registered, so no windows are made for these files.
    src.duration = 0;
    EnrollOptions opt;
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        {
            std::remove(file.c_str());
            FILE* f = std::fopen(file.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            // Only a few bytes are written; the gaps between them read as zeros. The marks sit at
            // the last byte, the middle, the start of the final window and the last hash offset,
            // and their letters depend on the position, so hashing a shifted range gives another
            // result.
            for (uint64_t at : {size - 1, size / 2, size > kWindow ? size - kWindow : 0, api::kLastHashOffset}) {
                // In small files some of these positions lie past the end; writing there would
                // make the file longer than the size under test.
                if (at >= size) continue;
                ASSERT_EQ(fseeko(f, off_t(at), SEEK_SET), 0);
                std::fputc(int('a' + at % 26), f);
            }
            std::fclose(f);
        }
        char hash1[api::kPartHashBytes], hash2[api::kPartHashBytes];
        uint64_t sent_size = 0;
        // These hashes come from the library's own code, so the comparison below is between what a
        // client sends and what the server registered.
        ASSERT_EQ(api::HashPair(file.c_str(), hash1, hash2, &sent_size), 0);
        const FileIdentity sent{std::string(hash1, api::kPartHashChars), std::string(hash2, api::kPartHashChars),
                                sent_size};
        EnrollResult res;
        std::string error;
        ASSERT_TRUE(Enroll(reg, src, file, opt, &res, &error)) << error;
        EXPECT_EQ(res.identity.hash1, sent.hash1);
        EXPECT_EQ(res.identity.hash2, sent.hash2);
        EXPECT_EQ(res.identity.size, size);
        // The lookup uses the client's values and not those returned by Enroll, as a real request
        // would.
        EXPECT_TRUE(reg.FindFile(sent));
    }
    std::remove(file.c_str());

    struct Refused {
        std::string path;
        const char* reason;
    };
    const std::string empty = file + ".empty";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    // A directory is refused like a missing file, while an empty file has a reason of its own
    // because it can be opened but holds nothing to hash.
    for (const Refused& r : {Refused{file + ".missing", "not a readable file"},
                             Refused{support::FixtureDir(), "not a readable file"}, Refused{empty, "empty file"}}) {
        FileIdentity id;
        std::string error;
        EXPECT_FALSE(ComputeFileIdentity(r.path, &id, &error)) << r.path;
        EXPECT_EQ(error, r.reason) << r.path;
    }
    std::remove(empty.c_str());
}

}  // namespace
