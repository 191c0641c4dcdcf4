/*
 * Pins down the bytes in which a job request and its reply travel. A request is encoded, decoded
 * and compared field by field; then sound encodings are damaged, or built from bad fields, and the
 * decoder has to refuse them. Some damage is done at fixed offsets, so a change of layout means
 * changing those cases too.
 */
#include "platform/job_server_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/coding.h"

namespace {

using platform::job_wire::DecodeRequest;
using platform::job_wire::EncodeRequest;
using platform::job_wire::Request;

TEST(JobServerWire, ARequestRoundTrips) {
    Request sent;
    sent.nice = -3;
    sent.args = {"Taskbay", "GetDuration", ""};
    sent.env = {"A=1", "EMPTY="};
    const std::vector<uint8_t> bytes = EncodeRequest(sent);
    Request got;
    ASSERT_TRUE(DecodeRequest(bytes.data(), bytes.size(), &got));
    EXPECT_EQ(got.nice, -3);
    EXPECT_EQ(got.args, sent.args);
    EXPECT_EQ(got.env, sent.env);
}

// The server takes these bytes from whoever holds the other end: every malformed request is
// refused, none reads past its bytes.
TEST(JobServerWire, MalformedRequestsAreRefused) {
    Request base;
    base.args = {"Taskbay", "x"};
    base.env = {"A=1"};
    const std::vector<uint8_t> good = EncodeRequest(base);
    // Edits a copy, so each damaged case differs from the good bytes in one way.
    auto with = [&](auto edit) {
        std::vector<uint8_t> b = good;
        edit(&b);
        return b;
    };
    Request no_args = base;
    no_args.args.clear();
    Request nul_arg = base;
    // The explicit length 3 keeps the NUL and the "b"; built from the bare literal the string
    // would end after "a".
    nul_arg.args[1] = std::string("a\0b", 3);
    Request nul_env = base;
    nul_env.env[0] = std::string("A=\0", 3);
    // Offsets 8 and 12 hold the argument count and the first argument's length. The values put
    // there claim far more than the buffer has, so a decoder that relied on them would run off its
    // end.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"wrong magic", with([](std::vector<uint8_t>* b) { (*b)[0] ^= 1; })},
        {"cut short", with([](std::vector<uint8_t>* b) { b->pop_back(); })},
        {"trailing byte", with([](std::vector<uint8_t>* b) { b->push_back(0); })},
        {"argument count past the end",
         with([](std::vector<uint8_t>* b) { platform::EncodeFixed32(&(*b)[8], 1u << 30); })},
        {"argument length past the end",
         with([](std::vector<uint8_t>* b) { platform::EncodeFixed32(&(*b)[12], 0xffffffffu); })},
        {"no arguments", EncodeRequest(no_args)},
        {"NUL in an argument", EncodeRequest(nul_arg)},
        {"NUL in the environment", EncodeRequest(nul_env)},
    };
    for (const auto& c : cases) {
        Request got;
        EXPECT_FALSE(DecodeRequest(c.bytes.data(), c.bytes.size(), &got)) << c.what;
    }
}

TEST(JobServerWire, TheReplyRoundTrips) {
    // Starts at 1 so that the 0 expected below can only come from DecodeReply.
    uint32_t result = 1;
    pid_t pid = 0;
    platform::job_wire::DecodeReply(platform::job_wire::EncodeReply(0, 4242), &result, &pid);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(pid, 4242);
    ASSERT_EQ(platform::job_wire::EncodeReply(0, 1).size(), platform::job_wire::kReplyBytes);
}

}  // namespace
