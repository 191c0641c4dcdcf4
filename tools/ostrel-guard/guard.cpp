/*
 * Takes one pass over the configured torrent clients and brings each listed torrent in line with
 * what is known of its files. Pass hands every torrent to Consider, which either settles it from
 * stored verdicts or queues a Pending copy; Pass then checks the queued files in batches and ends
 * each torrent in Enforce, Failed or Allow. The TorrentRecord in State carries a torrent's
 * progress over passes and restarts. The back-off times and the stops under way are kept in memory
 * only, keyed by client name and hash.
 */
#include "tools/ostrel-guard/guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace guard {

namespace {

// Builds the key a file's verdict is stored under, from its name, size and modification time, so a
// rewritten file normally gets a new key. False for a path that cannot be read or is no regular
// file; the key is then left as it was.
bool Identity(const TorrentFile& f, FileKey* key) {
    struct stat st;
    if (stat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    key->name = f.name;
    key->size = uint64_t(st.st_size);
    // Widened to 64 bits before the multiplication: 5 s and 7 ns become 5000000007, more than 32
    // bits hold.
    key->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// No file of a torrent to read: the library's code for a file it cannot open.
constexpr int kFileMissing = -401;
// The download check's verdict for a file its hashes did not settle.
constexpr int32_t kHashesDidNotSettle = 7;

}  // namespace

// Code 1 is named by its number, code 2 by its audio_id, and other codes are left out: code 1 with
// id 12 and set 3, then a 7, then code 2 with "ab" and set 4 give "12/3,ab/4". Empty when nothing
// matched.
std::string ContentOf(const check::FileOutcome& o) {
    std::string out;
    for (const OstrelResult& r : o.records) {
        if (r.code != 1 && r.code != 2) continue;
        if (!out.empty()) out += ",";
        // strnlen stops at the size of the array, so audio_id needs no terminating zero.
        if (r.code == 1)
            out += std::to_string(r.id) + "/" + std::to_string(r.set);
        else
            out += std::string(r.audio_id, strnlen(r.audio_id, sizeof r.audio_id)) + "/" + std::to_string(r.set);
    }
    return out;
}

// The state and the checker are not owned and must outlive the guard. clients_ is filled here and
// does not grow later, which keeps the Client pointers in Pending valid during a pass.
Guard::Guard(const GuardSettings& settings, State* state, FileChecker* checker, Log log, ClientFactory make)
    : settings_(settings), state_(state), checker_(checker), log_(std::move(log)) {
    for (const ClientSettings& c : settings_.clients) clients_.push_back(Client{c, make(c), ""});
}

void Guard::Say(Client& c, const Torrent& t, const std::string& what) {
    log_(c.settings.name + ": " + t.hash + " " + t.name + ": " + what);
}

// A failed write is logged and the pass goes on with the record it has in memory.
void Guard::Save(const TorrentRecord& r) {
    if (!state_->PutTorrent(r)) log_("cannot write the state file: " + state_->error());
}

// The early return protects the user's limit: noting it again under a hold would store the hold's
// own limit as the one to restore.
void Guard::EnsureHeld(Client& c, const Torrent& t, TorrentRecord* r) {
    if (r->held) return;
    // Written before the hold, so a restart in between restores the user's limit, not the hold's.
    r->prior_enabled = t.limit_enabled;
    r->prior_limit = t.limit;
    r->held = true;
    Save(*r);
    std::string error;
    if (!c.client->Hold(t, &error)) {
        log_(error);
        // Taken back so that the next pass tries the hold again and notes the limit afresh.
        r->held = false;
        Save(*r);
    }
}

// The flag outlives a pass in which the client is still verifying or the start fails. A torrent
// already running needs no start, so only the flag is cleared.
void Guard::StartIfPending(Client& c, const Torrent& t, TorrentRecord* r) {
    if (!r->start_pending || t.checking) return;
    if (t.stopped) {
        std::string error;
        if (!c.client->Start(t, &error)) {
            log_(error);
            return;
        }
        Say(c, t, "started (added stopped)");
    }
    r->start_pending = false;
    Save(*r);
}

// Lifts the hold first and starts the torrent after it. If the release fails, the return leaves
// state, tries and start_pending alone, and the stored verdicts lead back here at the next pass
// without a new check.
void Guard::Allow(Client& c, const Torrent& t, TorrentRecord* r, PassResult* result) {
    ++result->allowed;
    if (r->held) {
        std::string error;
        if (!c.client->Release(t, r->prior_enabled, r->prior_limit, &error)) {
            log_(error);
            return;  // stays held; released at the next look
        }
        r->held = false;
    }
    if (r->state != TorrentState::kAllowed) Say(c, t, "allowed");
    StartIfPending(c, t, r);
    r->state = TorrentState::kAllowed;
    r->code = 0;
    r->tries = 0;
    r->content.clear();
    backoff_.erase(c.settings.name + "\n" + t.hash);
    Save(*r);
}

// Used for a new match and, at every later pass, for a known one. For a known one `content` is
// r->content itself, so the assignment further down changes nothing.
void Guard::Enforce(Client& c, const Torrent& t, TorrentRecord* r, const std::string& content, PassResult* result) {
    ++result->matched;
    const bool known = r->state == TorrentState::kMatched;
    std::string error;
    const std::string key = c.settings.name + "\n" + t.hash;
    // The stop is sent at each pass that still sees the torrent running; the stopping_ entry keeps
    // its log line from being repeated meanwhile.
    if (!t.stopped) {
        if (!c.client->Stop(t, &error))
            log_(error);
        else if (!stopping_[key])
            Say(c, t,
                known ? "matched " + r->content + ": started again, stopped again"
                      : "matched " + content + ": stopped");
        stopping_[key] = true;
    } else if (stopping_.erase(key) == 0 && !known) {
        Say(c, t, "matched " + content + ": stays stopped");
    }
    // Held as well as stopped, so a torrent the user starts again is still limited until the next
    // pass stops it.
    EnsureHeld(c, t, r);
    if (!t.marked) {
        bool supported = true;
        if (!c.client->Mark(t, c.settings.tag, &supported, &error) && supported) log_(error);
    }
    // Clearing start_pending keeps a matched torrent from being started by the guard. A known
    // match with nothing pending is not written again.
    if (!known || r->start_pending) {
        r->start_pending = false;
        r->state = TorrentState::kMatched;
        r->content = content;
        r->code = 0;
        backoff_.erase(c.settings.name + "\n" + t.hash);
        Save(*r);
    }
}

// Waits grow by doubling up to the maximum: with 1000 and 300000 ms they run 1000, 2000 and so on
// to 256000, then 300000. The record's tries and code limit the log to the first failure and to
// changes of code. After a restart the waits begin at the first step again.
void Guard::Failed(Client& c, TorrentRecord* r, int code, PassResult* result) {
    ++result->failed;
    Backoff& b = backoff_[c.settings.name + "\n" + r->hash];
    b.step_ms = b.step_ms == 0 ? settings_.retry_first_ms : std::min(b.step_ms * 2, settings_.retry_max_ms);
    b.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(b.step_ms);
    if (r->tries == 0 || r->code != code)
        log_(c.settings.name + ": " + r->hash + " " + r->name + ": not screened: " + std::to_string(code) + " (" +
             check::ReturnCodeMeaning(code) + "); held, tried again with back-off");
    r->state = TorrentState::kFailed;
    r->code = code;
    ++r->tries;
    Save(*r);
}

void Guard::Consider(Client& c, const Torrent& t, std::vector<Pending>* screen, PassResult* result) {
    TorrentRecord r;
    if (!state_->GetTorrent(c.settings.name, t.hash, &r)) {
        r.client = c.settings.name;
        r.hash = t.hash;
        // A torrent added stopped is verified first by both clients, so it may not look stopped yet.
        r.start_pending = settings_.start_added && (t.stopped || t.checking);
    }
    r.name = t.name;
    // Seen while it downloads: its files come from peers, so the download check comes first.
    if (!t.complete && !r.downloaded) {
        r.downloaded = true;
        Save(r);
    }
    // A match is final: its files and stored verdicts are not looked at again.
    if (r.state == TorrentState::kMatched) {
        Enforce(c, t, &r, r.content, result);
        return;
    }
    // Takes copies of the torrent and the record, as the list in Pass is gone before the
    // screening. From here on changes go to p.record, not to r.
    Pending p{&c, t, r, {}};
    std::string matched;
    bool missing = false;
    if (t.complete) {
        for (const TorrentFile& f : t.files) {
            if (!f.wanted) continue;  // never downloaded, so never offered
            FileKey key;
            if (!Identity(f, &key)) {
                // The loop goes on, since a stored match in another file outweighs a missing one.
                missing = true;
                continue;
            }
            Verdict v;
            std::string content;
            if (!state_->GetVerdict(t.hash, key, &v, &content))
                p.files.push_back({f, key});
            else if (v == Verdict::kMatched)
                matched += (matched.empty() ? "" : ",") + content;
        }
    }
    if (!matched.empty()) {
        Enforce(c, t, &p.record, matched, result);
        return;
    }
    // Skipped only when every wanted file has a stored verdict that allows it.
    if (!t.complete || missing || !p.files.empty()) EnsureHeld(c, t, &p.record);
    if (!t.complete) {
        ++result->held;
        // Started only under a hold; if the hold failed, start_pending waits for the next pass.
        if (p.record.held) StartIfPending(c, t, &p.record);
        if (p.record.state != TorrentState::kHeld) {
            p.record.state = TorrentState::kHeld;
            Say(c, t, "held until it is complete and screened");
        }
        Save(p.record);
        return;
    }
    if (missing) {
        Failed(c, &p.record, kFileMissing, result);
        return;
    }
    if (p.files.empty()) {
        Allow(c, t, &p.record, result);
        return;
    }
    auto b = backoff_.find(c.settings.name + "\n" + t.hash);
    // Still waiting: counted as failed, with the hold and the record left as they are.
    if (b != backoff_.end() && std::chrono::steady_clock::now() < b->second.next) {
        ++result->failed;
        return;
    }
    p.record.state = TorrentState::kScreening;
    Save(p.record);
    screen->push_back(std::move(p));
}

PassResult Guard::Pass() {
    PassResult result;
    std::vector<Pending> screen;
    for (Client& c : clients_) {
        std::vector<Torrent> torrents;
        std::string error;
        if (!c.client->List(&torrents, &error)) {
            ++result.unreachable;
            // An unreachable client is logged when its error changes, not at each pass, and the
            // other clients are still served.
            if (error != c.last_error) log_(error);
            c.last_error = error;
            continue;
        }
        if (!c.last_error.empty()) log_(c.settings.name + ": reachable again");
        c.last_error.clear();
        for (const Torrent& t : torrents) Consider(c, t, &screen, &result);
    }
    if (screen.empty()) return result;

    // A finished download is first asked by its hashes (the download check); what they do not
    // settle (verdict 7) gets the upload check, as does everything the user offers.
    struct Slot {
        size_t pending, file;
    };
    std::vector<std::vector<check::FileOutcome>> outcomes(screen.size());
    std::vector<std::vector<bool>> have(screen.size());
    for (size_t i = 0; i < screen.size(); ++i) {
        outcomes[i].resize(screen[i].files.size());
        have[i].assign(screen[i].files.size(), false);
    }
    // Checks all slots as one batch and files result k under slots[k]. If the batch did not run,
    // each slot gets the common code instead. A second run over a slot replaces its first outcome.
    auto run = [&](bool download, const std::vector<Slot>& slots) {
        if (slots.empty()) return;
        std::vector<std::string> paths;
        for (const Slot& s : slots) paths.push_back(screen[s.pending].files[s.file].first.path);
        std::vector<check::FileOutcome> got;
        int code = 0;
        std::string error;
        const bool ran = checker_->Check(paths, download, &got, &code, &error) && got.size() == paths.size();
        if (!ran && !error.empty()) log_(error);
        for (size_t k = 0; k < slots.size(); ++k) {
            check::FileOutcome o;
            if (ran) {
                o = got[k];
            } else {
                o.path = paths[k];
                o.result = code;
            }
            outcomes[slots[k].pending][slots[k].file] = o;
            have[slots[k].pending][slots[k].file] = true;
        }
    };
    std::vector<Slot> downloads, uploads;
    for (size_t i = 0; i < screen.size(); ++i)
        for (size_t f = 0; f < screen[i].files.size(); ++f)
            (screen[i].record.downloaded ? downloads : uploads).push_back({i, f});
    run(true, downloads);
    for (const Slot& s : downloads) {
        const check::FileOutcome& o = outcomes[s.pending][s.file];
        // Just a lone record with verdict 7 goes on to the upload check; an error of the download
        // check stands as the file's outcome.
        if (o.result >= 0 && o.records.size() == 1 && o.records[0].code == kHashesDidNotSettle) uploads.push_back(s);
    }
    run(false, uploads);

    // Verdicts are stored file by file, so a retry after one failure checks only the files left
    // unsettled. A match outweighs a failure: one file allowed, one failed and one matched end in
    // Enforce. Otherwise the first failure's code is the one reported.
    for (size_t i = 0; i < screen.size(); ++i) {
        Pending& p = screen[i];
        std::string matched;
        int failed = 0;
        for (size_t f = 0; f < p.files.size(); ++f) {
            const check::FileOutcome& o = outcomes[i][f];
            const check::Kind kind = check::KindOf(o);
            if (kind == check::Kind::kMatched) {
                const std::string content = ContentOf(o);
                state_->PutVerdict(p.torrent.hash, p.files[f].second, Verdict::kMatched, content);
                matched += (matched.empty() ? "" : ",") + content;
            } else if (kind == check::Kind::kFailed || !have[i][f]) {
                if (failed == 0) failed = o.result;
            } else {
                // Passed, or too small / no media: nothing the servers judge.
                state_->PutVerdict(p.torrent.hash, p.files[f].second, Verdict::kAllowed, "");
            }
        }
        if (!matched.empty())
            Enforce(*p.client, p.torrent, &p.record, matched, &result);
        else if (failed != 0)
            Failed(*p.client, &p.record, failed, &result);
        else
            Allow(*p.client, p.torrent, &p.record, &result);
    }
    return result;
}

}  // namespace guard
