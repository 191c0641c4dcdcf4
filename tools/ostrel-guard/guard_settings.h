// The guard's settings file: key=value lines ('#' comment lines), the site configuration and the
// clients, each named: client.NAME.type, client.NAME.url, client.NAME.user, client.NAME.password.
#ifndef OSTREL_TOOLS_GUARD_GUARD_SETTINGS_H
#define OSTREL_TOOLS_GUARD_GUARD_SETTINGS_H

#include <string>
#include <vector>

#include "tools/ostrel-guard/guard_limits.h"
#include "tools/ostrel-guard/torrent_client.h"

namespace guard {

struct GuardSettings {
    std::string site;      // the site configuration string (site=, or the file site_file= names)
    std::string state;     // the state file; default from the environment (DefaultStatePath)
    std::string work_dir;  // the library's base folder; default "work" beside the state file
    int jobs = 1;          // files screened at once
    int poll_ms = kDefaultPollMs;
    int retry_first_ms = kDefaultRetryFirstMs;
    int retry_max_ms = kDefaultRetryMaxMs;
    int feature_timeout = 60;
    // Torrents the client added stopped are started by the guard once held or allowed, so a
    // client set to add torrents stopped never uploads before the first look.
    bool start_added = false;
    std::string tag = kDefaultTag;
    int transmission_held_kbps = kTransmissionHeldKBps;
    int qbittorrent_held_bps = kQbittorrentHeldBps;
    std::vector<ClientSettings> clients;  // in the order their names first appear
    bool has_password = false;            // whether the file holds a secret (then it must be private)
};

// Reads settings text. False with one line (never quoting a value: it may be a secret).
bool ParseSettings(const std::string& text, GuardSettings* out, std::string* error);
// Reads the file and, for a file that holds a password and is readable by others, adds a warning.
bool ReadSettings(const std::string& path, GuardSettings* out, std::string* error, std::string* warning);

// $STATE_DIRECTORY/state.db (systemd), else $XDG_STATE_HOME or ~/.local/state, then
// ostrel-guard/state.db.
std::string DefaultStatePath();

}  // namespace guard

#endif
