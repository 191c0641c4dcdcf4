/*
 * Plays both ends of a local message socket, mostly in one process, using socket files in a fresh
 * directory under /tmp. Listen creates the file, Connect queues a client in the backlog, Accept
 * hands over the server's end and Receive yields one message per call. Connect and Send can finish
 * before Accept is called, so one thread can act for both sides. Forked children stand in for a
 * run that died and for another user. Listeners are released before rmdir, which removes only an
 * empty directory.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// mkdtemp replaces the X characters in place, so the name must be a writable array. The directory
// it makes is open to its owner only.
std::string TempDir() {
    char name[] = "/tmp/ostrel-sock-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    return name;
}

using platform::LocalListener;
using platform::LocalSocket;

TEST(LocalSocketTest, OneMessagePerSendAndTheSocketIsPrivate) {
    std::string dir = TempDir();
    std::string path = dir + "/ToviFiltering_Pipe";
    std::unique_ptr<LocalListener> listener;
    ASSERT_EQ(LocalListener::Listen(path, &listener), LocalListener::kListening);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto client = LocalSocket::Connect(path);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send("first", 5));
    ASSERT_TRUE(client->Send("second message", 14));
    auto server = listener->Accept();
    ASSERT_NE(server, nullptr);
    // Eight bytes are too few for the second message of 14, so its last 6 are dropped.
    char buffer[8];
    EXPECT_EQ(server->Receive(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    // A longer message is cut to the buffer; its tail does not come as the next message.
    EXPECT_EQ(server->Receive(buffer, sizeof buffer), 8);
    client.reset();
    // With the client gone, 0 means the end of the connection. Had the cut tail been kept, this
    // call would return 6.
    EXPECT_EQ(server->Receive(buffer, sizeof buffer), 0);
    server.reset();
    listener.reset();
    EXPECT_NE(lstat(path.c_str(), &st), 0);  // the listener removed its socket file
    rmdir(dir.c_str());
}

TEST(LocalSocketTest, StaleSocketIsReplacedLiveListenerOtherFilesAndLongPathsAreTaken) {
    std::string dir = TempDir();
    std::string path = dir + "/ToviFiltering_Pipe";
    std::unique_ptr<LocalListener> first, second;
    ASSERT_EQ(LocalListener::Listen(path, &first), LocalListener::kListening);
    EXPECT_EQ(LocalListener::Listen(path, &second), LocalListener::kTaken);
    EXPECT_NE(LocalSocket::Connect(path), nullptr);  // the first one still serves

    // A run that died leaves its socket file behind without a listener.
    pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<LocalListener> doomed;
        // _exit runs no destructors, so doomed never removes its socket file, while the kernel
        // closes the listening descriptor. An ordinary return would clean up and leave nothing
        // stale to test.
        _exit(LocalListener::Listen(dir + "/stale", &doomed) == LocalListener::kListening ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit status 0 proves that the child was listening; otherwise the next Listen could succeed
    // merely because the path was unused.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(LocalListener::Listen(dir + "/stale", &second), LocalListener::kListening);
    EXPECT_NE(LocalSocket::Connect(dir + "/stale"), nullptr);
    second.reset();

    // A regular file has no listener either, but it must not be mistaken for a stale socket and
    // replaced.
    int fd = open((dir + "/plain").c_str(), O_CREAT | O_WRONLY, 0600);
    close(fd);
    EXPECT_EQ(LocalListener::Listen(dir + "/plain", &second), LocalListener::kTaken);
    EXPECT_EQ(access((dir + "/plain").c_str(), F_OK), 0);  // never removed
    unlink((dir + "/plain").c_str());

    // On Linux sun_path holds 108 bytes, so this name cannot fit. It has to be refused, as a
    // shortened path would name a different file.
    EXPECT_EQ(LocalListener::Listen(dir + "/" + std::string(120, 'x'), &second), LocalListener::kTaken);
    first.reset();
    rmdir(dir.c_str());
}

TEST(LocalSocketTest, InterruptWakesAcceptAndReceiveFromAnotherThread) {
    std::string dir = TempDir();
    std::string path = dir + "/ToviFiltering_Pipe";
    std::unique_ptr<LocalListener> listener;
    ASSERT_EQ(LocalListener::Listen(path, &listener), LocalListener::kListening);
    auto client = LocalSocket::Connect(path);
    auto server = listener->Accept();
    ASSERT_NE(server, nullptr);
    // The pause makes it likely that Receive is already blocked when the interrupt comes. The
    // listener's Interrupt also reaches the connection it accepted.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listener->Interrupt();
    });
    char buffer[4];
    EXPECT_EQ(server->Receive(buffer, sizeof buffer), -1);  // a client that never writes
    waker.join();
    // The interrupt stays in effect: an Accept that starts after it returns null instead of
    // waiting for a client.
    EXPECT_EQ(listener->Accept(), nullptr);
    server.reset();
    client.reset();
    listener.reset();
    rmdir(dir.c_str());
}

TEST(LocalSocketTest, ClientOfAnotherUserIsDisconnectedUnread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    std::string dir = TempDir();
    // mkdtemp's permissions would keep the other user from reaching anything inside the directory.
    chmod(dir.c_str(), 0777);
    std::string path = dir + "/ToviFiltering_Pipe";
    std::unique_ptr<LocalListener> listener;
    ASSERT_EQ(LocalListener::Listen(path, &listener), LocalListener::kListening);
    chmod(path.c_str(), 0777);  // let the stranger reach it, so that only the credential check stops it
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    // The child's exit status tells which step failed: 2 for the change of user, 3 for connecting
    // or sending, 5 for the pipe, 4 if it received data.
    if (child == 0) {
        close(ready[0]);
        if (setuid(65534) != 0) _exit(2);
        auto stranger = LocalSocket::Connect(path);
        if (stranger == nullptr || !stranger->Send("stranger", 8)) _exit(3);
        if (write(ready[1], "r", 1) != 1) _exit(5);
        char b[1];
        // The listener closes the stranger's connection without reading.
        _exit(stranger->Receive(b, 1) <= 0 ? 0 : 4);  // reset or closed
    }
    // With the parent's copy closed, a child that exits early makes the read below return 0
    // instead of blocking for ever.
    close(ready[1]);
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);  // the stranger waits in the backlog, ahead of us
    close(ready[0]);
    auto mine = LocalSocket::Connect(path);
    ASSERT_NE(mine, nullptr);
    ASSERT_TRUE(mine->Send("mine", 4));
    // A single Accept has to drop the stranger, who is first in the queue, and go on to our own
    // client.
    auto server = listener->Accept();
    ASSERT_NE(server, nullptr);
    // The zeroed buffer leaves a NUL after the 4 bytes received, which the string comparison
    // needs.
    char buffer[16] = {};
    EXPECT_EQ(server->Receive(buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "mine");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    server.reset();
    listener.reset();
    rmdir(dir.c_str());
}

// A live listener that accepts nobody: once its backlog is full a blocking connect would wait
// for it for ever, so the probe of Listen must not.
TEST(LocalSocketTest, ListenerWithAFullBacklogIsTakenWithoutWaiting) {
    std::string dir = TempDir();
    std::string path = dir + "/ToviFiltering_Pipe";
    std::unique_ptr<LocalListener> stuck;
    ASSERT_EQ(LocalListener::Listen(path, &stuck), LocalListener::kListening);
    std::vector<int> pending;
    for (int i = 0; i < 256; ++i) {
        // A non-blocking connect fails at once on a full backlog, which is how the loop finds the
        // limit. The socket type has to match the listener's, or connect would fail for another
        // reason.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;  // the backlog is full
        }
        pending.push_back(fd);
    }
    // Fewer than 256 connections means that the loop ended on a refused connect and not by running
    // out of attempts.
    ASSERT_LT(pending.size(), 256u);
    std::unique_ptr<LocalListener> second;
    // A full backlog counts as a sign of a live listener, so its socket file is not replaced as a
    // stale one would be.
    EXPECT_EQ(LocalListener::Listen(path, &second), LocalListener::kTaken);
    for (int fd : pending) close(fd);
    stuck.reset();
    rmdir(dir.c_str());
}

}  // namespace
