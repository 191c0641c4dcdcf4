/*
 * Decodes the payload of each client command, asks the registry and builds the answer for the
 * video or the audio role. Handle checks the protocol word, picks the method for the command and
 * turns exceptions into error answers, while StoreHealth logs when the registry goes away and when
 * it is back. The hash and feature checks record their verdict through Judge, which is what a
 * later CheckByKey for a registered key answers from. ParseRequestHeader and EncodeResponse
 * convert between the wire form and the structs on either side of Handle.
 */
#include "tools/ostrel-refserver/request_handler.h"

#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "platform/coding.h"
#include "platform/limits.h"
#include "tools/ostrel-refserver/index.h"
#include "tools/ostrel-refserver/log.h"

namespace refserver {

namespace {

// Reads the fields of one payload; every read checks what is left, so a lying count fails the read
// instead of running past the bytes.
class PayloadReader : public platform::ByteReader {
public:
    using ByteReader::ByteReader;
    bool Int(int32_t* out) { return I32(out); }
    // A length prefix, then that many bytes. The sign is tested before the cast, because -1 as a
    // size_t would be a huge count.
    bool Text(std::string* out) {
        int32_t len;
        return Int(&len) && len >= 0 && Fixed(size_t(len), out);
    }
    // Takes 24 + 24 + 8 = 56 bytes: two hashes and the file size.
    bool Identity(FileIdentity* id) {
        return Fixed(kPartHashBytes, &id->hash1) && Fixed(kPartHashBytes, &id->hash2) && U64(&id->size);
    }
};

// The message goes to the client; the summary is not part of the encoded response. Both start out
// the same, and Handle replaces the summary where the two should differ.
Response Error(int32_t code, const std::string& message) {
    Response r;
    r.code = code;
    r.message = message;
    r.summary = message;
    return r;
}

Response Malformed(const char* what) { return Error(kErrMalformed, std::string("malformed request: ") + what); }

// RoleCode shifts the code for the audio role, so kHashMatched is sent as 210 by the video role
// and as 10210 by the audio role.
Response Answer(Role role, int32_t video_code, std::string message = std::string()) {
    Response r;
    r.code = RoleCode(role, video_code);
    r.message = std::move(message);
    return r;
}

// A block is a run of entries, each an int32 length and that many bytes, ending exactly at the
// block's end; only a block that breaks this is refused. An entry a client could not fill (a
// failed job leaves length 0, a window past the end a short or empty print) is skipped and
// counted: the other entries still decide.
template <typename Print, typename ParseFn, typename UsableFn>
bool ParseBlock(const uint8_t* p, size_t n, ParseFn parse, UsableFn usable, std::vector<Print>* out, int* skipped) {
    PayloadReader r(p, n);
    while (!r.AtEnd()) {
        int32_t len;
        // Returning false may leave earlier entries in `out`; the caller refuses the whole request
        // then and does not use them.
        if (!r.Int(&len) || len < 0 || size_t(len) > r.Left()) return false;
        Print print;
        if (parse(r.Here(), size_t(len), &print) && usable(print))
            out->push_back(std::move(print));
        else
            ++*skipped;
        // The step is taken by the declared length whether the entry was kept or skipped, so a bad
        // print cannot shift the reading of the next one.
        r.Skip(size_t(len));
    }
    return true;
}

// Error rates and content for the summary line, such as "0.125/0.250@42", or "-" when there is no
// candidate.
std::string Ber(const Candidate& c) {
    if (!c.found) return "-";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.3f/%.3f@%lld", c.alignment.ber, c.alignment.live_ber,
                  static_cast<long long>(c.content_id));
    return buf;
}

}  // namespace

// Reads five little-endian int32 values, so `b` must hold kRequestHeaderBytes (20) bytes. Nothing
// is judged here: the protocol word and the command are checked in Handle.
RequestHeader ParseRequestHeader(const uint8_t* b) {
    RequestHeader h;
    h.protocol = ReadLe32(b);
    h.ospid = ReadLe32(b + 4);
    h.command = ReadLe32(b + 8);
    h.server_kind = ReadLe32(b + 12);
    h.length = ReadLe32(b + 16);
    return h;
}

std::string EncodeResponse(const Response& r) {
    std::string out;
    // Cut before the length is written, so that the length in the header always agrees with the
    // bytes that follow.
    std::string message = r.message.substr(0, limits::kRefServerMaxMessageBytes);
    AppendLe32(out, r.code);
    AppendLe32(out, 0);
    AppendLe32(out, int32_t(message.size()));
    out += message;
    return out;
}

// Identifier, tab, set number. Content 42 of set 3 gives "42\t3" to the video role, while the
// audio role puts the content's audio id first.
std::string RequestHandler::ContentFields(Role role, const Content& c) {
    if (role == Role::kAudio) return c.audio_id + "\t" + std::to_string(c.set);
    return std::to_string(c.id) + "\t" + std::to_string(c.set);
}

// The verdict is stored for the file under this role, and for the key only when one was sent and
// is registered. A key unknown to the registry is not created here.
void RequestHandler::Judge(Role role, const std::string& key, const FileIdentity& id, const Verdict& v) {
    registry_.RecordJudgement(role, id, v);
    std::optional<Verdict> ignored;
    if (!key.empty() && registry_.KeyKnown(key, &ignored)) registry_.RecordKeyVerdict(key, v);
}

// Only the first failure of an outage is logged; later ones are just counted. The sink runs with
// mu_ held, so it must not call back into this object.
void StoreHealth::Failed(const std::string& what, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mu_);
    ++failed_;
    if (down_) return;
    down_ = true;
    since_ = now;
    sink_("registry unavailable: " + OneLine(what));
}

// Does nothing unless an outage is open. Three failures with the first good answer 12 s after the
// first of them log "after 12 s; 3 request(s)", then the count starts again from 0.
void StoreHealth::Answered(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!down_) return;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - since_).count();
    sink_("registry available again after " + std::to_string(s) + " s; " + std::to_string(failed_) +
          " request(s) failed meanwhile");
    down_ = false;
    failed_ = 0;
}

// Without a store, feature checks compare against the windows the registry holds. A health object
// passed in lets several handlers report one outage once; otherwise this handler logs through its
// own.
RequestHandler::RequestHandler(Registry& registry, WindowStore* store, StoreHealth* health)
    : registry_(registry),
      store_(store),
      own_health_([](const std::string& line) { LOG4CPLUS_ERROR(Log(), line); }),
      health_(health ? health : &own_health_) {}

Response RequestHandler::Handle(Role role, const std::string& peer, const RequestHeader& h, const uint8_t* p,
                                size_t n) {
    // Checked before the payload is touched, since its layout is known for this protocol only.
    if (h.protocol != kProtocolWord) return Error(kErrProtocol, "unknown protocol " + std::to_string(h.protocol));
    try {
        Response r;
        switch (h.command) {
            case kCheckByKey: r = CheckByKey(role, p, n); break;
            case kCheckByHash: r = CheckByHash(role, p, n); break;
            case kCheckByFeature: r = CheckByFeature(role, p, n); break;
            case kRegisterKey: r = RegisterKey(role, p, n); break;
            case kRegisterArchive: r = RegisterArchive(role, p, n); break;
            case kCheckArchiveByHash: r = CheckArchiveByHash(role, p, n); break;
            case kLogging: r = Logging(role, peer, p, n); break;
            default: return Error(kErrCommand, "unknown command " + std::to_string(h.command));
        }
        // Only an answer that came through the registry says it is back.
        if (r.code >= 0) health_->Answered();
        return r;
    } catch (const SqlError& e) {
        // The database's own text goes to the health log, while the client gets a fixed message.
        health_->Failed(e.what());
        Response r = Error(kErrInternal, "registry unavailable");
        r.summary = "(registry unavailable)";
        return r;
    } catch (const std::exception& e) {  // one request's failure (say, memory) never ends the server
        // The client learns only that it failed; the cause is kept in the summary.
        Response r = Error(kErrInternal, "internal error");
        r.summary = e.what();
        return r;
    }
}

// A key goes from unknown to not judged when it is registered, and to matched or passing once a
// file sent with it has been judged.
Response RequestHandler::CheckByKey(Role role, const uint8_t* p, size_t n) {
    PayloadReader r(p, n);
    std::string key;
    if (!r.Text(&key) || !r.AtEnd()) return Malformed("check by key");
    std::optional<Verdict> v;
    if (!registry_.KeyKnown(key, &v)) return Answer(role, kKeyUnknown);
    if (!v) return Answer(role, kKeyNotJudged);
    if (v->matched) {
        // The answer carries the content's fields, so the matched code needs the content to be
        // found.
        if (auto c = registry_.FindContent(v->content_id)) return Answer(role, kKeyMatched, ContentFields(role, *c));
    }
    return Answer(role, kKeyPasses);
}

Response RequestHandler::CheckByHash(Role role, const uint8_t* p, size_t n) {
    PayloadReader r(p, n);
    std::string key;
    FileIdentity id;
    if (!r.Text(&key) || !r.Identity(&id) || !r.AtEnd()) return Malformed("check by hash");
    auto c = registry_.FindFile(id);
    // Nothing is recorded for an unknown hash, so the key stays unsettled until another check
    // decides.
    if (!c) return Answer(role, kHashUnknown);
    // Registered content marked as passing is stored as not matched, so a later check by key
    // passes too.
    Judge(role, key, id, Verdict{!c->passes, c->id});
    return Answer(role, c->passes ? kHashPasses : kHashMatched, ContentFields(role, *c));
}

Response RequestHandler::CheckByFeature(Role role, const uint8_t* p, size_t n) {
    PayloadReader r(p, n);
    std::string key;
    FileIdentity id;
    int32_t duration;
    // AtEnd is not asked for here, as the fingerprint blocks follow.
    if (!r.Text(&key) || !r.Identity(&id) || !r.Int(&duration)) return Malformed("check by feature");
    // What follows is either [A][audio block] or [V][video block][A][audio block]; the two never
    // fit the same remaining length.
    int32_t first;
    if (!r.Int(&first) || first < 0 || size_t(first) > r.Left()) return Malformed("feature block length");
    const uint8_t* video = nullptr;
    size_t video_len = 0;
    const uint8_t* audio;
    size_t audio_len;
    // The length just read tells the forms apart. An audio block alone fills the rest exactly.
    // With a video block of 100 bytes and an audio block of 50, 100 + 4 + 50 = 154 bytes are left,
    // and the second length always adds at least 4.
    if (size_t(first) == r.Left()) {
        audio = r.Here();
        audio_len = size_t(first);
    } else {
        video = r.Here();
        video_len = size_t(first);
        r.Skip(video_len);
        int32_t second;
        if (!r.Int(&second) || second < 0 || size_t(second) != r.Left()) return Malformed("feature block length");
        audio = r.Here();
        audio_len = size_t(second);
    }
    std::vector<VideoPrint> videos;
    std::vector<AudioPrint> audios;
    int skipped = 0;
    // `video` stays null in the audio-only form, which is no error. Both blocks share the skipped
    // count.
    if (video && !ParseBlock(video, video_len, ParseVideoFront, VideoUsable, &videos, &skipped))
        return Malformed("video block");
    if (!ParseBlock(audio, audio_len, ParseAudioFront, AudioHasEvidence, &audios, &skipped))
        return Malformed("audio block");

    // A registered file is a match however its fingerprints came out.
    if (auto c = registry_.FindFile(id)) {
        // This comes before the fingerprints are weighed, so even a request without a usable print
        // gets its verdict when the file is registered.
        Judge(role, key, id, Verdict{!c->passes, c->id});
        if (c->passes) return Answer(role, kFeaturePasses);
        Response resp = Answer(role, kFeatureMatched, ContentFields(role, *c));
        resp.summary = "by hash";
        return resp;
    }
    // No verdict is stored here: a failed fingerprint must not settle the file or its key as
    // passing.
    if (videos.empty() && audios.empty()) {
        Response resp = Answer(role, kFeatureNotJudged);
        resp.summary = "no usable fingerprint (" + std::to_string(skipped) + " skipped)";
        return resp;
    }
    // The indexed search is given a test that admits only content that exists and is not marked as
    // passing. The direct comparison needs none, because the registry's window lists leave passing
    // content out.
    Decision d = store_ ? DecideIndexed(*store_, videos, audios,
                                        [this](int64_t id) {
                                            auto c = registry_.FindContent(id);
                                            return c && !c->passes;
                                        })
                        : Decide(videos, audios, registry_.VideoWindows(), registry_.AudioWindows());
    // Written before HoldVariants replaces the decision, so the rates shown are those of the first
    // comparison.
    std::string summary = "video " + Ber(d.video) + " audio " + Ber(d.audio);
    if (skipped) summary += " skipped " + std::to_string(skipped);
    std::string variant;
    d = HoldVariants(registry_, d, &variant);
    if (!variant.empty()) summary += " by the " + variant + " video";
    std::optional<Content> c;
    if (d.matched) c = registry_.FindContent(d.content_id);
    Response resp;
    // c is set only when a match was decided and its content was found; otherwise the file is
    // recorded and answered as passing.
    if (c) {
        Judge(role, key, id, Verdict{true, c->id});
        resp = Answer(role, kFeatureMatched, ContentFields(role, *c));
    } else {
        Judge(role, key, id, Verdict{false, 0});
        resp = Answer(role, kFeaturePasses);
    }
    resp.summary = summary;
    return resp;
}

Response RequestHandler::RegisterKey(Role role, const uint8_t* p, size_t n) {
    PayloadReader r(p, n);
    std::string key, title, url;
    // Three texts and nothing after them: a leftover byte refuses the request before anything is
    // stored.
    if (!r.Text(&key) || !r.Text(&title) || !r.Text(&url) || !r.AtEnd()) return Malformed("register key");
    registry_.RegisterKey(key, title, url);
    return Answer(role, kKeyRegistered);
}

Response RequestHandler::RegisterArchive(Role role, const uint8_t* p, size_t n) {
    PayloadReader r(p, n);
    std::string key;
    FileIdentity archive, member;
    // The key is read only to get past it to the two identities; it plays no part in what is
    // recorded.
    if (!r.Text(&key) || !r.Identity(&archive) || !r.Identity(&member) || !r.AtEnd())
        return Malformed("register archive");
    // Answered alike whether kept or not: the client needs no more, and learns nothing of the registry.
    bool kept = registry_.RecordArchiveMember(role, archive, member);
    Response resp = Answer(role, kArchiveMemberRegistered);
    resp.summary = kept ? "violation kept" : "not a registered member, not kept";
    return resp;
}

Response RequestHandler::CheckArchiveByHash(Role role, const uint8_t* p, size_t n) {
    PayloadReader r(p, n);
    std::string key;
    FileIdentity archive;
    if (!r.Text(&key) || !r.Identity(&archive) || !r.AtEnd()) return Malformed("check archive by hash");
    // Only the operator's registration of the archive itself can let it pass; what clients report
    // adds violations only, so an archive nobody registered stays unknown and each client screens it.
    std::optional<Content> registered = registry_.FindFile(archive);
    std::vector<Content> violations;
    // The archive's own registration goes first, so it is the last to be lost when the message
    // limit cuts the list.
    if (registered && !registered->passes) violations.push_back(*registered);
    for (Content& c : registry_.ArchiveViolations(role, archive)) violations.push_back(std::move(c));
    std::string lines;
    for (const Content& c : violations) {
        std::string line = ContentFields(role, c) + "\n";
        // Stops at a whole line. The limit is the one EncodeResponse cuts at, so no line reaches
        // the client in half.
        if (lines.size() + line.size() > limits::kRefServerMaxMessageBytes) break;
        lines += line;
    }
    // Violations come before the archive's own pass: a registered member reported from it
    // outweighs a registration as passing.
    if (!lines.empty()) return Answer(role, kArchiveViolations, lines);
    if (!registered) return Answer(role, kArchiveUnknown);
    // Registered as passing. The audio server's pass is final; the video server's pass without a
    // message would leave a video-only client with an empty report, so the video role lets such a
    // client unpack and judge the members itself.
    return Answer(role, role == Role::kAudio ? kArchivePasses : kArchiveUnknown);
}

// The peer comes from the caller and not from the payload. The key is logged as sent, without
// asking whether it is registered.
Response RequestHandler::Logging(Role role, const std::string& peer, const uint8_t* p, size_t n) {
    PayloadReader r(p, n);
    std::string key;
    if (!r.Text(&key) || !r.AtEnd()) return Malformed("logging");
    registry_.LogDownload(role, peer, key);
    return Answer(role, kLogged);
}

}  // namespace refserver
