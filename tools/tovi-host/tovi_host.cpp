// tovi-host: plays the host client for ToviFiltering. Holds the host presence, writes a share
// database, starts the add-on, may send the stop notice or go away, waits for the add-on to end,
// prints the filter database and exits with the add-on's exit code.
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
    "  --help                 this text\n"
    "\n"
    "Environment: $TOVI_RUNTIME_DIR / $XDG_RUNTIME_DIR choose the runtime folder, $TOVI_CONFIG the\n"
    "settings file, as for the add-on; both programs see the same environment.\n";

constexpr int kToolError = 2;
constexpr int kPollMs = 5;
constexpr int kConnectWaitMs = 2000;

struct Entry {
  std::string key, dir, name;
};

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

int Fail(const std::string& text) {
  std::fprintf(stderr, "tovi-host: %s\n", text.c_str());
  return kToolError;
}

// Only a share database of an earlier run, or an empty file, is replaced: a mistyped path must not
// cost a user's file.
bool Replaceable(const std::string& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISREG(st.st_mode)) {
    char head[16] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    size_t got = f != nullptr ? std::fread(head, 1, sizeof head, f) : 0;
    if (f != nullptr) std::fclose(f);
    if (st.st_size == 0 || (got == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0)) return true;
  }
  *error = "exists and is not an SQLite database; not replaced";
  return false;
}

bool WriteShareDB(const std::string& path, const std::vector<Entry>& entries, std::string* error) {
  if (!Replaceable(path, error)) return false;
  unlink(path.c_str());
  try {
    CppSQLite3DB db;
    db.Open(path);
    // The host's table has more columns than the add-on reads.
    db.ExecStatement(
        "CREATE TABLE tblShareFile(nIdx INTEGER PRIMARY KEY AUTOINCREMENT, szFileKey TEXT, szFilePath TEXT, "
        "szFileName TEXT, szFileKeyMD5 TEXT, nFileSize INTEGER, nShareState INTEGER)");
    db.ExecStatement("BEGIN");
    for (const Entry& e : entries) {
      std::string sql = "INSERT INTO tblShareFile(szFileKey, szFilePath, szFileName, szFileKeyMD5, nFileSize, "
                        "nShareState) VALUES(" +
                        std::string(e.key.empty() ? "NULL" : "?") + ", " + (e.dir.empty() ? "NULL" : "?") + ", " +
                        (e.name.empty() ? "NULL" : "?") + ", ?, ?, 1)";
      std::vector<SqlValue> values;
      for (const std::string* t : {&e.key, &e.dir, &e.name}) {
        if (!t->empty()) values.push_back(*t);
      }
      values.push_back(std::string("md5-of-") + e.key);
      struct stat st;
      values.push_back(int32_t(stat((e.dir + e.name).c_str(), &st) == 0 ? st.st_size : -1));
      if (db.ExecStatement(sql, values) != 0) throw CppSQLite3Exception(kCppSQLiteError, "insert failed");
    }
    db.ExecStatement("COMMIT");
    return true;
  } catch (const CppSQLite3Exception& e) {
    *error = e.ErrorMessage();
    return false;
  }
}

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

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

int main(int argc, char** argv) {
  std::string share_db = "ShareDB.db", name = "user", addon, key_prefix = "K", when_file;
  std::vector<std::string> files, addon_args;
  std::vector<Entry> extra;
  std::vector<Action> actions;
  bool print = false, presence = true, custom_args = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) {
        std::fprintf(stderr, "tovi-host: %s needs %d value(s)\n", a.c_str(), n);
        std::exit(kToolError);
      }
    };
    auto ms = [&](const char* text) {
      char* end = nullptr;
      long v = std::strtol(text, &end, 10);
      if (end == text || *end != '\0' || v < 0 || v > 3600000) {
        std::fprintf(stderr, "tovi-host: bad milliseconds \"%s\"\n", text);
        std::exit(kToolError);
      }
      return static_cast<int>(v);
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--share-db") {
      need(1);
      share_db = argv[++i];
    } else if (a == "--name") {
      need(1);
      name = argv[++i];
    } else if (a == "--entry") {
      need(3);
      extra.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
    } else if (a == "--key-prefix") {
      need(1);
      key_prefix = argv[++i];
    } else if (a == "--addon") {
      need(1);
      addon = argv[++i];
    } else if (a == "--arg") {
      need(1);
      custom_args = true;
      addon_args.push_back(argv[++i]);
    } else if (a == "--no-args") {
      custom_args = true;
    } else if (a == "--no-presence") {
      presence = false;
    } else if (a == "--when-file") {
      need(1);
      when_file = argv[++i];
    } else if (a == "--stop") {
      need(1);
      actions.push_back({Action::kStop, ms(argv[++i]), ""});
    } else if (a == "--send") {
      need(2);
      actions.push_back({Action::kSend, ms(argv[i + 1]), Unescape(argv[i + 2])});
      i += 2;
    } else if (a == "--vanish") {
      need(1);
      actions.push_back({Action::kVanish, ms(argv[++i]), ""});
    } else if (a == "--print") {
      print = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Fail("unknown option " + a + " (see --help)");
    } else {
      files.push_back(a);
    }
  }

  std::string runtime_dir, error;
  if (!platform::RuntimeDir(&runtime_dir, &error)) return Fail(error);
  std::string self_dir = platform::ExecutableDir();
  if (addon.empty()) {
    addon = self_dir + "/ToviFiltering";
    // Installed, the add-on lives with Taskbay rather than beside the tools.
    const std::string installed = self_dir + "/" OSTREL_ADDON_FROM_BINDIR "/ToviFiltering";
    if (access(addon.c_str(), X_OK) != 0 && access(installed.c_str(), X_OK) == 0) addon = installed;
  }

  std::vector<Entry> entries;
  int n = 0;
  for (const std::string& f : files) {
    std::string path = Absolute(f);
    size_t slash = path.rfind('/');
    entries.push_back({key_prefix + std::to_string(++n), path.substr(0, slash + 1), path.substr(slash + 1)});
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  if (!WriteShareDB(share_db, entries, &error)) return Fail(share_db + ": " + error);

  std::string notice;
  for (const Action& a : actions) {
    if (a.kind != Action::kStop) continue;
    std::string addon_dir = addon.substr(0, addon.rfind('/') == std::string::npos ? 0 : addon.rfind('/'));
    AddonSettings settings;
    if (!LoadSettings(SettingsPath(addon_dir), &settings, &error)) return Fail(error);
    notice = settings.stop_notice;
  }

  std::unique_ptr<platform::LockFile> host;
  if (presence && platform::HoldHostPresence(runtime_dir, &host) != platform::LockFile::kLocked) {
    return Fail("cannot hold the host presence in " + runtime_dir + " (another host runs?)");
  }

  std::vector<std::string> args = {addon};
  if (custom_args) {
    args.insert(args.end(), addon_args.begin(), addon_args.end());
  } else {
    args.push_back(share_db);
    args.push_back(name);
  }
  struct stat st;
  if (stat(addon.c_str(), &st) != 0) return Fail("cannot start " + addon + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode) || access(addon.c_str(), X_OK) != 0) {
    return Fail("cannot start " + addon + ": not an executable file");
  }
  platform::ChildProcess child;
  if (!child.Start(addon, args, -1)) return Fail("cannot start " + addon);

  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); };
  while (!when_file.empty() && access(when_file.c_str(), F_OK) != 0 && !child.HasEnded()) pause();
  auto start = std::chrono::steady_clock::now();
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
    while ((socket = platform::LocalSocket::Connect(runtime_dir + "/ToviFiltering_Pipe")) == nullptr &&
           !child.HasEnded() && std::chrono::steady_clock::now() < deadline) {
      pause();
    }
    if (socket == nullptr || !socket->Send(message.data(), message.size())) {
      std::fprintf(stderr, "tovi-host: the stop-notice socket does not answer\n");
    }
  }
  while (!child.HasEnded()) pause();
  host.reset();
  int code = child.exit_code();
  if (print && PrintFilterDB(FilterDBPath(ShareFolderOf(share_db), name)) != 0) return kToolError;
  return code;
}
