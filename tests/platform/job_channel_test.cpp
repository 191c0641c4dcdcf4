/*
 * Exercises the reading end of a job result channel and the function that writes to it. Most
 * messages are built by hand as a serial, a byte count and NUL-terminated text, written to the
 * channel's own descriptor and read back through Wait or Drain in the same process. A channel is
 * opened with the serial it should accept before anything is written to it.
 */
#include "platform/job_channel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "platform/coding.h"
#include "platform/limits.h"

namespace {

using Status = platform::JobChannel::Status;

std::string Header(uint32_t serial, uint32_t count) {
    std::string h;
    platform::PutFixed32(&h, serial);
    platform::PutFixed32(&h, count);
    return h;
}

std::string Message(uint32_t serial, const std::string& text) {
    // The count covers the final NUL: "05000000" gives 8 + 1 = 9, and an empty text gives 1, which
    // keeps it apart from the refused count 0.
    return Header(serial, static_cast<uint32_t>(text.size() + 1)) + text + std::string(1, '\0');
}

void Put(const platform::JobChannel& c, const std::string& bytes) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(write(c.write_fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(JobChannel, AcceptsTheExpectedSerialAndSkipsStaleOnes) {
    platform::JobChannel c;
    ASSERT_TRUE(c.Open(42));
    EXPECT_EQ(c.Wait(0), Status::kPending);
    Put(c, Message(41, "0a000000"));
    EXPECT_EQ(c.Wait(50), Status::kPending);
    const std::string m = Message(42, "05000000");
    // Five bytes are the whole serial and one byte of the count, so the cut falls inside the
    // 8-byte header.
    Put(c, m.substr(0, 5));  // a message may arrive in pieces
    EXPECT_EQ(c.Wait(50), Status::kPending);
    Put(c, m.substr(5));
    EXPECT_EQ(c.Wait(50), Status::kAccepted);
    EXPECT_EQ(c.text(), "05000000");
}

TEST(JobChannel, EmptyTextIsAMessage) {
    platform::JobChannel c;
    ASSERT_TRUE(c.Open(1));
    Put(c, Message(1, ""));
    EXPECT_EQ(c.Wait(50), Status::kAccepted);
    EXPECT_EQ(c.text(), "");
}

TEST(JobChannel, MalformedAndShortMessagesAreNoResult) {
    struct Case {
        std::string bytes;
        Status status;
    };
    const Case cases[] = {
        {Header(7, limits::kMaxJobResultBytes + 1), Status::kMalformed},
        {Header(7, 0), Status::kMalformed},
        {Header(7, 3) + "abc", Status::kMalformed},  // no final NUL
        {Header(7, 9) + "0100", Status::kClosed},    // cut short, then the writer went
        {"\x07\x00", Status::kClosed},
        {"", Status::kClosed},
    };
    for (const Case& k : cases) {
        platform::JobChannel c;
        ASSERT_TRUE(c.Open(7));
        Put(c, k.bytes);
        // Without the close a message cut short would look like one still on its way.
        c.CloseWriteEnd();
        Status s = c.Wait(50);
        if (s == Status::kPending) s = c.Drain();
        EXPECT_EQ(s, k.status) << k.bytes.size();
        EXPECT_EQ(c.text(), "");
    }
}

TEST(JobChannel, DrainTakesWhatIsLeft) {
    platform::JobChannel c;
    ASSERT_TRUE(c.Open(3));
    Put(c, Message(3, "ff"));
    EXPECT_EQ(c.Drain(), Status::kAccepted);
    EXPECT_EQ(c.text(), "ff");
    platform::JobChannel quiet;
    ASSERT_TRUE(quiet.Open(3));
    // Nothing was written and the test has not closed the write end, yet Drain must come back
    // instead of waiting for a writer.
    EXPECT_EQ(quiet.Drain(), Status::kClosed);
}

TEST(JobChannel, SendWritesTheLayout) {
    platform::JobChannel c;
    ASSERT_TRUE(c.Open(0xfffffffeu));
    // Larger than a pipe holds at once: the writer blocks until the reader takes it in pieces.
    bool sent = false;
    std::thread writer([&] { sent = platform::SendJobResult(c.write_fd(), 0xfffffffeu, std::string(200000, 'a')); });
    Status s = Status::kPending;
    for (int i = 0; i < 200 && s == Status::kPending; ++i) s = c.Wait(20);
    // The join has to precede the look at sent, which the thread sets without a lock.
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(s, Status::kAccepted);
    EXPECT_EQ(c.text(), std::string(200000, 'a'));
}

TEST(JobChannel, SendToAClosedReaderFailsWithoutSignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With no reader left a plain write raises SIGPIPE, which by default ends the process, so the
    // test would not get as far as its expectation.
    close(fds[0]);
    EXPECT_FALSE(platform::SendJobResult(fds[1], 1, "00"));
    close(fds[1]);
}

}  // namespace
