#include "check_messages.h"

#include <cstring>

namespace check {

namespace {

void PutU32(std::string* m, uint32_t v) {
    for (int i = 0; i < 4; ++i) m->push_back(char(v >> (8 * i)));
}
void PutU64(std::string* m, uint64_t v) {
    PutU32(m, uint32_t(v));
    PutU32(m, uint32_t(v >> 32));
}
void PutText(std::string* m, const std::string& t) {
    PutU32(m, uint32_t(t.size()));
    *m += t;
}

// Reads what the Put functions wrote; every read is bounded by the message.
class Reader {
public:
    explicit Reader(const std::string& m) : m_(m) {}
    bool U32(uint32_t* v) {
        if (m_.size() - at_ < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) *v |= uint32_t(uint8_t(m_[at_ + i])) << (8 * i);
        at_ += 4;
        return true;
    }
    bool U64(uint64_t* v) {
        uint32_t lo, hi;
        if (!U32(&lo) || !U32(&hi)) return false;
        *v = uint64_t(hi) << 32 | lo;
        return true;
    }
    bool Text(std::string* t) {
        uint32_t n;
        if (!U32(&n) || m_.size() - at_ < n) return false;
        t->assign(m_, at_, n);
        at_ += n;
        return true;
    }
    bool Bytes(void* out, size_t n) {
        if (m_.size() - at_ < n) return false;
        std::memcpy(out, m_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool Done() const { return at_ == m_.size(); }

private:
    const std::string& m_;
    size_t at_ = 0;
};

}  // namespace

std::string EncodeSettings(const CheckSettings& s) {
    std::string m;
    PutText(&m, s.site);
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
    Reader r(m);
    uint32_t flags, timeout, retry;
    if (!r.Text(&s->site) || !r.U32(&flags) || !r.Text(&s->key) || !r.Text(&s->url) || !r.Text(&s->work_dir) ||
        !r.U32(&timeout) || !r.U32(&retry) || !r.U64(&s->max_filesize) || !r.Done())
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
    for (const OstrelResult& r : o.records) m.append(reinterpret_cast<const char*>(&r), sizeof r);
    return m;
}

bool DecodeOutcome(const std::string& m, FileOutcome* o) {
    Reader r(m);
    uint32_t result, count;
    if (!r.Text(&o->path) || !r.U32(&result) || !r.U64(&o->filesize) || !r.Text(&o->united_hash) || !r.U32(&count))
        return false;
    if (count > m.size() / sizeof(OstrelResult)) return false;
    o->result = int32_t(result);
    o->records.resize(count);
    for (OstrelResult& rec : o->records) {
        if (!r.Bytes(&rec, sizeof rec)) return false;
        rec.audio_id[sizeof rec.audio_id - 1] = '\0';
    }
    return r.Done();
}

}  // namespace check
