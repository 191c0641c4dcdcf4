/*
 * Keeps a lock alive by sharing ownership of its handle, which Close or the destructor drops.
 */
#include "Common_Src/EventChecker/MutexHandler.h"

#include <utility>

CMutexHandler::CMutexHandler() = default;

CMutexHandler::~CMutexHandler() { Close(); }

void CMutexHandler::Hold(const std::string& name, std::shared_ptr<void> handle) {
    Close();
    name_ = name;
    handle_ = std::move(handle);
}

void CMutexHandler::Close() { handle_.reset(); }
