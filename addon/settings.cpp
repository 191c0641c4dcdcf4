#include "addon/settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool ValidNotice(const std::string& notice) {
  if (notice.size() != kStopNoticeLength) return false;
  for (char c : notice) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::string SettingsPath(const std::string& exe_dir, const std::string& system_path) {
  const char* env = std::getenv(kSettingsEnv);
  if (env != nullptr && env[0] != '\0') return env;
  const std::string beside = exe_dir.empty() ? kSettingsFileName : exe_dir + "/" + kSettingsFileName;
  struct stat st;
  if (stat(beside.c_str(), &st) == 0) return beside;
  if (!system_path.empty() && stat(system_path.c_str(), &st) == 0) return system_path;
  return beside;
}

bool ParseSettings(const std::string& text, AddonSettings* settings, std::string* error) {
  AddonSettings out;
  bool seen_site = false, seen_notice = false, seen_temp = false;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    size_t eq = trimmed.find('=');
    std::string where = "line " + std::to_string(number) + ": ";
    if (eq == std::string::npos) {
      *error = where + "expected key=value";
      return false;
    }
    std::string key = Trim(trimmed.substr(0, eq));
    std::string value = Trim(trimmed.substr(eq + 1));
    bool* seen = key == "site" ? &seen_site : key == "stop_notice" ? &seen_notice : key == "temp_dir" ? &seen_temp : nullptr;
    if (seen == nullptr) {
      *error = where + "unknown key \"" + key + "\"";
      return false;
    }
    if (*seen) {
      *error = where + "repeated key \"" + key + "\"";
      return false;
    }
    *seen = true;
    if (key == "site") out.site = value;
    if (key == "stop_notice") out.stop_notice = value;
    if (key == "temp_dir") out.temp_dir = value;
  }
  if (!seen_site || out.site.empty()) {
    *error = "no site configuration (key site)";
    return false;
  }
  if (!seen_notice) {
    *error = "no stop notice (key stop_notice)";
    return false;
  }
  if (!ValidNotice(out.stop_notice)) {
    *error = "stop_notice must be exactly 19 printable ASCII characters";
    return false;
  }
  *settings = out;
  return true;
}

bool LoadSettings(const std::string& path, AddonSettings* settings, std::string* error) {
  struct stat st;
  std::ifstream in;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  if (!ParseSettings(text, settings, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}
