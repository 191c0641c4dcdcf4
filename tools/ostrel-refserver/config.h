// Settings of the server: a key=value file, overridden by command-line flags.
#ifndef OSTREL_TOOLS_REFSERVER_CONFIG_H
#define OSTREL_TOOLS_REFSERVER_CONFIG_H

#include <string>

#include "server.h"

namespace refserver {

struct Settings {
    ServerOptions server;
    std::string db = "refserver.db";
    bool key_set = false;
};

// Lines "key=value", '#' starts a comment line; keys bind, video_port, audio_port, db,
// handshake_key. False with a reason for an unknown key, a bad value or an unreadable file.
bool LoadSettingsFile(const std::string& path, Settings* s, std::string* error);
// One setting by name, shared by the file and the flags.
bool ApplySetting(const std::string& key, const std::string& value, Settings* s, std::string* error);

}  // namespace refserver

#endif
