/*
 * Counts events under one mutex and turns the counts into a Prometheus text page. Request and
 * Refusal bump the counters as things happen; Render reads them under the same mutex and adds the
 * gauges its caller passes in, which are not stored here. MetricsHttpAnswer touches none of these
 * counters: it takes an already rendered page as its body and decides from the request line
 * whether to send it.
 */
#include "tools/ostrel-refserver/metrics.h"

#include <cstdio>
#include <sstream>

namespace refserver {

void Metrics::Request(Role role, int32_t command, int32_t code, double seconds) {
    // One lock spans all the updates, so Render cannot meet a request that is in requests_ but not
    // yet in count_ or sum_.
    std::lock_guard<std::mutex> lock(mu_);
    // Commands outside the protocol are counted together: a stranger must not grow the map.
    if (command < kCheckByKey || command > kLogging) command = 0;
    ++requests_[{int(role), command, code}];
    // Finds the first bound not below the time, so a time equal to a bound stays in that bucket,
    // as the "le" label demands. 0.003 s passes 0.0005, 0.001 and 0.0025 and stops at i = 3, the
    // 0.005 bucket.
    size_t i = 0;
    while (i < kLatencyBuckets.size() && seconds > kLatencyBuckets[i]) ++i;
    // A time over the last bound, such as 3 s, goes in no bucket; it shows only in count_, which
    // Render prints as the +Inf bucket.
    if (i < kLatencyBuckets.size()) ++buckets_[i];
    ++count_;
    sum_ += seconds;
}

void Metrics::Refusal(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mu_);
    ++refusals_[reason];
}

std::string Metrics::Render(const Gauges& g) const {
    std::ostringstream o;
    // The default six digits would print a sum of 12345.678 as 12345.7, hiding small increments;
    // nine still print bounds such as 0.1 in their short form.
    o.precision(9);
    std::lock_guard<std::mutex> lock(mu_);
    o << "# HELP ostrel_refserver_requests_total Requests answered, by role, command and answer code.\n"
         "# TYPE ostrel_refserver_requests_total counter\n";
    for (const auto& [k, n] : requests_) {
        const auto& [role, command, code] = k;
        // Command 0 is where Request puts those outside the protocol, hence the label "other".
        o << "ostrel_refserver_requests_total{role=\"" << RoleName(Role(role)) << "\",command=\""
          << (command ? std::to_string(command) : std::string("other")) << "\",code=\"" << code << "\"} " << n
          << "\n";
    }
    o << "# HELP ostrel_refserver_request_seconds Time to answer a request.\n"
         "# TYPE ostrel_refserver_request_seconds histogram\n";
    // Prometheus buckets are cumulative while buckets_ is not, so a running total is printed:
    // counts of 2, 0, 5 come out as 2, 2, 7.
    uint64_t below = 0;
    for (size_t i = 0; i < kLatencyBuckets.size(); ++i) {
        below += buckets_[i];
        o << "ostrel_refserver_request_seconds_bucket{le=\"" << kLatencyBuckets[i] << "\"} " << below << "\n";
    }
    o << "ostrel_refserver_request_seconds_bucket{le=\"+Inf\"} " << count_ << "\n"
      << "ostrel_refserver_request_seconds_sum " << sum_ << "\n"
      << "ostrel_refserver_request_seconds_count " << count_ << "\n";
    o << "# HELP ostrel_refserver_connections Open client connections, by state.\n"
         "# TYPE ostrel_refserver_connections gauge\n"
      << "ostrel_refserver_connections{state=\"handshaking\"} " << g.handshaking << "\n"
      << "ostrel_refserver_connections{state=\"served\"} " << g.served << "\n"
      << "ostrel_refserver_connections{state=\"busy\"} " << g.busy << "\n";
    o << "# HELP ostrel_refserver_refusals_total Connections refused, by reason.\n"
         "# TYPE ostrel_refserver_refusals_total counter\n";
    for (const auto& [reason, n] : refusals_) o << "ostrel_refserver_refusals_total{reason=\"" << reason << "\"} " << n << "\n";
    // A negative file count means the index size is unknown; the window gauges are then left out
    // too, whatever they hold.
    if (g.files >= 0) {
        o << "# HELP ostrel_refserver_index_files Registered files.\n"
             "# TYPE ostrel_refserver_index_files gauge\n"
          << "ostrel_refserver_index_files " << g.files << "\n"
          << "# HELP ostrel_refserver_index_windows Registered fingerprint windows, by kind.\n"
             "# TYPE ostrel_refserver_index_windows gauge\n"
          << "ostrel_refserver_index_windows{kind=\"video\"} " << g.video_windows << "\n"
          << "ostrel_refserver_index_windows{kind=\"audio\"} " << g.audio_windows << "\n";
    }
    return o.str();
}

std::string MetricsHttpAnswer(const std::string& request, const std::string& body) {
    auto answer = [](const char* status, const char* type, const std::string& text) {
        return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    };
    // Without a line end, find_first_of gives npos and substr takes the whole request as the line.
    const size_t eol = request.find_first_of("\r\n");
    const std::string line = request.substr(0, eol);
    // The path lies between the first and the last space: in "GET /metrics HTTP/1.0" these are at
    // 3 and 12, which gives the 8 characters from 4. With a single space both positions are equal,
    // and the next check refuses the line.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 <= sp1 || line.compare(sp2 + 1, 5, "HTTP/") != 0)
        return answer("400 Bad Request", "text/plain", "bad request\n");
    const std::string method = line.substr(0, sp1), path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (method != "GET" && method != "HEAD") return answer("405 Method Not Allowed", "text/plain", "GET only\n");
    // rfind from position 0 is a prefix test: a query string is accepted and ignored, while
    // "/metricsx" gets 404.
    if (path != "/metrics" && path.rfind("/metrics?", 0) != 0) return answer("404 Not Found", "text/plain", "see /metrics\n");
    std::string a = answer("200 OK", "text/plain; version=0.0.4; charset=utf-8", body);
    // Cuts after the blank line that ends the head, so Content-Length still tells the size a GET
    // would send.
    if (method == "HEAD") a.resize(a.find("\r\n\r\n") + 4);
    return a;
}

}  // namespace refserver
