#include "check_inputs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace check {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

void Walk(const fs::path& dir, std::vector<std::string>* out, std::vector<std::string>* problems) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) {
        problems->push_back(dir.string() + ": " + ec.message());
        return;
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        // Symbolic links are not followed into folders, so a loop cannot trap the walk.
        fs::file_status st = fs::symlink_status(p, ec);
        if (fs::is_directory(st))
            Walk(p, out, problems);
        else if (fs::is_regular_file(fs::status(p, ec)))
            out->push_back(p.string());
    }
}

}  // namespace

std::vector<std::string> ExpandPaths(const std::vector<std::string>& args, std::vector<std::string>* problems) {
    std::vector<std::string> out;
    for (const std::string& a : args) {
        std::error_code ec;
        fs::file_status st = fs::status(a, ec);
        if (fs::is_directory(st))
            Walk(a, &out, problems);
        else  // a missing file is still checked, so that its line shows the library's answer
            out.push_back(a);
    }
    return out;
}

bool ReadSiteFile(const std::string& path, std::string* site, std::string* error) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        *error = path + " is a folder, not a site file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line, joined;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (!joined.empty() && joined.back() != ';') joined += ";";
        joined += t;
    }
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    if (joined.empty()) {
        *error = path + " holds no site configuration";
        return false;
    }
    *site = joined;
    return true;
}

bool NamesAServer(const std::string& site) {
    for (size_t at = 0; at <= site.size();) {
        size_t end = site.find(';', at);
        if (end == std::string::npos) end = site.size();
        std::string pair = site.substr(at, end - at);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && Trim(pair.substr(0, eq)) == "apitype") {
            std::string v = Trim(pair.substr(eq + 1));
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            return !v.empty() && *end == '\0' && n >= 1 && n <= 3;
        }
        at = end + 1;
    }
    return false;
}

std::string WithQuietConsole(const std::string& site) {
    size_t at = 0;
    while (at <= site.size()) {
        size_t end = site.find(';', at);
        if (end == std::string::npos) end = site.size();
        std::string pair = site.substr(at, end - at);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && Trim(pair.substr(0, eq)) == "console_level") return site;
        at = end + 1;
    }
    std::string t = Trim(site);
    return t + (t.empty() || t.back() == ';' ? "" : ";") + "console_level=OFF";
}

std::string ExecutorProblem() {
    const char* named = std::getenv("OSTREL_TASKBAY");
    if (named != nullptr && named[0] != '\0')
        return std::string("the job executor cannot be started: OSTREL_TASKBAY names ") + named;
    return "the job executor cannot be started: no runnable Taskbay beside libostrelapi.so, beside "
           "ostrel-check or on PATH (OSTREL_TASKBAY names another)";
}

}  // namespace check
