/*
 * Finds, reads and checks the settings. SettingsPath picks the file; LoadSettings reads it and
 * hands the text to ParseSettings, which refuses unknown, repeated and missing required keys. The
 * caller's settings are written only after all checks have passed, so a failure leaves them
 * untouched and puts the reason in the error string.
 */
#include "addon/settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "keyvalue/key_value.h"

namespace {

bool ValidNotice(const std::string& notice) {
    if (notice.size() != kStopNoticeLength) return false;
    for (char c : notice) {
        // Bytes from 0x80 up fail on either kind of char: signed makes them negative, unsigned
        // puts them above 0x7E.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

std::string SettingsPath(const std::string& exe_dir, const std::string& system_path) {
    const char* env = std::getenv(kSettingsEnv);
    // The variable wins without a look at the disk, so a wrong path in it shows up as a load
    // error, not as a silent switch to another file.
    if (env != nullptr && env[0] != '\0') return env;
    const std::string beside = exe_dir.empty() ? kSettingsFileName : exe_dir + "/" + kSettingsFileName;
    struct stat st;
    if (stat(beside.c_str(), &st) == 0) return beside;
    if (!system_path.empty() && stat(system_path.c_str(), &st) == 0) return system_path;
    // Nothing was found; returning this path lets the load error name the place where the file was
    // expected.
    return beside;
}

bool ParseSettings(const std::string& text, AddonSettings* settings, std::string* error) {
    AddonSettings out;
    bool seen_site = false, seen_notice = false, seen_temp = false;
    std::vector<keyvalue::Pair> pairs;
    if (!keyvalue::ParseLines(text, &pairs, error)) return false;
    for (const keyvalue::Pair& pair : pairs) {
        const std::string& key = pair.key;
        std::string where = "line " + std::to_string(pair.line) + ": ";
        // The pointer serves two checks: null means an unknown key, and a flag already set means a
        // repeated one.
        bool* seen = key == "site"          ? &seen_site
                     : key == "stop_notice" ? &seen_notice
                     : key == "temp_dir"    ? &seen_temp
                                            : nullptr;
        if (seen == nullptr) {
            *error = where + "unknown key \"" + key + "\"";
            return false;
        }
        if (*seen) {
            *error = where + "repeated key \"" + key + "\"";
            return false;
        }
        *seen = true;
        if (key == "site") out.site = pair.value;
        if (key == "stop_notice") out.stop_notice = pair.value;
        if (key == "temp_dir") out.temp_dir = pair.value;
    }
    // An empty site counts as missing; temp_dir is the one key that may be left out.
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
    std::string text;
    if (!keyvalue::ReadFile(path, "settings file", &text, error)) {
        *error = "cannot read " + path;
        return false;
    }
    if (!ParseSettings(text, settings, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}
