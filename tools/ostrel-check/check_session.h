// One connection to a site's servers and the checks made through it, in this process: the
// library serialises checks inside a process, so each worker of -j holds a session of its own.
#ifndef OSTREL_TOOLS_CHECK_CHECK_SESSION_H
#define OSTREL_TOOLS_CHECK_CHECK_SESSION_H

#include <string>

#include "ostrelapi.h"
#include "tools/ostrel-check/check_messages.h"
#include "tools/ostrel-check/check_output.h"
#include "tools/ostrel-check/interrupts.h"

namespace check {

// A result that means the link to a server is down (OSTREL_LINK_LOST: the check never reached a
// verdict).
bool LinkLost(int32_t result);
// A connect result worth another try after a pause: the link's failures and an unreachable server.
bool WorthAnotherConnect(int32_t result);

class Session {
public:
    Session(const CheckSettings& settings, Interrupts* interrupts);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets up the library and connects, trying again as Connect() does. False with the one line to
    // print (a set-up error).
    bool Open(std::string* error);
    // Checks one file. A check that lost the link is tried once more after the link is restored
    // (1 s back-off doubling, for at most retry_for seconds); a file still not checked keeps its
    // negative result, with one line on standard error. A regular file over max_filesize is not
    // sent to the library: it gets TooLarge.
    FileOutcome Check(const std::string& path);

private:
    int32_t RunCheck(const std::string& path, FileOutcome* out);
    // 0, or the last connect's failure once retry_for has passed (or at once when retrying cannot help).
    int32_t Connect();
    bool Restore(const std::string& path);
    void Drop();

    CheckSettings settings_;
    Interrupts* interrupts_;
    OstrelAPI* api_ = nullptr;
    bool link_down_ = false;
    bool hinted_ = false;
};

}  // namespace check

#endif
