// One HTTP connection to a torrent client's remote interface over libcurl: keeps its cookies
// (a login) and its connection between requests. Never logs a request, so a password or a
// session cookie never reaches a log.
#ifndef OSTREL_TOOLS_GUARD_HTTP_H
#define OSTREL_TOOLS_GUARD_HTTP_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace guard {

struct HttpRequest {
    std::string url;
    bool post = false;
    std::string body;                  // sent as is for a POST
    std::vector<std::string> headers;  // "Name: value"
    bool basic_auth = false;
    std::string user, password;
};

struct HttpResponse {
    bool reached = false;  // false: no answer at all (`error` says why)
    std::string error;
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class Http {
public:
    // `timeout_ms` bounds every request from connect to the last byte.
    explicit Http(long timeout_ms);
    ~Http();
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    HttpResponse Send(const HttpRequest& request);
    // `text` in application/x-www-form-urlencoded form.
    std::string FormEscape(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace guard

#endif
