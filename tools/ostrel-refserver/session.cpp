/*
 * Turns incoming bytes into answers by stages: handshake answer, request header, payload, then the
 * next header. Feed() collects bytes until the current stage has all it wants, and Step() moves on
 * from there. Answers to whole requests pass through Answer(), whether the handler ran inline or
 * the result came back by TakePending() and Complete(). One input buffer serves all the stages, so
 * it is emptied before the next one reads into it.
 */
#include "tools/ostrel-refserver/session.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <sstream>

#include "tools/ostrel-refserver/log.h"
#include "tools/ostrel-refserver/server_limits.h"

namespace refserver {

Session::Session(Role role, std::string peer, const KeyRing& keys, RequestHandler* handler, Metrics* metrics)
    : role_(role),
      peer_(std::move(peer)),
      keys_(keys),
      handler_(handler),
      metrics_(metrics),
      greeting_(MakeGreeting()) {
    // The caller erases from out_ what it has sent, while greeting_ stays whole because the
    // client's answer is verified against it.
    out_ = greeting_;
}

// The subtractions cannot wrap: Feed() refuses more than this, and Step() lets no negative length
// through. With a 300-byte payload and 100 bytes already in, the result is 200.
size_t Session::Wanted() const {
    switch (state_) {
        case State::kAnswer: return kAnswerBytes - in_.size();
        case State::kHeader: return kRequestHeaderBytes - in_.size();
        case State::kPayload: return size_t(header_.length) - in_.size();
        case State::kWaiting:
        case State::kClosing: return 0;
    }
    return 0;
}

void Session::Feed(const uint8_t* data, size_t size) {
    if (state_ == State::kClosing) return;
    // While a request waits for its answer Wanted() is 0, so even one byte fed then closes the
    // session.
    if (size > Wanted()) {
        state_ = State::kClosing;
        return;
    }
    in_.insert(in_.end(), data, data + size);
    Step();
}

void Session::Step() {
    // A zero-length payload completes with no further bytes, hence the loop.
    while (state_ != State::kClosing && state_ != State::kWaiting && Wanted() == 0) {
        if (state_ == State::kAnswer) {
            int ospid = -1;
            // The key is looked up by the site number the answer itself claims; the claim counts
            // for nothing until VerifyAnswer() has checked it against that key.
            const HandshakeKey* key = AnswerSite(in_.data(), &ospid) ? keys_.Find(ospid) : nullptr;
            if (ospid >= 0 && !key) {
                if (metrics_) metrics_->Refusal("site_without_constant");
                Hostile().Note("sites refused", std::string(RoleName(role_)) + " " + peer_ + " site " +
                                                    std::to_string(ospid) + " refused: no handshake constant for it");
                // Drops whatever is left of the greeting, so a refused client gets no further
                // bytes.
                out_.clear();
                state_ = State::kClosing;
                return;
            }
            if (!key || !VerifyAnswer(*key, greeting_, in_.data(), &ospid)) {
                if (metrics_) metrics_->Refusal("wrong_answer");
                Hostile().Note("handshakes refused", std::string(RoleName(role_)) + " " + peer_ + " handshake refused");
                out_.clear();
                state_ = State::kClosing;
                return;
            }
            ospid_ = ospid;
            LOG4CPLUS_INFO(Log(), RoleName(role_) << " " << peer_ << " connected, site " << ospid_);
            in_.clear();
            state_ = State::kHeader;
        } else if (state_ == State::kHeader) {
            header_ = ParseRequestHeader(in_.data());
            in_.clear();
            // Checked before any of the body is read, which bounds in_: a length of 262144 passes,
            // 262145 is refused. The session has to close, since the unread body would otherwise
            // be parsed as the next header.
            if (header_.length < 0 || uint32_t(header_.length) > limits::kRefServerMaxPayloadBytes) {
                Response r;
                r.code = kErrTooLong;
                r.message = "request body of " + std::to_string(header_.length) + " bytes refused";
                out_ += EncodeResponse(r);
                Hostile().Note("bad requests", std::string(RoleName(role_)) + " " + peer_ + " cmd " +
                                                   std::to_string(header_.command) + " len " +
                                                   std::to_string(header_.length) + " -> " + std::to_string(r.code) +
                                                   " (closing)");
                state_ = State::kClosing;
                return;
            }
            state_ = State::kPayload;
        } else {
            // A busy session still reads its first request in full, so the refusal goes out as the
            // answer to that request.
            if (busy_) {
                Response r;
                r.code = kErrBusy;
                r.message = "server busy";
                r.close_after = true;
                Answer(r, 0);
            } else if (!handler_) {
                state_ = State::kWaiting;  // the server hands the request to a worker
                return;
            } else {
                auto t0 = std::chrono::steady_clock::now();
                Response r = handler_->Handle(role_, peer_, header_, in_.data(), in_.size());
                Answer(r, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
        }
    }
}

// The header is copied, not moved, because Answer() still logs and counts from header_. The state
// stays kWaiting until Complete().
Session::Pending Session::TakePending() {
    Pending p{header_, std::move(in_)};
    in_.clear();
    return p;
}

void Session::Complete(const Response& r, double ms) {
    // A session that closed in the meantime drops the late answer, and a second Complete() for the
    // same request does nothing.
    if (state_ != State::kWaiting) return;
    Answer(r, ms);
    Step();  // nothing to read yet; keeps the states in one place
}

void Session::Answer(const Response& r, double ms) {
    out_ += EncodeResponse(r);
    // Metrics take seconds: 250 ms is passed as 0.25.
    if (metrics_) metrics_->Request(role_, header_.command, r.code, ms / 1000);
    // Works on a copy, so flattening tabs and line breaks and cutting at 120 characters affect the
    // log line only.
    std::string msg = r.message;
    for (char& c : msg)
        if (c == '\t')
            c = ' ';
        else if (c == '\n')
            c = ';';
    std::ostringstream line;
    // The time is cut, not rounded, to three decimals: 1.23456 ms gives int(1234.56) = 1234 and
    // prints as 1.234.
    line << RoleName(role_) << " " << peer_ << " site " << header_.ospid << " cmd " << header_.command << " len "
         << header_.length << " -> " << r.code << (msg.empty() ? "" : " [" + msg.substr(0, 120) + "]")
         << (r.summary.empty() ? "" : " " + r.summary) << " " << int(ms * 1000) / 1000.0 << " ms";
    // Requests no conforming client sends are what strangers send by the thousand.
    if (r.code == kErrProtocol || r.code == kErrCommand || r.code == kErrMalformed)
        Hostile().Note("bad requests", line.str());
    else if (r.code == kErrBusy)
        Hostile().Note("refusals", line.str());
    else
        LOG4CPLUS_INFO(Log(), line.str());
    // Must be empty before kHeader is entered, or Wanted() would subtract the old payload's size
    // from the header size.
    in_.clear();
    state_ = r.close_after ? State::kClosing : State::kHeader;
}

}  // namespace refserver
