// Settings of the server: a key=value file, overridden by command-line flags.
#ifndef OSTREL_TOOLS_REFSERVER_CONFIG_H
#define OSTREL_TOOLS_REFSERVER_CONFIG_H

#include <string>

#include "tools/ostrel-refserver/server.h"

namespace refserver {

struct Settings {
    Settings();
    ServerOptions server;  // serve answers with server.workers threads (default: twice the processors)
    std::string db = "refserver.db";
    bool key_set = false;
    // serve refuses to run on the library's eight zero bytes unless told so in as many words.
    bool allow_zero_key = false;
    std::string store = "sqlite";  // where windows and their index live: sqlite or postgresql
    std::string postgresql;        // libpq connection string of the postgresql store
};

// Lines "key=value", '#' starts a comment line; keys bind, video_port, audio_port, metrics_port, db,
// handshake_key, key_file, allow_zero_handshake_key, max_connections, max_connections_per_site,
// max_handshaking, max_connections_per_peer, handshake_wait_s, idle_wait_s, threads, tls_cert, tls_key,
// store, postgresql. False with a reason for an unknown key, a bad
// value or an unreadable file.
bool LoadSettingsFile(const std::string& path, Settings* s, std::string* error);
// One setting by name, shared by the file and the flags.
bool ApplySetting(const std::string& key, const std::string& value, Settings* s, std::string* error);

}  // namespace refserver

#endif
