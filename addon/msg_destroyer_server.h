// The stop-notice server: one thread that offers the local socket "ToviFiltering_Pipe", reads one
// message per client and calls its interface when the message is the stop notice.
#ifndef OSTREL_ADDON_MSG_DESTROYER_SERVER_H
#define OSTREL_ADDON_MSG_DESTROYER_SERVER_H

#include <atomic>
#include <memory>
#include <string>

#include "addon/server_interface.h"
#include "platform/local_socket.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace MsgDestroyer {

constexpr char kPipeName[] = "ToviFiltering_Pipe";
constexpr size_t kMessageBytes = 4096;
// How long StopServer waits for the thread before it reports it.
constexpr int kStopWaitMs = 3000;

class Server {
public:
    // Takes ownership of `notify` (may be null). `socket_path` is the endpoint, normally
    // "<runtime folder>/ToviFiltering_Pipe".
    Server(CServerInterface* notify, const std::string& socket_path, const std::string& stop_notice);
    // Stops the thread if StopServer was not called.
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool StartServer();
    void StopServer() EXCLUDES(lock_);

private:
    int DoWorkThread() EXCLUDES(lock_);
    bool ReadMessage(platform::LocalSocket* client);

    std::unique_ptr<CServerInterface> notify_;
    const std::string socket_path_;
    const std::string stop_notice_;
    std::unique_ptr<platform::Thread> thread_;
    std::atomic<int> running_{0};
    // Guards listener_ against StopServer interrupting it while the thread makes or drops it.
    platform::Mutex lock_;
    bool stopping_ GUARDED_BY(lock_) = false;
    std::unique_ptr<platform::LocalListener> listener_ GUARDED_BY(lock_);
    char buffer_[kMessageBytes + 1];
};

}  // namespace MsgDestroyer

#endif
