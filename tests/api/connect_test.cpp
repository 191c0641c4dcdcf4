// Connecting to the matching servers: the handshake, the connect exports and Disconnect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "api/api_state.h"
#include "api/handle.h"
#include "api/socket_link.h"
#include "api/waits.h"
#include "tests/support/library_env/library_env.h"
#include "platform/limits.h"
#include "tests/support/scripted_server.h"
#include "tests/api/test_env.h"

using support::Script;
using support::ScriptedServer;

namespace {

// Gives each test a fresh handle and API type 3. The type belongs to the library and not to the
// handle, so it is set again afterwards: a connect with type 2 would otherwise leave later tests
// audio-only.
class Connect : public ::testing::Test {
protected:
    void SetUp() override {
        apitest::InitOnce();
        api::SetApiType(3);
        api_ = support::NewLibraryHandle();
        // A fatal failure here skips the test body, but TearDown still runs and hands the null
        // handle to OstrelAPIDelete, which answers with an error code.
        ASSERT_NE(api_, nullptr);
    }
    void TearDown() override {
        OstrelAPIDelete(api_);
        api::SetApiType(3);
    }
    // The stored site names both servers.
    static void StoreSiteOf(const ScriptedServer& video, const ScriptedServer& audio) {
        // Starts from a copy of the current site so that the addresses and the handshake key stay
        // as they were. The stored site outlasts the test, so a test that calls OstrelAPIConnect
        // stores its own first.
        api::SiteConfig site = api::Site();
        site.video_port = video.port();
        site.audio_port = audio.port();
        site.apitype = 3;
        api::StoreSite(site);
    }
    OstrelAPI* api_ = nullptr;
};

// A port on which nothing listens.
int ClosedPort() {
    // The server picks a port and gives it up when it is destroyed on return, which leaves the
    // number free.
    ScriptedServer probe;
    return probe.port();
}

}  // namespace

TEST(Waits, ShippedValues) {
    const api::Waits w = api::ShippedWaits();
    EXPECT_EQ(w.connect_ms, 3000);
    EXPECT_EQ(w.poll_ms, 100);
    EXPECT_EQ(w.idle_polls, 600);
    EXPECT_EQ(w.socket_timeout_ms, 60000);
    // 100 ms times 600 idle polls gives the same 60 seconds as the socket time-out, so both limits
    // on a silent server agree.
    EXPECT_EQ(limits::kServerReceivePollMs * limits::kServerReceiveIdlePolls, 60000);
}

TEST_F(Connect, HandshakeAnswersWithSiteNumberAndDigest) {
    ScriptedServer server;
    apitest::ExpectOurHandshake(&server);
    // The greeting arrives in single bytes; it is assembled before it is checked.
    server.Add(Script().Greet(1, 2).ReadHandshake());
    // The log is shared by the whole process; the mark limits the later searches to lines written
    // from here on.
    const size_t mark = apitest::LogSize();
    EXPECT_EQ(OstrelAPIConnectArg(api_, "127.0.0.1", server.port()), 0);
    EXPECT_NE(api_->m_sock.m_sock, -1);
    // The selector tells which link a direct check uses: 1 for video, 2 for audio.
    EXPECT_EQ(api_->selector, 1);
    ASSERT_TRUE(server.WaitConnections(1));
    // Only the 35 bytes: wait for the answer to be read and checked.
    for (int i = 0; i < 200 && server.Received(0).size() < 35; ++i) usleep(5000);
    EXPECT_EQ(server.Received(0), apitest::ExpectedAnswer(ScriptedServer::GoodGreeting()));
    // These 19 readable characters leave 16 of the 35 bytes for the digest.
    EXPECT_EQ(server.Received(0).substr(0, 19), "OSTRELAPI_001_0123_");
    const std::string log = apitest::LogSince(mark);
    // The old socket value is logged before the connection is made, hence -1.
    EXPECT_NE(log.find("[APIConnect] api->m_sock.m_sock = -1"), std::string::npos);
    EXPECT_NE(log.find("[ClientValidation] OSTRELAPI_0123456789AB"), std::string::npos);
    // The handshake key must not reach the log, even at the level that shows the greeting.
    EXPECT_EQ(log.find(apitest::kHandshakeKeyHex), std::string::npos);
    // An open link is refused, not replaced.
    EXPECT_EQ(OstrelAPIConnectArg(api_, "127.0.0.1", server.port()), OSTREL_ALREADY_CONNECTED);
    EXPECT_TRUE(server.Errors().empty());
}

TEST_F(Connect, BadGreetings) {
    struct Case {
        const char* what;
        Script script;
        int32_t expected;
    };
    // A full greeting has 22 characters, and so do the first two texts, which means they are
    // judged by content and not by length. The two texts of 14 characters are incomplete. Stall
    // keeps the connection open, so there the client must give up by its own waiting limit, while
    // Close ends the wait early.
    const Case cases[] = {
        {"wrong prefix", Script().Send("OSTRELAPX_0123456789AB").Stall(), OSTREL_BAD_GREETING},
        {"busy", Script().Send("OSTRELBUSY_server busy").Stall(), OSTREL_SERVER_BUSY},
        {"short then close", Script().Send("OSTRELAPI_0123").Close(), OSTREL_NO_GREETING},
        {"short then silence", Script().Send("OSTRELAPI_0123").Stall(), OSTREL_NO_GREETING},
        {"nothing at all", Script().Stall(), OSTREL_NO_GREETING},
        {"closed at once", Script().Close(), OSTREL_NO_GREETING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is new for each case but the handle is the same one, so each failure must
        // leave it ready for the next connect.
        ScriptedServer server;
        server.Add(c.script);
        EXPECT_EQ(OstrelAPIConnectArg(api_, "127.0.0.1", server.port()), c.expected);
        EXPECT_EQ(api_->m_sock.m_sock, -1);
        // Waiting for the script to finish first means no late bytes can be missed by the check
        // below.
        ASSERT_TRUE(server.WaitFinished(0));
        EXPECT_EQ(server.Received(0), "");  // nothing was answered
    }
}

TEST_F(Connect, SlowGreetingWithinTheSocketTimeout) {
    ScriptedServer server;
    apitest::ExpectOurHandshake(&server);
    // The 22 bytes come in two pieces of 11 with a pause between them; a pause alone must not end
    // the handshake.
    server.Add(Script().Greet(11, 200).ReadHandshake());
    EXPECT_EQ(OstrelAPIConnectArg(api_, "127.0.0.1", server.port()), 0);
}

TEST_F(Connect, UnreachableServersThenALaterConnectWorks) {
    const size_t mark = apitest::LogSize();
    EXPECT_EQ(OstrelAPIConnectArg(api_, "127.0.0.1", ClosedPort()), OSTREL_UNREACHABLE);
    EXPECT_EQ(api_->m_sock.m_sock, -1);
    // 111 is ECONNREFUSED on Linux.
    EXPECT_NE(apitest::LogSince(mark).find("FATAL - Socket Connect Failed: 111"), std::string::npos);
    EXPECT_EQ(OstrelAPIConnectArg(api_, "1abc", 7000), OSTREL_UNREACHABLE);  // taken as an address
    // The top-level name .invalid is reserved and does not resolve.
    EXPECT_EQ(OstrelAPIConnectArg(api_, "no-such-host.invalid", 7000), OSTREL_UNREACHABLE);
    // Above 65535: cut to 16 bits it would become port 4464, so the range has to be checked before
    // the conversion.
    EXPECT_EQ(OstrelAPIConnectArg(api_, "127.0.0.1", 70000), OSTREL_UNREACHABLE);
    EXPECT_EQ(OstrelAPIConnectArg(api_, nullptr, 7000), OSTREL_UNREACHABLE);
    // A failed connect does not poison the process: the next one simply tries again.
    ScriptedServer server;
    apitest::ExpectOurHandshake(&server);
    server.Add(Script().Greet().ReadHandshake());
    EXPECT_EQ(OstrelAPIConnectArg(api_, "localhost", server.port()), 0);  // a name is resolved
}

TEST_F(Connect, ServerThatNeverCompletesTheConnection) {
    // A listener that never accepts, with its queue filled: further SYNs go unanswered.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0 so that the system chooses a free one; getsockname below reads it
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);
    std::vector<int> fillers;
    // The sockets are non-blocking, so the calls return at once even when the queue is full. Their
    // results are not checked, as connections left pending are what this test wants.
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(fd);
    }
    usleep(50000);
    const size_t mark = apitest::LogSize();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OstrelAPIConnectArg(api_, "127.0.0.1", ntohs(address.sin_port)), OSTREL_UNREACHABLE);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower limit lies a little under 300 ms to allow for timer rounding. The upper one equals
    // the shipped connect wait of 3000 ms, so a wait of that length would fail.
    EXPECT_GE(took, std::chrono::milliseconds(250));  // the test's 300 ms connect wait
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(api_->m_sock.m_sock, -1);
    EXPECT_NE(apitest::LogSince(mark).find("Socket Connect Failed: 110"), std::string::npos);  // ETIMEDOUT
    for (int fd : fillers) close(fd);
    close(listener);
}

TEST_F(Connect, ApiTypeChoosesTheServers) {
    ScriptedServer video, audio;
    apitest::ExpectOurHandshake(&video);
    apitest::ExpectOurHandshake(&audio);
    video.Add(Script().Greet().ReadHandshake());
    audio.Add(Script().Greet().ReadHandshake());
    // apitype 2: audio only, and the library stays audio-only afterwards.
    EXPECT_EQ(OstrelAPIConnectArg2(api_, "127.0.0.1", video.port(), "127.0.0.1", audio.port(), 2), 0);
    EXPECT_EQ(api_->m_sock.m_sock, -1);
    EXPECT_NE(api_->m_sock_audio.m_sock, -1);
    EXPECT_EQ(api_->selector, 2);
    // The video server was named in the call as well, but type 2 must not even open a connection
    // to it.
    EXPECT_EQ(video.Connections(), 0);
    EXPECT_EQ(OstrelAPIDisconnect(api_), 0);
    EXPECT_EQ(OstrelAPIDisconnect(api_), OSTREL_NOT_CONNECTED);
    // The type outlives both the call and the disconnect.
    EXPECT_EQ(api::ApiType(), 2);
}

TEST_F(Connect, BothServersFailingAudioKeepsVideo) {
    ScriptedServer video;
    apitest::ExpectOurHandshake(&video);
    video.Add(Script().Greet().ReadHandshake());
    // Type 3 connects video first and then audio. The audio failure is returned, yet the finished
    // video link stays open, so an error code does not mean that nothing is connected.
    EXPECT_EQ(OstrelAPIConnectArg2(api_, "127.0.0.1", video.port(), "127.0.0.1", ClosedPort(), 3), OSTREL_UNREACHABLE);
    EXPECT_NE(api_->m_sock.m_sock, -1);
    EXPECT_EQ(api_->m_sock_audio.m_sock, -1);
    // Both named, audio closed: video is closed first and -203 comes all the same.
    const size_t mark = apitest::LogSize();
    EXPECT_EQ(OstrelAPIDisconnect(api_), OSTREL_NOT_CONNECTED);
    EXPECT_EQ(api_->m_sock.m_sock, -1);
    EXPECT_NE(apitest::LogSince(mark).find("[APIDisconnect] Video server disconnect Success"), std::string::npos);
}

TEST_F(Connect, ConnectUsesTheSiteConfiguration) {
    ScriptedServer video, audio;
    apitest::ExpectOurHandshake(&video);
    apitest::ExpectOurHandshake(&audio);
    video.Add(Script().Greet().ReadHandshake());
    // The audio server alone is scripted for a request, so a check sent to the wrong server would
    // get no answer.
    audio.Add(Script().Greet().ReadHandshake().ReadRequest().Respond(10110, "A0001\t7"));
    StoreSiteOf(video, audio);
    EXPECT_EQ(OstrelAPIConnect(api_), 0);
    EXPECT_NE(api_->m_sock.m_sock, -1);
    EXPECT_NE(api_->m_sock_audio.m_sock, -1);
    EXPECT_EQ(api_->selector, 2);  // the last server connected
    // So a direct check by key goes to the audio server and reads audio codes.
    OstrelResult record{};
    EXPECT_EQ(OstrelAPICheckByKey(api_, "k", nullptr, nullptr, &record), 1);
    EXPECT_EQ(record.code, 2);
    EXPECT_STREQ(record.audio_id, "A0001");
    // The counts show which link carried the request, whatever the record says.
    EXPECT_EQ(audio.Requests(0).size(), 1u);
    EXPECT_EQ(video.Requests(0).size(), 0u);
    EXPECT_EQ(OstrelAPIDisconnect(api_), 0);
}

// What a caller sees when one of two links drops, and how a connect restores it.
TEST_F(Connect, DroppedLinkAnswersNotConnectedUntilAConnectRestoresIt) {
    ScriptedServer video, audio;
    apitest::ExpectOurHandshake(&video);
    apitest::ExpectOurHandshake(&audio);
    video.Add(Script().Greet().ReadHandshake().ReadRequest().Close());  // the server goes away mid-answer
    video.Add(Script().Greet().ReadHandshake().ReadRequest().Respond(110, "77\t1"));
    audio.Add(Script().Greet().ReadHandshake());
    StoreSiteOf(video, audio);
    ASSERT_EQ(OstrelAPIConnect(api_), 0);

    // The connect left the selector at 2, so it is set by hand to send the next check to the video
    // server, whose script closes after the request.
    api_->selector = 1;
    OstrelResult record{};
    EXPECT_EQ(OstrelAPICheckByKey(api_, "k", nullptr, nullptr, &record), OSTREL_RECEIVE_FAILED);
    EXPECT_FALSE(api::IsOpen(api_->m_sock));
    EXPECT_TRUE(api::IsOpen(api_->m_sock_audio));
    OstrelReport* report = NewReport();
    // The path does not exist, yet the answer is about the link: the links are checked before the
    // file is opened. OstrelAPIRegisterKey reports the same state as a failed send, so callers see
    // different codes for one dropped link.
    EXPECT_EQ(OstrelAPIUploadCheck(api_, "k", "/nonexistent", "t", nullptr, report, 1), OSTREL_NOT_CONNECTED);
    EXPECT_EQ(OstrelAPIRegisterKey(api_, "k", nullptr, nullptr), OSTREL_SEND_FAILED);
    DeleteReport(report);

    // Only the link that was down is made again, and that counts as success.
    EXPECT_EQ(OstrelAPIConnect(api_), 0);
    EXPECT_EQ(video.Connections(), 2);
    EXPECT_EQ(audio.Connections(), 1);
    EXPECT_EQ(api_->selector, 2);  // as after a connect from nothing
    EXPECT_EQ(OstrelAPIConnect(api_), OSTREL_ALREADY_CONNECTED);
    // The new connect moved the selector to audio again, so video must be chosen once more. The id
    // 77 below is the first field of the video server's second script.
    api_->selector = 1;
    EXPECT_EQ(OstrelAPICheckByKey(api_, "k", nullptr, nullptr, &record), 1);
    EXPECT_EQ(record.id, 77);
    EXPECT_EQ(OstrelAPIDisconnect(api_), 0);
    EXPECT_TRUE(video.Errors().empty());
    EXPECT_TRUE(audio.Errors().empty());
}

// A connect that fails on one link leaves it down and the other as it was: the next one retries.
TEST_F(Connect, ConnectThatFailsOnOneLinkIsRetriedByTheNext) {
    ScriptedServer video, audio;
    apitest::ExpectOurHandshake(&video);
    apitest::ExpectOurHandshake(&audio);
    video.Add(Script().Greet().ReadHandshake());
    audio.Add(Script().Close());  // accepts, never greets
    audio.Add(Script().Greet().ReadHandshake());
    StoreSiteOf(video, audio);
    // Video succeeded, but the call reports the audio failure.
    EXPECT_EQ(OstrelAPIConnect(api_), OSTREL_NO_GREETING);
    EXPECT_TRUE(api::IsOpen(api_->m_sock));
    EXPECT_FALSE(api::IsOpen(api_->m_sock_audio));
    EXPECT_EQ(OstrelAPIConnect(api_), 0);
    // The count stays at 1: the retry left the working link alone and opened only the missing one.
    EXPECT_EQ(video.Connections(), 1);
    EXPECT_EQ(audio.Connections(), 2);
    EXPECT_EQ(OstrelAPIConnect(api_), OSTREL_ALREADY_CONNECTED);
    EXPECT_EQ(OstrelAPIDisconnect(api_), 0);
}

TEST(ConnectHandles, NullAndDeadHandles) {
    apitest::InitOnce();
    OstrelAPI* dead = OstrelAPINew();
    ASSERT_EQ(OstrelAPIDelete(dead), 0);
    OstrelAPI fake;  // never made by OstrelAPINew
    // The cast gives all three list elements the same pointer type. The freed handle and the one
    // built on the stack must both be recognised as dead before anything is done with their
    // contents.
    for (OstrelAPI* api : {static_cast<OstrelAPI*>(nullptr), dead, &fake}) {
        const int32_t expected = api == nullptr ? OSTREL_NULL_HANDLE : OSTREL_DEAD_HANDLE;
        EXPECT_EQ(OstrelAPIConnectArg(api, "127.0.0.1", 1), expected);
        EXPECT_EQ(OstrelAPIConnectArg2(api, "127.0.0.1", 1, "127.0.0.1", 1, 3), expected);
        EXPECT_EQ(OstrelAPIConnect(api), expected);
        EXPECT_EQ(OstrelAPIDisconnect(api), expected);
    }
}
