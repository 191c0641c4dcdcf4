// tovi-host: plays the host client for ToviFiltering. Holds the host presence, writes a share
// database, starts the add-on, may send the stop notice or go away, waits for the add-on to end,
// prints the filter database and exits with the add-on's exit code.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addon/app_paths.h"
#include "cli/options.h"
#include "addon/settings.h"
#include "addon/sqlite_db.h"
#include "addon/sqlite_exception.h"
#include "platform/host_presence.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"

namespace {

const char kUsage[] =
    "usage: tovi-host [options] [FILE...]\n"
    "\n"
    "Plays the host client for ToviFiltering: holds the host presence (ToviFrameClass.lock in the\n"
    "runtime folder), writes a share database listing each FILE (key K1, K2, ... in order), starts\n"
    "ToviFiltering SHARE_DB NAME, runs the timed actions, waits for the add-on to end and exits with\n"
    "its exit code (2 for an error of tovi-host itself).\n"
    "\n"
    "  --share-db PATH        share database to write, replaced if it exists (default ShareDB.db)\n"
    "  --name NAME            base name of the filter database (default user)\n"
    "  --entry KEY DIR NAME   one more entry with these texts as they are (DIR should end with /);\n"
    "                         an empty text is stored as NULL\n"
    "  --key-prefix P         keys of the FILE entries: P1, P2, ... (default K)\n"
    "  --addon PATH           the add-on program (default: ToviFiltering beside tovi-host, else\n"
    "                         the installed one)\n"
    "  --arg TEXT             start the add-on with these arguments instead (repeatable; none: no\n"
    "                         arguments at all with --no-args)\n"
    "  --no-args              start the add-on without arguments\n"
    "  --no-presence          do not hold the host presence\n"
    "  --when-file PATH       start the timed actions once PATH exists\n"
    "  --stop MS              MS ms later, send the stop notice (from the add-on's settings)\n"
    "  --send MS TEXT         MS ms later, send TEXT as one message (escapes \\n, \\0, \\\\)\n"
    "  --vanish MS            MS ms later, give up the host presence\n"
    "  --print                print the filter database after the add-on ended:\n"
    "                         idx|szToviHashKey|nOstrelID|szOstrelHashkey|szOstrelAudioID|nOstrelCode|nOstrelSet\n"
    "  -h, --help             this text\n"
    "  -V, --version          the version\n"
    "Options take their value after a space or '=' (--name=user); \"--\" ends the options.\n"
    "\n"
    "Environment: $TOVI_RUNTIME_DIR / $XDG_RUNTIME_DIR choose the runtime folder, $TOVI_CONFIG the\n"
    "settings file, as for the add-on; both programs see the same environment.\n"
    "\n"
    "Exit code: the add-on's exit code; 2 for an error of tovi-host itself (a bad command line,\n"
    "a share database that cannot be written, an add-on that cannot start).\n";

constexpr int kToolError = 2;

// Numbering starts at 256, above the range of a character, so a long option's id cannot be
// mistaken for 'h', 'V', or the ':' and '?' that getopt_long returns for errors.
enum OptionId {
    kShareDb = 256,
    kName,
    kEntry,
    kKeyPrefix,
    kAddon,
    kArg,
    kNoArgs,
    kNoPresence,
    kWhenFile,
    kStop,
    kSend,
    kVanish,
    kPrint,
};

// A null flag pointer makes getopt_long return the last column. --help and --version reuse the
// short letters, so both spellings take one path. The row of zeros ends the table. A new option
// needs an id, a row here, a case in main and a line in kUsage.
const option kOptions[] = {
    {"share-db", required_argument, nullptr, kShareDb},
    {"name", required_argument, nullptr, kName},
    {"entry", required_argument, nullptr, kEntry},
    {"key-prefix", required_argument, nullptr, kKeyPrefix},
    {"addon", required_argument, nullptr, kAddon},
    {"arg", required_argument, nullptr, kArg},
    {"no-args", no_argument, nullptr, kNoArgs},
    {"no-presence", no_argument, nullptr, kNoPresence},
    {"when-file", required_argument, nullptr, kWhenFile},
    {"stop", required_argument, nullptr, kStop},
    {"send", required_argument, nullptr, kSend},
    {"vanish", required_argument, nullptr, kVanish},
    {"print", no_argument, nullptr, kPrint},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
constexpr int kPollMs = 5;
// Upper limit for reaching the socket, counted afresh for each message; kPollMs is the sleep
// between two checks.
constexpr int kConnectWaitMs = 2000;

// dir and name are joined without a separator when the file is looked up, so dir has to bring its
// own final slash. An empty text becomes NULL in the table.
struct Entry {
    std::string key, dir, name;
};

// ms counts from one start time shared by the actions, not from the previous action. text is
// filled for kSend; kStop takes its message from the settings later, because --addon may still
// follow on the command line.
struct Action {
    enum Kind { kStop, kSend, kVanish } kind;
    int ms;
    std::string text;
};

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == '0' ? '\0' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Returns the exit code, so that main can report and leave in one statement.
int Fail(const std::string& text) {
    std::fprintf(stderr, "tovi-host: %s\n", text.c_str());
    return kToolError;
}

// Only a share database of an earlier run, or an empty file, is replaced: a mistyped path must not
// cost a user's file.
bool Replaceable(const std::string& path, std::string* error) {
    struct stat st;
    // lstat looks at a symbolic link itself, so a link is not a regular file here and is refused,
    // whatever it points to.
    if (lstat(path.c_str(), &st) != 0) return true;
    if (S_ISREG(st.st_mode)) {
        char head[16] = {};
        FILE* f = std::fopen(path.c_str(), "rb");
        size_t got = f != nullptr ? std::fread(head, 1, sizeof head, f) : 0;
        if (f != nullptr) std::fclose(f);
        // The literal has 15 characters plus its terminating zero, which together are the 16 bytes
        // an SQLite file begins with. A file shorter than that, or one that cannot be opened,
        // leaves got below 16 and is refused unless its size is 0.
        if (st.st_size == 0 || (got == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0)) return true;
    }
    *error = "exists and is not an SQLite database; not replaced";
    return false;
}

bool WriteShareDB(const std::string& path, const std::vector<Entry>& entries, std::string* error) {
    if (!Replaceable(path, error)) return false;
    // The old file must go, since CREATE TABLE fails if tblShareFile is already there. The result
    // is ignored because there may be nothing to remove.
    unlink(path.c_str());
    try {
        CppSQLite3DB db;
        db.Open(path);
        // The host's table has more columns than the add-on reads.
        db.ExecStatement(
            "CREATE TABLE tblShareFile(nIdx INTEGER PRIMARY KEY AUTOINCREMENT, szFileKey TEXT, szFilePath TEXT, "
            "szFileName TEXT, szFileKeyMD5 TEXT, nFileSize INTEGER, nShareState INTEGER)");
        // One transaction for the rows spares a sync to disk per insert, and an exception before
        // COMMIT leaves none of them committed.
        db.ExecStatement("BEGIN");
        for (const Entry& e : entries) {
            // The statement is built per entry because an empty text puts the word NULL where a
            // placeholder would stand. With an empty dir the list is (?, NULL, ?, ?, ?, 1) and
            // takes four values.
            std::string sql =
                "INSERT INTO tblShareFile(szFileKey, szFilePath, szFileName, szFileKeyMD5, nFileSize, "
                "nShareState) VALUES(" +
                std::string(e.key.empty() ? "NULL" : "?") + ", " + (e.dir.empty() ? "NULL" : "?") + ", " +
                (e.name.empty() ? "NULL" : "?") + ", ?, ?, 1)";
            std::vector<SqlValue> values;
            // Has to skip the same empty texts, in the same order, as the placeholders above;
            // otherwise the values shift into the wrong columns.
            for (const std::string* t : {&e.key, &e.dir, &e.name}) {
                if (!t->empty()) values.push_back(*t);
            }
            values.push_back(std::string("md5-of-") + e.key);
            struct stat st;
            // An entry whose file cannot be found is still written, with size -1, so --entry can
            // list files that do not exist.
            values.push_back(int32_t(stat((e.dir + e.name).c_str(), &st) == 0 ? st.st_size : -1));
            // Turns a failure code into the exception, so that both kinds of failure reach the
            // caller through *error.
            if (db.ExecStatement(sql, values) != 0) throw CppSQLite3Exception(kCppSQLiteError, "insert failed");
        }
        db.ExecStatement("COMMIT");
        return true;
    } catch (const CppSQLite3Exception& e) {
        *error = e.ErrorMessage();
        return false;
    }
}

// Returns 0 or kToolError. A missing database counts as 0, so the add-on's own exit code stands.
int PrintFilterDB(const std::string& path) {
    // Opening would create it: an add-on that ended early wrote none.
    if (access(path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "tovi-host: no filter database %s\n", path.c_str());
        return 0;
    }
    try {
        CppSQLite3DB db;
        db.Open(path);
        CppSQLite3Query q = db.ExecQuery(
            "SELECT idx, szToviHashKey, nOstrelID, szOstrelHashkey, szOstrelAudioID, nOstrelCode, nOstrelSet FROM "
            "tblOstrelFilter ORDER BY idx");
        while (!q.IsEof()) {
            for (int i = 0; i < q.FieldCount(); ++i) {
                // A null text prints as nothing between its bars. The bar goes before each field
                // but the first, so seven fields give six bars.
                const char* t = q.FieldText(i);
                std::printf("%s%s", i ? "|" : "", t != nullptr ? t : "");
            }
            std::printf("\n");
            q.NextRow();
        }
        return 0;
    } catch (const CppSQLite3Exception& e) {
        return Fail(path + ": " + e.ErrorMessage());
    }
}

// Puts the working directory in front without tidying the result: in /tmp/x, ../a.mp3 becomes
// /tmp/x/../a.mp3. The file need not exist. If the working directory cannot be read, the path
// comes back unchanged.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

}  // namespace

// The checks and preparations that can fail come before child.Start, so those errors return with
// no add-on running. Once it has started, main does not return until it has ended.
int main(int argc, char** argv) {
    std::string share_db = "ShareDB.db", name = "user", addon, key_prefix = "K", when_file;
    std::vector<std::string> files, addon_args;
    std::vector<Entry> extra;
    std::vector<Action> actions;
    bool print = false, presence = true, custom_args = false;
    // Accepts 0 to 3600000, one hour, so the cast to int loses nothing. A bad value ends the
    // program from inside the lambda, while nothing has been written or started yet.
    auto ms = [](const char* text) {
        long long v;
        if (!cli::ParseWhole(text, 0, 3600000, &v)) {
            std::exit(cli::Refuse("tovi-host", "bad milliseconds \"" + std::string(text) + "\"", kToolError));
        }
        return static_cast<int>(v);
    };
    // Options and files may come in any order; "--" ends the options. Without permutation, so that
    // the options of several values (--entry, --send) can take the words after their first.
    opterr = 0;
    for (;;) {
        // getopt_long returns -1 both for a FILE and for "--", but steps over the latter only. For
        // the words a.mp3 -- -b, the first call leaves optind at 1, so a.mp3 is a file; the next
        // moves it from 2 to 3 past "--", and -b is taken as a file too.
        const int before = optind;
        // "+" stops at the first word that is no option instead of reordering argv; ":" has a
        // missing value reported as ':' rather than '?', which the default case passes on.
        const int c = getopt_long(argc, argv, "+:hV", kOptions, nullptr);
        if (c == -1) {
            if (optind >= argc) break;
            if (optind == before + 1 && std::strcmp(argv[before], "--") == 0) {
                for (; optind < argc; ++optind) files.push_back(argv[optind]);
                break;
            }
            files.push_back(argv[optind++]);
            continue;
        }
        // The further values of an option of several.
        auto more = [&](int n) {
            if (optind + n > argc) {
                const std::string problem =
                    cli::OptionName(c, kOptions) + " needs " + std::to_string(n + 1) + " values";
                std::exit(cli::Refuse("tovi-host", problem, kToolError));
            }
            // Moves optind past the words taken, so they are not parsed again, and returns the
            // first of them. For --entry K9 /d/ x.mp3, optarg is K9 and the result points at /d/.
            // Words beginning with a dash are taken as well.
            optind += n;
            return argv + optind - n;
        };
        if (cli::AnswerHelpOrVersion(c, kUsage, "tovi-host")) return 0;
        switch (c) {
            case kShareDb: share_db = optarg; break;
            case kName: name = optarg; break;
            case kEntry: {
                char** rest = more(2);
                extra.push_back({optarg, rest[0], rest[1]});
                break;
            }
            case kKeyPrefix: key_prefix = optarg; break;
            case kAddon: addon = optarg; break;
            case kArg:
                // Kept apart from addon_args because an empty list is a valid choice: --no-args
                // sets the flag and adds nothing.
                custom_args = true;
                addon_args.push_back(optarg);
                break;
            case kNoArgs: custom_args = true; break;
            case kNoPresence: presence = false; break;
            case kWhenFile: when_file = optarg; break;
            case kStop: actions.push_back({Action::kStop, ms(optarg), ""}); break;
            case kSend: {
                char** rest = more(1);
                actions.push_back({Action::kSend, ms(optarg), Unescape(rest[0])});
                break;
            }
            case kVanish: actions.push_back({Action::kVanish, ms(optarg), ""}); break;
            case kPrint: print = true; break;
            default: return cli::Refuse("tovi-host", cli::OptionProblem(argv, c), kToolError);
        }
    }

    std::string runtime_dir, error;
    // Needed even with --no-presence, as the socket path is built from it too.
    if (!platform::RuntimeDir(&runtime_dir, &error)) return Fail(error);
    std::string self_dir = platform::ExecutableDir();
    if (addon.empty()) {
        addon = self_dir + "/ToviFiltering";
        // Installed, the add-on lives with Taskbay rather than beside the tools.
        const std::string installed = self_dir + "/" OSTREL_ADDON_FROM_BINDIR "/ToviFiltering";
        // If neither program is executable, the path beside tovi-host stays and is the one named
        // in the error below.
        if (access(addon.c_str(), X_OK) != 0 && access(installed.c_str(), X_OK) == 0) addon = installed;
    }

    std::vector<Entry> entries;
    int n = 0;
    for (const std::string& f : files) {
        std::string path = Absolute(f);
        size_t slash = path.rfind('/');
        // /m/a.mp3 as the second file gives K2, /m/ and a.mp3. Without any slash rfind returns
        // npos, and npos + 1 wraps to 0: the folder is empty and the name is the whole path.
        entries.push_back({key_prefix + std::to_string(++n), path.substr(0, slash + 1), path.substr(slash + 1)});
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    if (!WriteShareDB(share_db, entries, &error)) return Fail(share_db + ": " + error);

    std::string notice;
    // The settings are loaded only when a --stop is present, so other runs do not depend on them
    // here. Doing it before the start lets a bad settings file end the run early.
    for (const Action& a : actions) {
        if (a.kind != Action::kStop) continue;
        std::string addon_dir = addon.substr(0, addon.rfind('/') == std::string::npos ? 0 : addon.rfind('/'));
        AddonSettings settings;
        if (!LoadSettings(SettingsPath(addon_dir), &settings, &error)) return Fail(error);
        notice = settings.stop_notice;
    }

    // Held before the add-on starts, so it is in place from the add-on's first moment. The pointer
    // owns the lock; with --no-presence it stays null and the later resets do nothing.
    std::unique_ptr<platform::LockFile> host;
    if (presence && platform::HoldHostPresence(runtime_dir, &host) != platform::LockFile::kLocked) {
        return Fail("cannot hold the host presence in " + runtime_dir + " (another host runs?)");
    }

    // The program's path comes first, as argv[0] does by convention, so the list is not empty even
    // with --no-args.
    std::vector<std::string> args = {addon};
    if (custom_args) {
        args.insert(args.end(), addon_args.begin(), addon_args.end());
    } else {
        args.push_back(share_db);
        args.push_back(name);
    }
    struct stat st;
    if (stat(addon.c_str(), &st) != 0) return Fail("cannot start " + addon + ": " + std::strerror(errno));
    // access alone would accept a folder, which usually has execute permission, hence the test for
    // a regular file.
    if (!S_ISREG(st.st_mode) || access(addon.c_str(), X_OK) != 0) {
        return Fail("cannot start " + addon + ": not an executable file");
    }
    platform::ChildProcess child;
    if (!child.Start(addon, args, -1)) return Fail("cannot start " + addon);

    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); };
    while (!when_file.empty() && access(when_file.c_str(), F_OK) != 0 && !child.HasEnded()) pause();
    // Taken after the wait for when_file, so the delays count from its appearance. The steady
    // clock is not disturbed by changes to the system time.
    auto start = std::chrono::steady_clock::now();
    // Actions run in command-line order, not sorted by time: with --stop 500 --vanish 200 the
    // presence goes right after the stop notice, at 500 ms or later. Once the add-on has ended the
    // remaining delays are skipped, but the actions are still carried out.
    for (const Action& a : actions) {
        while (!child.HasEnded() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(a.ms)) pause();
        if (a.kind == Action::kVanish) {
            host.reset();
            continue;
        }
        std::string message = a.kind == Action::kStop ? notice : a.text;
        // The add-on offers its socket from a thread of its own: give it a moment to appear.
        std::unique_ptr<platform::LocalSocket> socket;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
        // Connecting comes first in the condition, so at least one attempt is made even if the
        // add-on has already ended.
        while ((socket = platform::LocalSocket::Connect(runtime_dir + "/ToviFiltering_Pipe")) == nullptr &&
               !child.HasEnded() && std::chrono::steady_clock::now() < deadline) {
            pause();
        }
        // The size is passed along, so zero bytes in the text are sent too. A failure is only
        // reported; later actions still run and the exit code does not change.
        if (socket == nullptr || !socket->Send(message.data(), message.size())) {
            std::fprintf(stderr, "tovi-host: the stop-notice socket does not answer\n");
        }
    }
    while (!child.HasEnded()) pause();
    host.reset();
    // Read only after HasEnded has returned true.
    int code = child.exit_code();
    // The path comes from share_db and name even when --arg gave the add-on other arguments. A
    // database error here replaces the add-on's exit code with 2.
    if (print && PrintFilterDB(FilterDBPath(ShareFolderOf(share_db), name)) != 0) return kToolError;
    return code;
}
