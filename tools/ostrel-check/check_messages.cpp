/*
 * Packs settings and outcomes into byte strings and unpacks them again. Each decoder reads the
 * fields in exactly the order its encoder wrote them, as nothing in a message names a field; a
 * change to one must be made in the other. A decoder that returns false may already have filled
 * some fields, so its output must then be ignored.
 */
#include "tools/ostrel-check/check_messages.h"

#include <cstring>

#include "platform/coding.h"

namespace check {

namespace {

using platform::ByteReader;

void PutU32(std::string* m, uint32_t v) { platform::PutFixed32(m, v); }
void PutU64(std::string* m, uint64_t v) { platform::PutFixed64(m, v); }
void PutText(std::string* m, const std::string& t) { platform::PutLengthPrefixed(m, t); }

}  // namespace

std::string EncodeSettings(const CheckSettings& s) {
    std::string m;
    PutText(&m, s.site);
    // Four booleans share one number, download in the lowest bit: download and has_url alone give
    // 1 + 8 = 9.
    PutU32(&m, uint32_t(s.download) | uint32_t(s.archives) << 1 | uint32_t(s.has_key) << 2 | uint32_t(s.has_url) << 3);
    PutText(&m, s.key);
    PutText(&m, s.url);
    PutText(&m, s.work_dir);
    PutU32(&m, uint32_t(s.feature_timeout));
    PutU32(&m, uint32_t(s.retry_for));
    PutU64(&m, s.max_filesize);
    return m;
}

bool DecodeSettings(const std::string& m, CheckSettings* s) {
    ByteReader r(m);
    uint32_t flags, timeout, retry;
    // AtEnd makes a message with bytes left over fail just as a short one does.
    if (!r.LengthPrefixed(&s->site) || !r.U32(&flags) || !r.LengthPrefixed(&s->key) || !r.LengthPrefixed(&s->url) ||
        !r.LengthPrefixed(&s->work_dir) || !r.U32(&timeout) || !r.U32(&retry) || !r.U64(&s->max_filesize) || !r.AtEnd())
        return false;
    s->download = flags & 1;
    s->archives = flags & 2;
    s->has_key = flags & 4;
    s->has_url = flags & 8;
    s->feature_timeout = int(timeout);
    s->retry_for = int(retry);
    return true;
}

std::string EncodeOutcome(const FileOutcome& o) {
    std::string m;
    PutText(&m, o.path);
    PutU32(&m, uint32_t(o.result));
    PutU64(&m, o.filesize);
    PutText(&m, o.united_hash);
    PutU32(&m, uint32_t(o.records.size()));
    // Records travel as raw memory, so both ends must have the same layout of OstrelResult.
    for (const OstrelResult& r : o.records) m.append(reinterpret_cast<const char*>(&r), sizeof r);
    return m;
}

bool DecodeOutcome(const std::string& m, FileOutcome* o) {
    ByteReader r(m);
    uint32_t result, count;
    if (!r.LengthPrefixed(&o->path) || !r.U32(&result) || !r.U64(&o->filesize) || !r.LengthPrefixed(&o->united_hash) ||
        !r.U32(&count))
        return false;
    // The count is held against the message size before resize, so a damaged count cannot ask for
    // a huge allocation. Dividing the size avoids a product that could overflow.
    if (count > m.size() / sizeof(OstrelResult)) return false;
    o->result = int32_t(result);
    o->records.resize(count);
    for (OstrelResult& rec : o->records) {
        if (!r.Copy(&rec, sizeof rec)) return false;
        // The copied bytes may lack a terminator, so one is forced.
        rec.audio_id[sizeof rec.audio_id - 1] = '\0';
    }
    return r.AtEnd();
}

}  // namespace check
