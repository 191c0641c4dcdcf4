/*
 * Turns what the user names into the list of files to check and the configuration string to check
 * them with. ExpandPaths hands each named folder to a Walker, which alternates between Walk for a
 * folder and Visit for an entry and appends to one shared output list. The site helpers work on a
 * string of ';'-separated pairs, which ReadSiteFile builds from a file.
 */
#include "tools/ostrel-check/check_inputs.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "keyvalue/key_value.h"

namespace check {

namespace fs = std::filesystem;

namespace {

struct Walker {
    const WalkOptions& walk;
    std::vector<std::string>* out;
    std::vector<std::string>* problems;
    std::vector<std::pair<dev_t, ino_t>> open_folders;  // the folders being walked, outermost first

    void Walk(const fs::path& dir, int depth) {
        struct stat self;
        // Device and inode identify a folder whatever path led to it. Only the folders above the
        // current one are compared, so a folder reached by two separate links is walked twice.
        if (stat(dir.c_str(), &self) == 0) {
            // A link back to a folder being walked holds nothing new and would never end.
            for (const auto& id : open_folders)
                if (id.first == self.st_dev && id.second == self.st_ino) return;
            open_folders.emplace_back(self.st_dev, self.st_ino);
        }
        std::error_code ec;
        std::vector<fs::path> entries;
        // The error_code overloads report failure through ec instead of throwing. Entries are
        // gathered first because a directory is read in no set order; if reading fails midway,
        // those already gathered are dropped and the folder is reported.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        if (ec) {
            problems->push_back(dir.string() + ": " + ec.message());
        } else {
            std::sort(entries.begin(), entries.end());
            for (const fs::path& p : entries) Visit(p, depth);
        }
        if (!open_folders.empty()) open_folders.pop_back();
    }

    void Visit(const fs::path& p, int depth) {
        std::error_code ec;
        if (Excluded(p.string(), walk)) return;
        // symlink_status looks at the link itself and status at what it points to. A dangling link
        // is neither folder nor regular file, so it is passed over silently.
        const fs::file_status own = fs::symlink_status(p, ec);
        const fs::file_status target = fs::is_symlink(own) ? fs::status(p, ec) : own;
        if (fs::is_directory(target)) {
            // Links to folders are entered only when asked: by default a walk stays in its tree.
            if (fs::is_symlink(own) && !walk.follow_links) return;
            // A named folder is walked at depth 1, so max_depth 1 enters no subfolder and 2 enters
            // one level of them.
            if (walk.max_depth < 0 || depth < walk.max_depth) Walk(p, depth + 1);
        } else if (fs::is_regular_file(target)) {
            out->push_back(p.string());
        }
    }
};

}  // namespace

bool Excluded(const std::string& path, const WalkOptions& walk) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const std::string& glob : walk.excludes) {
        const bool by_path = glob.find('/') != std::string::npos;
        if (fnmatch(glob.c_str(), by_path ? path.c_str() : name.c_str(), 0) == 0) return true;
    }
    return false;
}

std::vector<std::string> ExpandPaths(const std::vector<std::string>& args, const WalkOptions& walk,
                                     std::vector<std::string>* problems) {
    std::vector<std::string> out;
    Walker walker{walk, &out, problems, {}};
    // Named paths are not tested against the excludes, and a file reached through two arguments is
    // listed twice.
    for (const std::string& a : args) {
        std::error_code ec;
        fs::file_status st = fs::status(a, ec);
        if (fs::is_directory(st))
            walker.Walk(a, 1);
        else
            out.push_back(a);
    }
    return out;
}

std::vector<std::string> SplitPathList(const std::string& text, bool nul_separated) {
    std::vector<std::string> out;
    const char sep = nul_separated ? '\0' : '\n';
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(sep, at);
        // The last entry needs no separator after it.
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool ReadSiteFile(const std::string& path, std::string* site, std::string* error) {
    std::string text;
    if (!keyvalue::ReadFile(path, "site file", &text, error)) return false;
    std::string joined;
    for (const keyvalue::Line& l : keyvalue::MeaningfulLines(text)) {
        // A line may already end in ';': "a=1;" followed by "b=2" joins to "a=1;b=2", without an
        // empty pair between them.
        if (!joined.empty() && joined.back() != ';') joined += ";";
        joined += l.text;
    }
    if (joined.empty()) {
        *error = path + " holds no site configuration";
        return false;
    }
    *site = joined;
    return true;
}

bool NamesAServer(const std::string& site) {
    std::string v;
    if (!keyvalue::FindSeparated(site, ';', "apitype", &v)) return false;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // The whole value must be a number from 1 to 3: "2" is accepted, while "2x" stops at the x and
    // is refused.
    return !v.empty() && *end == '\0' && n >= 1 && n <= 3;
}

std::string WithQuietConsole(const std::string& site) {
    std::string v;
    if (keyvalue::FindSeparated(site, ';', "console_level", &v)) return site;
    std::string t = keyvalue::Trim(site);
    // Trimming first lets the test see a ';' that stands before trailing blanks. "apitype=1"
    // becomes "apitype=1;console_level=OFF", and an empty site gets no leading ';'.
    return t + (t.empty() || t.back() == ';' ? "" : ";") + "console_level=OFF";
}

std::string ExecutorProblem() {
    const char* named = std::getenv("OSTREL_TASKBAY");
    // A variable that is set but empty counts as not set.
    if (named != nullptr && named[0] != '\0')
        return std::string("the job executor cannot be started: OSTREL_TASKBAY names ") + named;
    return "the job executor cannot be started: no runnable Taskbay beside libostrelapi.so, beside "
           "ostrel-check or on PATH (OSTREL_TASKBAY names another)";
}

}  // namespace check
