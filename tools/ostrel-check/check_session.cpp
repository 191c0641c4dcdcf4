/*
 * Keeps one library handle connected to a site's servers and runs single-file checks through it,
 * renewing the handle when the link drops. Open() sets the library up and connects; Check() then
 * passes a file to RunCheck(), and after a lost link has Restore() reconnect before a second try.
 * link_down_ outlives a call, so a file that follows a lost link begins with the reconnect. The
 * stop action given to Interrupts refers to the current handle, so connecting sets it and Drop()
 * clears it.
 */
#include "tools/ostrel-check/check_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/limits.h"
#include "tools/ostrel-check/check_inputs.h"

namespace check {

namespace {

std::string Title(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool LinkLost(int32_t result) { return OSTREL_LINK_LOST(result); }

bool WorthAnotherConnect(int32_t result) { return LinkLost(result) || result == OSTREL_UNREACHABLE; }

Session::Session(const CheckSettings& settings, Interrupts* interrupts)
    : settings_(settings), interrupts_(interrupts) {}

Session::~Session() { Drop(); }

void Session::Drop() {
    // Cleared first: SetAction() waits for an action already running, so the watcher thread cannot
    // use the handle once it is being deleted.
    if (interrupts_) interrupts_->SetAction(nullptr);
    if (!api_) return;
    OstrelAPIDisconnect(api_);
    OstrelAPIDelete(api_);
    api_ = nullptr;
}

bool Session::Open(std::string* error) {
    OstrelAPISetEnv(settings_.work_dir.c_str(), settings_.feature_timeout);
    int32_t rc = OstrelAPIInit(WithQuietConsole(settings_.site).c_str());
    if (rc != 0) {
        *error = "site configuration refused (" + std::to_string(rc) + ")";
        return false;
    }
    if (!NamesAServer(settings_.site)) {
        *error = "the site configuration names no server (apitype 1, 2 or 3)";
        return false;
    }
    int32_t rc2 = Connect();
    if (rc2 != 0) {
        *error = "cannot connect to the servers: " + std::to_string(rc2) + " (" + ReturnCodeMeaning(rc2) + ")";
        return false;
    }
    return true;
}

// A fresh handle each time: a half-closed pair cannot be reopened through the old one, and a
// connect through a fresh handle answers 0 only once every link it needs is up. A busy or
// unreachable server is tried again (1 s back-off doubling) for up to retry_for seconds.
int32_t Session::Connect() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.retry_for);
    int step = limits::kCheckerRetryFirstMs;
    int32_t rc = OSTREL_NULL_HANDLE;
    while (!Interrupts::Signal()) {
        Drop();
        api_ = OstrelAPINew();
        rc = api_ ? OstrelAPIConnect(api_) : OSTREL_NULL_HANDLE;
        if (rc == 0 || rc == OSTREL_ALREADY_CONNECTED) {
            OstrelAPI* api = api_;
            // Captures the handle by value, so the watcher thread does not read api_ while this
            // thread changes it.
            if (interrupts_) interrupts_->SetAction([api] { OstrelAPIStopUploadCheck(api); });
            return 0;
        }
        if (!WorthAnotherConnect(rc)) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // The last pause is cut to the time left, so a final try falls at the deadline: with steps
        // of 1 s doubling to 8 s and 30 s to spend, the pauses are 1, 2, 4, 8, 8 and 7 s when the
        // connects themselves take no time. With retry_for 0 there is a single try.
        Interrupts::Sleep(int(std::min<long long>(step, left.count())));
        step = std::min(step * 2, limits::kCheckerRetryMaxStepMs);
    }
    Drop();
    return rc == 0 ? OSTREL_NULL_HANDLE : rc;
}

int32_t Session::RunCheck(const std::string& path, FileOutcome* out) {
    OstrelReport* report = NewReport();
    const std::string title = Title(path);
    // A null pointer tells a key that was not given from one given as an empty text.
    const char* key = settings_.has_key ? settings_.key.c_str() : nullptr;
    const char* url = settings_.has_url ? settings_.url.c_str() : nullptr;
    int32_t result = !report              ? OSTREL_MISSING_ARGUMENT
                     : settings_.download ? OstrelAPIDownloadCheck(api_, key, path.c_str(), title.c_str(), url, report)
                                          : OstrelAPIUploadCheck(api_, key, path.c_str(), title.c_str(), url, report,
                                                                 settings_.archives);
    if (report) {
        *out = FromReport(path, result, *report);
        DeleteReport(report);
    } else {
        out->path = path;
        out->result = result;
    }
    return result;
}

bool Session::Restore(const std::string& path) {
    const int32_t rc = Connect();
    if (rc == 0) {
        link_down_ = false;
        return true;
    }
    if (!Interrupts::Signal())
        std::fprintf(stderr,
                     "ostrel-check: %s: not checked: the servers could not be reached again within %d s (%d, %s)\n",
                     path.c_str(), settings_.retry_for, rc, ReturnCodeMeaning(rc));
    return false;
}

FileOutcome Session::Check(const std::string& path) {
    if (settings_.max_filesize > 0) {
        struct stat st;
        // stat() follows links, so a link counts with its target's size; a file of exactly
        // max_filesize is still checked, and a failed stat() leaves the path to the library.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > settings_.max_filesize)
            return TooLarge(path, uint64_t(st.st_size));
    }
    FileOutcome out;
    out.path = path;
    // The answer when the link was already down and cannot be restored, since no check has then
    // filled in a result.
    out.result = OSTREL_NOT_CONNECTED;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (link_down_ && !Restore(path)) return out;
        if (!api_) return out;
        const int32_t result = RunCheck(path, &out);
        if (!LinkLost(result) || Interrupts::Signal()) return out;
        // A server that drops us right after the handshake most likely refused our answer.
        if (!hinted_ && result != OSTREL_SERVER_BUSY)
            std::fprintf(stderr,
                         "ostrel-check: the server closed the connection; is handshake_key the one the server uses?\n");
        // A busy server does not use up the hint, which is printed once per session at most.
        hinted_ = hinted_ || result != OSTREL_SERVER_BUSY;
        link_down_ = true;
    }
    return out;
}

}  // namespace check
