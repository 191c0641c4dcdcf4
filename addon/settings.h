// The add-on's settings: the file that $TOVI_CONFIG names, else ToviFiltering.conf beside the
// executable, else /etc/ostrel/ToviFiltering.conf (an installed add-on's folder holds no settings). Lines "key=value"; a line starting with "#" is a comment; blanks around keys and values
// are ignored. Keys: site (the library's site configuration, passed on unchanged), stop_notice
// (exactly 19 printable ASCII characters, shared with the host) and, optionally, temp_dir (the
// library's base folder; default: DefaultTempFolder in app_paths.h).
#ifndef OSTREL_ADDON_SETTINGS_H
#define OSTREL_ADDON_SETTINGS_H

#include <cstddef>
#include <string>

constexpr char kSettingsFileName[] = "ToviFiltering.conf";
constexpr char kSettingsEnv[] = "TOVI_CONFIG";
constexpr char kSystemSettingsPath[] = "/etc/ostrel/ToviFiltering.conf";
constexpr size_t kStopNoticeLength = 19;

struct AddonSettings {
    std::string site;
    std::string stop_notice;
    std::string temp_dir;  // empty: the default
};

// $TOVI_CONFIG when set, else the file beside the executable's folder `exe_dir` when it exists,
// else `system_path` when that exists; with neither, the one beside (so the error names it).
std::string SettingsPath(const std::string& exe_dir, const std::string& system_path = kSystemSettingsPath);
// False with a one-line reason in `error` for a file that cannot be read, an unknown or repeated
// key, a line without "=", a missing site or stop_notice, or a stop notice of the wrong form.
bool ParseSettings(const std::string& text, AddonSettings* settings, std::string* error);
bool LoadSettings(const std::string& path, AddonSettings* settings, std::string* error);

#endif
