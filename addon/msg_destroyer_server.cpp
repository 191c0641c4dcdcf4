#include "addon/msg_destroyer_server.h"

#include <cstring>

#include "platform/debug_output.h"
#include "platform/wait.h"

namespace MsgDestroyer {

Server::Server(CServerInterface* notify, const std::string& socket_path, const std::string& stop_notice)
    : notify_(notify), socket_path_(socket_path), stop_notice_(stop_notice) {}

Server::~Server() { StopServer(); }

bool Server::StartServer() {
    running_ = 1;
    auto body = [this] {
        DoWorkThread();
        return 1u;  // whatever the loop's result
    };
    thread_ = platform::Thread::CreateSuspended(body, platform::kThreadPriorityNormal);
    if (thread_ == nullptr) return false;
    thread_->Resume();
    return true;
}

int Server::DoWorkThread() {
    std::unique_ptr<platform::LocalListener> listener;
    if (platform::LocalListener::Listen(socket_path_, &listener) != platform::LocalListener::kListening) {
        platform::DebugOutput("[Error] MsgDestroyer::Server::DoWorkThread Failed !!!\n");
        return 0;
    }
    platform::LocalListener* offered = listener.get();
    {
        platform::MutexLock hold(&lock_);
        listener_ = std::move(listener);
        if (stopping_) offered->Interrupt();
    }
    while (running_ != 0) {
        std::unique_ptr<platform::LocalSocket> client = offered->Accept();
        if (client == nullptr) {
            running_ = 0;  // the stop, or a listener that failed
        } else {
            running_ = ReadMessage(client.get()) ? 0 : 1;
        }
    }
    // No endpoint stays behind without a server to answer it.
    platform::MutexLock hold(&lock_);
    listener_.reset();
    return 1;
}

bool Server::ReadMessage(platform::LocalSocket* client) {
    std::memset(buffer_, 0, sizeof buffer_);
    if (client == nullptr) return false;
    ssize_t n = client->Receive(buffer_, kMessageBytes);
    if (n <= 0) return false;
    // The notice may be followed by a zero byte and anything after it; the extra byte of the buffer
    // keeps the text terminated even for a full message.
    if (std::strcmp(stop_notice_.c_str(), buffer_) != 0) return false;
    if (notify_ != nullptr) notify_->OnDestroy();
    return true;
}

void Server::StopServer() {
    {
        platform::MutexLock hold(&lock_);
        stopping_ = true;
        if (listener_ != nullptr) listener_->Interrupt();
    }
    running_ = 0;
    if (thread_ != nullptr) {
        // A thread cannot be terminated here; but every wait of this one ends on the interrupt, so
        // it ends well within kStopWaitMs. Should it not, it is still never left running over this
        // object.
        if (thread_->IsStarted() && platform::WaitFor(*thread_->EndedEvent(), kStopWaitMs) != 0) {
            platform::WaitFor(*thread_->EndedEvent(), platform::kWaitInfinite);
        }
        thread_.reset();
    }
    notify_.reset();
    platform::MutexLock hold(&lock_);
    listener_.reset();
}

}  // namespace MsgDestroyer
