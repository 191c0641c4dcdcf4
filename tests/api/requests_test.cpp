// Register key, check by key, check by hash and logging against the scripted server: the request
// bytes, the answer tables of both servers, and servers that misbehave.
#include <gtest/gtest.h>

#include "api/api_state.h"
#include "api/handle.h"
#include "api/requests.h"
#include "api/socket_link.h"
#include "tests/support/scripted_server.h"
#include "tests/api/test_env.h"

using support::RecordedRequest;
using support::Script;
using support::ScriptedServer;

namespace {

// Builds the expected payloads: numbers travel as four bytes, lowest first.
std::string Le32(int32_t v) { return ScriptedServer::Le32(v); }
// A text is sent as its length in bytes followed by the bytes, with no terminator: "k" becomes 01
// 00 00 00 6b. A null argument goes out as length 0, which the tests write as Le32(0).
std::string Text(const std::string& s) { return Le32(static_cast<int32_t>(s.size())) + s; }

// Gives each test a scripted server and a handle connected to it. Serve may be called repeatedly,
// but it overwrites api_, so a test that loops has to delete the handle and set api_ to null
// before the next round.
class Requests : public ::testing::Test {
protected:
    void SetUp() override {
        apitest::InitOnce();
        // The API type is state of the whole process, so it is set again before each test and does
        // not depend on what ran earlier.
        api::SetApiType(3);
    }
    void TearDown() override {
        // Null when the test has already deleted its handle, which avoids a second delete.
        if (api_ != nullptr) OstrelAPIDelete(api_);
    }
    // A handle connected to a server running `script` after the handshake, with `selector` set.
    ScriptedServer& Serve(const Script& script, int32_t selector = 1) {
        server_ = std::make_unique<ScriptedServer>();
        Script full = Script().Greet().ReadHandshake();
        // The script of the test is replayed behind the greeting and the handshake, so tests
        // describe only what follows a successful connect.
        for (const auto& step : script.steps()) AppendStep(&full, step);
        server_->Add(full);
        api_ = apitest::ConnectVideo(server_.get());
        if (selector != 1) {
            // The same connection stands for the audio server.
            api_->m_sock_audio = api_->m_sock;
            // The descriptor now belongs to the audio side alone. Left in both places it would be
            // closed twice when the handle is deleted. Selector 3 takes this branch as well.
            api_->m_sock.m_sock = -1;
        }
        api_->selector = selector;
        return *server_;
    }
    // Repeats one recorded step on another script through the script's own methods. There is no
    // default case, so a new kind of step needs a line here or it would silently drop out of the
    // conversation.
    static void AppendStep(Script* s, const Script::Step& step) {
        switch (step.kind) {
            case Script::Step::kSend: s->Send(step.bytes, step.count, step.ms); break;
            case Script::Step::kSendUrgent: s->SendUrgent(step.bytes[0]); break;
            case Script::Step::kReadHandshake: s->ReadHandshake(); break;
            case Script::Step::kReadRequest: s->ReadRequest(); break;
            case Script::Step::kReadBytes: s->ReadBytes(step.count); break;
            case Script::Step::kPause: s->Pause(step.ms); break;
            case Script::Step::kClose: s->Close(); break;
            case Script::Step::kStall: s->Stall(); break;
        }
    }
    api::Connection& Link() { return api::SelectedConnection(api_); }

    // Destroyed with the fixture, after TearDown has deleted the handle, so the server outlives
    // the client side of the connection.
    std::unique_ptr<ScriptedServer> server_;
    OstrelAPI* api_ = nullptr;
};

}  // namespace

TEST_F(Requests, RegisterKeyPayload) {
    auto& server = Serve(Script().ReadRequest().Respond(0).ReadRequest().Respond(-7));
    EXPECT_EQ(OstrelAPIRegisterKey(api_, "k", nullptr, nullptr), 0);
    // A negative answer code becomes the result unchanged, even without a message.
    EXPECT_EQ(OstrelAPIRegisterKey(api_, "key", "title", "http://u"), -7);
    const auto requests = server.Requests(0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].protocol, 1);
    EXPECT_EQ(requests[0].ospid, apitest::kOspid);
    EXPECT_EQ(requests[0].command, 4);
    EXPECT_EQ(requests[0].server_kind, 1);
    // Three length fields of four bytes and the single byte of "k": 12 + 1 = 13. The null title
    // and address still take up their length fields.
    EXPECT_EQ(requests[0].length, 13);
    EXPECT_EQ(requests[0].payload, Le32(1) + "k" + Le32(0) + Le32(0));
    EXPECT_EQ(requests[1].payload, Text("key") + Text("title") + Text("http://u"));
    EXPECT_EQ(requests[1].length, 12 + 3 + 5 + 8);
}

TEST_F(Requests, RegisterKeyDrainsAnUnexpectedMessage) {
    auto& server = Serve(Script().ReadRequest().Respond(5, "surprise").ReadRequest().Respond(0));
    const size_t mark = apitest::LogSize();
    // The answer to a registration should have no message. The 8 bytes of "surprise" are read and
    // dropped, because left in the stream they would be taken for the header of the next answer.
    // The code 5 is still returned.
    EXPECT_EQ(OstrelAPIRegisterKey(api_, "k", "t", "u"), 5);
    EXPECT_NE(apitest::LogSince(mark).find("ERROR - [RegisterKey] invalid result len = 8"), std::string::npos);
    EXPECT_EQ(OstrelAPIRegisterKey(api_, "k", "t", "u"), 0);  // the next answer is read in step
    EXPECT_EQ(server.Requests(0).size(), 2u);
}

TEST_F(Requests, CheckByKeyAnswers) {
    struct Case {
        const char* what;
        int32_t selector;
        int32_t code;
        std::string message;
        int32_t result;
        OstrelResult record;
    };
    // The 77s and "old" are markers that show which fields a call leaves alone. A pass such as 102
    // without a message sets just the code, while 121 with "9\t1" also fills in the id and the
    // set.
    const OstrelResult untouched{77, 77, "old", 77};
    const Case cases[] = {
        {"video match", 1, 110, "12345\t3", 1, {1, 12345, "", 3}},
        {"audio match", 2, 10110, "A0001\t7", 1, {2, 0, "A0001", 7}},
        {"video pass 102", 1, 102, "", 1, {3, 77, "old", 77}},
        {"video pass 121", 1, 121, "9\t1", 1, {3, 9, "", 1}},
        {"audio pass 10121", 2, 10121, "", 1, {4, 77, "old", 77}},
        {"audio code on video", 1, 10110, "1\t2", 0, {0, 1, "", 2}},
        {"video code on audio", 2, 110, "", 0, untouched},
        {"error with message", 1, -5, "bad key", -5, untouched},
        {"error without message", 1, -5, "", 0, untouched},
        {"missing fields", 1, 110, "", 1, {1, 77, "old", 77}},
        {"only an id", 1, 110, "42", 1, {1, 42, "", 0}},
        {"long audio id", 2, 10110, std::string(40, 'Z') + "\t5", 1, {2, 0, "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", 5}},
        {"selector 3: video codes, record kept", 3, 110, "12\t1", 1, untouched},
    };
    // The selector decides which codes count. 110 is a match for video and 10110 for audio; on the
    // wrong side they give 0. A message is still parsed then, which is why 10110 with "1\t2" on
    // video leaves id 1 and set 2 beside code 0. An error code gives a negative result only if a
    // message comes with it. An audio id of 40 characters is cut to fit its field.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Serve(Script().ReadRequest().Send(ScriptedServer::ResponseBytes(c.code, c.message)), c.selector);
        OstrelResult record = untouched;
        const size_t mark = apitest::LogSize();
        EXPECT_EQ(OstrelAPICheckByKey(api_, "the-key", "t", "u", &record), c.result);
        EXPECT_EQ(record.code, c.record.code);
        EXPECT_EQ(record.id, c.record.id);
        EXPECT_STREQ(record.audio_id, c.record.audio_id);
        EXPECT_EQ(record.set, c.record.set);
        const auto requests = server_->Requests(0);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, 1);
        // Stays 1 for the audio selector too, unlike the check by hash below.
        EXPECT_EQ(requests[0].server_kind, 1);
        EXPECT_EQ(requests[0].payload, Text("the-key"));
        const std::string log = apitest::LogSince(mark);
        EXPECT_NE(log.find("[CheckByKey] start - key=the-key"), std::string::npos);
        EXPECT_NE(log.find("[CheckByKey] return code = " + std::to_string(c.code)), std::string::npos);
        if (c.result < 0) {
            EXPECT_NE(log.find("ERROR - [CheckByKey] error msg = bad key"), std::string::npos);
        }
        OstrelAPIDelete(api_);
        api_ = nullptr;
    }
}

TEST_F(Requests, UnknownKeyIsRegisteredOnTheSameConnection) {
    for (int32_t registered : {0, 3, -9}) {
        SCOPED_TRACE(registered);
        // Code 100 says the key is unknown. The library then sends a registration by itself,
        // without a further call, so the script expects two requests on one connection.
        auto& server = Serve(Script().ReadRequest().Respond(100).ReadRequest().Respond(registered));
        OstrelResult record{};
        // The registration decides the result: a negative code such as -9 is passed on, while 0
        // and 3 both become 0.
        EXPECT_EQ(OstrelAPICheckByKey(api_, "kk", "title", nullptr, &record), registered < 0 ? registered : 0);
        const auto requests = server.Requests(0);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].command, 4);
        EXPECT_EQ(requests[1].payload, Text("kk") + Text("title") + Le32(0));
        OstrelAPIDelete(api_);
        api_ = nullptr;
    }
}

TEST_F(Requests, CheckByHashRequestAndAnswers) {
    const std::string path = apitest::WriteFile("fifteen.bin", 15 * 1024 * 1024);
    std::string content;
    {
        FILE* f = fopen(path.c_str(), "rb");
        content.resize(15 * 1024 * 1024);
        ASSERT_EQ(fread(&content[0], 1, content.size(), f), content.size());
        fclose(f);
    }
    const std::string hash1 = apitest::Base64Md5(content.substr(0, 10485760));
    // At 15 MiB the two windows overlap: hash1 covers bytes 0 to 10 MiB and hash2 covers 5 MiB to
    // the end.
    const std::string hash2 = apitest::Base64Md5(content.substr(content.size() - 10485760));
    struct Case {
        int32_t selector;
        int32_t code;
        std::string message;
        int32_t result;
        int32_t record_code;
    };
    const Case cases[] = {
        {1, 210, "5\t6", 1, 1},   {1, 220, "", 1, 3},      {1, 201, "", 1, 3},
        {2, 10210, "a\t1", 1, 2}, {2, 10220, "", 1, 4},    {2, 10201, "", 1, 4},
        {1, 300, "1\t1", 0, 0},   {2, -4, "oops", -4, 99}, {2, -4, "", 0, 99},
    };
    // As in the check by key, each side has its own codes: 210 and 10210 are matches, while 201,
    // 220, 10201 and 10220 are passes. The unlisted 300 with a message resets the record's code to
    // 0, whereas an error leaves the marker 99 in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Serve(Script().ReadRequest().Respond(c.code, c.message), c.selector);
        OstrelResult record{99, 0, "", 0};
        EXPECT_EQ(OstrelAPICheckByHash(api_, "key", path.c_str(), &record), c.result);
        EXPECT_EQ(record.code, c.record_code);
        const auto requests = server_->Requests(0);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, 2);
        // Here the request does name the audio server when the selector is 2.
        EXPECT_EQ(requests[0].server_kind, c.selector == 2 ? 2 : 1);
        // The fixed part is 4 bytes of key length, two hashes of 24 characters and 8 bytes of file
        // size, 60 in all; "key" adds 3.
        EXPECT_EQ(requests[0].length, 60 + 3);
        std::string size_le(8, '\0');
        // The file size goes out as eight bytes, lowest first: 15728640 is 0xF00000, so the third
        // byte is F0 and the others are zero.
        for (int i = 0; i < 8; ++i) size_le[i] = static_cast<char>(15728640ull >> (8 * i));
        EXPECT_EQ(requests[0].payload, Text("key") + hash1 + hash2 + size_le);
        OstrelAPIDelete(api_);
        api_ = nullptr;
    }
}

TEST_F(Requests, CheckByHashOfFilesItCannotHash) {
    const std::string empty = apitest::WriteFile("empty.bin", 0);
    auto& server = Serve(Script().Stall());
    OstrelResult record{};
    EXPECT_EQ(OstrelAPICheckByHash(api_, "k", "/no/such/file", &record), OSTREL_CANNOT_READ);
    EXPECT_EQ(OstrelAPICheckByHash(api_, "k", empty.c_str(), &record), OSTREL_EMPTY_FILE);
    EXPECT_EQ(OstrelAPICheckByHash(api_, "k", apitest::BaseDir().c_str(), &record), OSTREL_CANNOT_READ);  // a folder
    EXPECT_EQ(OstrelAPICheckByHash(api_, "k", nullptr, &record), OSTREL_CANNOT_READ);
    usleep(50000);
    EXPECT_EQ(server.Received(0).size(), 35u);  // only the handshake: nothing was sent
}

TEST_F(Requests, Logging) {
    struct Case {
        int32_t code;
        std::string message;
        int32_t result;
    };
    // An answer counts as a failure only when its code is negative and a message comes with it: -3
    // alone gives 0, -3 with "denied" gives -3. A positive code gives 0 even with a message.
    const Case cases[] = {{0, "", 0}, {-3, "", 0}, {-3, "denied", -3}, {5, "fine", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Serve(Script().ReadRequest().Respond(c.code, c.message), 2);
        EXPECT_EQ(api::Logging(api_, nullptr), c.result);
        const auto requests = server_->Requests(0);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, 7);
        EXPECT_EQ(requests[0].server_kind, 1);
        // The null text is sent as a bare zero length.
        EXPECT_EQ(requests[0].payload, Le32(0));
        OstrelAPIDelete(api_);
        api_ = nullptr;
    }
}

TEST_F(Requests, MisbehavingServers) {
    struct Case {
        const char* what;
        Script script;
        int32_t result;
        bool open_after;
    };
    const Case cases[] = {
        {"closes instead of answering", Script().ReadRequest().Close(), OSTREL_RECEIVE_FAILED, false},
        {"closes mid-header", Script().ReadRequest().Send(std::string("\x6e\0\0\0\0", 5)).Close(),
         OSTREL_RECEIVE_FAILED, false},
        {"closes mid-message", Script().ReadRequest().Send(ScriptedServer::ResponseHeader(110, 10) + "12").Close(),
         OSTREL_RECEIVE_FAILED, false},
        {"announces 2 GiB and stops",
         Script().ReadRequest().Send(ScriptedServer::ResponseHeader(110, 0x7FFFFFFF) + "1\t2").Close(),
         OSTREL_RECEIVE_FAILED, false},
        {"negative length", Script().ReadRequest().Send(ScriptedServer::ResponseHeader(110, -20)),
         OSTREL_RECEIVE_FAILED, false},
        {"stalls", Script().ReadRequest().Stall(), OSTREL_RECEIVE_FAILED, false},
        {"garbage", Script().ReadRequest().Send(ScriptedServer::ResponseHeader(31337, 5) + "\x01\x02\x03\t\xff"), 0,
         true},
        {"answer byte by byte", Script().ReadRequest().Respond(110, "12\t3", 1, 2), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Serve(c.script);
        OstrelResult record{};
        EXPECT_EQ(OstrelAPICheckByKey(api_, "k", nullptr, nullptr, &record), c.result);
        EXPECT_EQ(api::IsOpen(api_->m_sock), c.open_after);
        OstrelAPIDelete(api_);
        api_ = nullptr;
    }
}

TEST_F(Requests, OversizedAnswerKeepsTheConnectionInStep) {
    // The message is 30004 bytes long, but its two fields stand at the very start. The trailing
    // blanks must not disturb the set number 3.
    const std::string huge = "12\t3" + std::string(30000, ' ');
    Serve(Script().ReadRequest().Respond(110, huge, 8192, 1).ReadRequest().Respond(110, "7\t8"));
    OstrelResult record{};
    EXPECT_EQ(OstrelAPICheckByKey(api_, "k", nullptr, nullptr, &record), 1);
    EXPECT_EQ(record.id, 12);
    EXPECT_EQ(record.set, 3);
    // This works only if the first call took the whole long message off the stream; any rest would
    // be read as the header of this answer.
    EXPECT_EQ(OstrelAPICheckByKey(api_, "k", nullptr, nullptr, &record), 1);
    EXPECT_EQ(record.id, 7);
    EXPECT_EQ(record.set, 8);
}

TEST_F(Requests, StopLeavesTheConnectionOpen) {
    Serve(Script().ReadRequest().Stall());
    api_->stop.store(1);
    OstrelResult record{};
    EXPECT_EQ(OstrelAPICheckByKey(api_, "k", nullptr, nullptr, &record), OSTREL_STOPPED);
    EXPECT_TRUE(api::IsOpen(api_->m_sock));
}

TEST_F(Requests, SendFailureClosesTheConnection) {
    Serve(Script().Close());
    ASSERT_TRUE(server_->WaitFinished(0));
    OstrelResult record{};
    int32_t rc = 0;
    const std::string big(1 << 20, 'k');
    for (int i = 0; i < 20 && rc != OSTREL_SEND_FAILED; ++i)
        rc = OstrelAPICheckByKey(api_, big.c_str(), nullptr, nullptr, &record);
    EXPECT_EQ(rc, OSTREL_SEND_FAILED);
    EXPECT_FALSE(api::IsOpen(api_->m_sock));
    EXPECT_EQ(OstrelAPIRegisterKey(api_, "k", nullptr, nullptr), OSTREL_SEND_FAILED);  // closed stays closed
}

TEST(RequestHandles, NullAndDeadHandlesAndRecords) {
    apitest::InitOnce();
    OstrelAPI* dead = OstrelAPINew();
    ASSERT_EQ(OstrelAPIDelete(dead), 0);
    OstrelResult record{};
    for (OstrelAPI* api : {static_cast<OstrelAPI*>(nullptr), dead}) {
        const int32_t expected = api == nullptr ? OSTREL_NULL_HANDLE : OSTREL_DEAD_HANDLE;
        EXPECT_EQ(OstrelAPIRegisterKey(api, "k", nullptr, nullptr), expected);
        EXPECT_EQ(OstrelAPICheckByKey(api, "k", nullptr, nullptr, &record), expected);
        EXPECT_EQ(OstrelAPICheckByHash(api, "k", "/x", &record), expected);
    }
    OstrelAPI* api = OstrelAPINew();
    EXPECT_EQ(OstrelAPICheckByKey(api, "k", nullptr, nullptr, nullptr), OSTREL_MISSING_ARGUMENT);
    EXPECT_EQ(OstrelAPICheckByHash(api, "k", "/x", nullptr), OSTREL_MISSING_ARGUMENT);
    // Not connected: the send fails.
    EXPECT_EQ(OstrelAPICheckByKey(api, "k", nullptr, nullptr, &record), OSTREL_SEND_FAILED);
    OstrelAPIDelete(api);
}
