// What the guard needs of a torrent client, whatever its remote interface: the torrents with
// their files, and the four actions that keep what it uploads screened.
#ifndef OSTREL_TOOLS_GUARD_TORRENT_CLIENT_H
#define OSTREL_TOOLS_GUARD_TORRENT_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/ostrel-guard/guard_limits.h"

namespace guard {

struct TorrentFile {
    std::string path;  // absolute, on the client's machine (this one)
    std::string name;  // as the torrent names it (its identity inside the torrent)
    uint64_t size = 0;
    bool wanted = true;  // false: the user chose not to download it
    bool done = false;   // every byte is there
};

struct Torrent {
    std::string hash;  // info-hash, lower-case hex
    std::string id;    // the client's own handle for requests (Transmission's id, else the hash)
    std::string name;
    std::vector<TorrentFile> files;
    bool complete = false;            // every wanted file is there and the client is not verifying it
    bool stopped = false;             // paused: uploads nothing
    bool checking = false;            // verifying its data (whether it runs afterwards is not known yet)
    bool marked = false;              // carries the guard's tag
    std::vector<std::string> labels;  // its labels or tags, the guard's among them
    // The upload limit as the client had it, to restore once the torrent may seed.
    bool limit_enabled = false;
    int64_t limit = 0;
    uint64_t uploaded = 0;  // bytes uploaded, ever
};

// Results carry one line for a client that cannot be reached or refuses the login.
class TorrentClient {
public:
    virtual ~TorrentClient() = default;
    virtual bool List(std::vector<Torrent>* out, std::string* error) = 0;
    // Upload limit to what nothing screened may pass (guard_limits.h).
    virtual bool Hold(const Torrent& t, std::string* error) = 0;
    // The limit the torrent had before it was held.
    virtual bool Release(const Torrent& t, bool limit_enabled, int64_t limit, std::string* error) = 0;
    virtual bool Stop(const Torrent& t, std::string* error) = 0;
    virtual bool Start(const Torrent& t, std::string* error) = 0;
    // Tags the torrent as matched; false with `*supported` false where the client has no tags.
    virtual bool Mark(const Torrent& t, const std::string& tag, bool* supported, std::string* error) = 0;
};

struct ClientSettings {
    std::string name;  // the settings' name for it, used in every line about it
    std::string type;  // "transmission" or "qbittorrent"
    std::string url;   // Transmission: the RPC URL; qBittorrent: the Web UI's base URL
    std::string user, password;
    std::string tag = kDefaultTag;  // what marks a matched torrent
    long held = 0;                  // the limit of a held torrent, in the client's unit
};

// A client of the settings' type (the type is checked when the settings are read).
std::unique_ptr<TorrentClient> MakeClient(const ClientSettings& s);

}  // namespace guard

#endif
