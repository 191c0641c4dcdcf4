/*
 * Sends requests one after another over a curl handle that lives as long as the Http object, so
 * cookies and the connection carry over. The constructor sets the options that hold for all
 * requests; Send sets those that vary, and sets them anew each time because the handle remembers
 * the last request's. During the transfer curl calls OnBody and OnHeader, which fill the
 * HttpResponse on Send's stack. A failed transfer comes back in that response, with reached false
 * and the reason in error.
 */
#include "tools/ostrel-guard/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "tools/ostrel-guard/guard_limits.h"

namespace guard {

namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<HttpResponse*>(user);
    const size_t n = size * count;
    // Tested before appending, so the body never grows past the limit. Returning less than n makes
    // curl fail the transfer, and Send then reports reached as false.
    if (out->body.size() + n > kMaxAnswerBytes) return 0;  // ends the transfer with an error
    out->body.append(data, n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<HttpResponse*>(user);
    const size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) out->headers.clear();  // a new answer (after a 100 or a redirect)
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t b = colon + 1, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ')) --e;
    // "Content-Type: text/html\r\n" is stored as content-type with the value text/html; a repeated
    // header replaces the earlier one.
    out->headers[name] = line.substr(b, e - b);
    return n;
}

struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
};

}  // namespace

struct Http::Impl {
    CURL* curl = nullptr;
    long timeout_ms = 0;
};

Http::Http(long timeout_ms) : impl_(std::make_unique<Impl>()) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->curl = curl_easy_init();
    impl_->timeout_ms = timeout_ms;
    CURL* c = impl_->curl;
    // Without a handle the object still answers: Send returns an error and FormEscape an empty
    // string.
    if (!c) return;
    // Set once: each setting of the cookie file adds to a list curl keeps until cleanup.
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory only
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    // The clients answer on loopback; a proxy from the environment must not see their passwords.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
}

Http::~Http() {
    if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

std::string Http::FormEscape(const std::string& text) {
    if (!impl_->curl) return std::string();
    // Percent-encodes what would break a form: "a b&c" becomes "a%20b%26c".
    char* e = curl_easy_escape(impl_->curl, text.data(), int(text.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

HttpResponse Http::Send(const HttpRequest& r) {
    HttpResponse out;
    CURL* c = impl_->curl;
    if (!c) {
        out.error = "cannot set up libcurl";
        return out;
    }
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &out);
    if (r.post) {
        // curl keeps this pointer without copying, so the request must live until the transfer
        // ends. The explicit size lets a body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(r.body.size()));
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        // Turns the handle back to GET after an earlier POST.
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    // Set for requests without a login too; otherwise the last request's user and password would
    // stay on the handle.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(r.basic_auth ? CURLAUTH_BASIC : CURLAUTH_NONE));
    curl_easy_setopt(c, CURLOPT_USERNAME, r.basic_auth ? r.user.c_str() : nullptr);
    curl_easy_setopt(c, CURLOPT_PASSWORD, r.basic_auth ? r.password.c_str() : nullptr);
    CurlSlist headers;
    // An empty Expect header stops curl from announcing a larger POST and waiting for a 100 answer
    // first.
    headers.list = curl_slist_append(headers.list, "Expect:");
    for (const std::string& h : r.headers) headers.list = curl_slist_append(headers.list, h.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    const CURLcode rc = curl_easy_perform(c);
    // Neither the list nor the body outlives this call.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    if (rc != CURLE_OK) {
        out.error = curl_easy_strerror(rc);
        return out;
    }
    // Any HTTP answer counts as reached, a 403 or 500 too; callers judge the status.
    out.reached = true;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    return out;
}

}  // namespace guard
