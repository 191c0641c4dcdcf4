/*
 * Reads a tab-separated list into entries and enrols them one after another, counting what became
 * of each. ReadIngestList checks the whole list first; Ingest then works out each file's identity,
 * skips those the registry knows and passes the rest to Enroll. Files that fail are counted and do
 * not end the run. The summary collects the totals, which feed both the progress line and
 * DescribeIngest.
 */
#include "tools/ostrel-refserver/ingest.h"

#include <chrono>
#include <sstream>

#include "cli/options.h"
#include "tools/ostrel-refserver/file_identity.h"

namespace refserver {

namespace {

// Empty fields are kept so that positions hold: a path, two tabs and 3 give an empty id and set 3.
// An empty line gives one empty field, so the first field exists in any result.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
        at = tab + 1;
    }
}

std::string Clock(double seconds) {
    // Written as a negated comparison so that NaN is caught along with the negative value that
    // means unknown. The upper limit keeps the conversion to long in range. Below it, 3725.4 gives
    // 1:02:05.
    if (!(seconds >= 0) || seconds > 1e8) return "--:--:--";
    const long s = long(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

}  // namespace

// Entries read before a bad line stay in the output, so callers must go by the return value. The
// line number counts blank and comment lines too, to agree with what an editor shows.
bool ReadIngestList(std::istream& in, std::vector<IngestEntry>* out, std::string* error) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Lists written on Windows end lines with a carriage return, which would otherwise become
        // part of the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = SplitTabs(line);
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (f.size() > 3) return fail("more than three tab-separated fields (path, id, set)");
        if (f[0].empty()) return fail("no path");
        IngestEntry e;
        e.path = f[0];
        long long v;
        if (f.size() > 1 && !f[1].empty() && f[1] != "-") {
            if (!cli::ParseWhole(f[1].c_str(), 1, INT64_MAX, &v)) return fail("bad content id " + f[1]);
            e.id = v;
        }
        if (f.size() > 2 && !f[2].empty() && f[2] != "-") {
            if (!cli::ParseWhole(f[2].c_str(), 0, INT32_MAX, &v)) return fail("bad set " + f[2]);
            e.set = int32_t(v);
        }
        out->push_back(std::move(e));
    }
    // Reaching the end also stops the loop, so only a real read error is told apart here.
    if (in.bad()) {
        *error = "the list cannot be read";
        return false;
    }
    return true;
}

IngestSummary Ingest(Registry& registry, FingerprintSource& source, const std::vector<IngestEntry>& entries,
                     const EnrollOptions& options, bool bar, FILE* out, FILE* err) {
    IngestSummary sum;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    auto draw = [&](size_t done, const std::string& current) {
        if (!bar) return;
        const double s = elapsed();
        // Assumes the remaining files take as long as the average so far: 10 of 40 done in 50 s
        // leaves 150 s. With none done, -1 makes Clock print dashes.
        const double left = done > 0 ? s / double(done) * double(entries.size() - done) : -1;
        std::fprintf(err, "\r\033[Kfiles %zu/%zu  content %.2f h  windows %lld  %.1f content-s/s  left %s  %s", done,
                     entries.size(), sum.content_seconds / 3600.0, static_cast<long long>(sum.windows),
                     s > 0 ? sum.content_seconds / s : 0.0, Clock(left).c_str(), current.c_str());
        std::fflush(err);
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const IngestEntry& e = entries[i];
        draw(i, e.path);
        FileIdentity identity;
        std::string error;
        if (!ComputeFileIdentity(e.path, &identity, &error)) {
            if (bar) std::fprintf(err, "\r\033[K");
            std::fprintf(err, "ostrel-refserver: %s: %s (skipped)\n", e.path.c_str(), error.c_str());
            ++sum.failed;
            continue;
        }
        // Asked before Enroll, so re-running a list costs only the identity of files registered
        // earlier.
        if (registry.FindFile(identity)) {
            ++sum.skipped;
            continue;
        }
        // A fresh copy per entry keeps one line's id or set from carrying over to the next.
        EnrollOptions opt = options;
        if (e.id) opt.id = e.id;
        if (e.set) opt.set = *e.set;
        EnrollResult r;
        if (!Enroll(registry, source, e.path, opt, &r, &error)) {
            if (bar) std::fprintf(err, "\r\033[K");
            std::fprintf(err, "ostrel-refserver: %s: %s (skipped)\n", e.path.c_str(), error.c_str());
            ++sum.failed;
            continue;
        }
        ++sum.registered;
        sum.content_seconds += r.duration;
        sum.windows += r.video_windows + r.audio_windows;
        sum.variant_windows += r.variant_windows;
        // Clears the progress line first, so the description does not land in the middle of it
        // when both streams share a terminal.
        if (bar) std::fprintf(err, "\r\033[K");
        std::fputs(DescribeEnrollment(e.path, opt.set, r).c_str(), out);
        std::fflush(out);
    }
    draw(entries.size(), "");
    if (bar) std::fprintf(err, "\n");
    sum.seconds = elapsed();
    return sum;
}

std::string DescribeIngest(const IngestSummary& s) {
    const std::string variants =
        s.variant_windows ? ", " + std::to_string(s.variant_windows) + " mirrored and gray video windows" : "";
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "registered %d file(s) (%.2f h of content, %lld windows%s) in %.1f s, %.1f content-s/s; "
                  "%d registered already, skipped; %d failed\n",
                  s.registered, s.content_seconds / 3600.0, static_cast<long long>(s.windows), variants.c_str(),
                  s.seconds, s.seconds > 0 ? s.content_seconds / s.seconds : 0.0, s.skipped, s.failed);
    return buf;
}

}  // namespace refserver
