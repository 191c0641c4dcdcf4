// What a -j worker and the checker send each other: the settings once, then a path and its outcome
// per file. Fixed little-endian framing of numbers and counted texts, so any byte of a path passes.
#ifndef OSTREL_TOOLS_CHECK_CHECK_MESSAGES_H
#define OSTREL_TOOLS_CHECK_CHECK_MESSAGES_H

#include <cstdint>
#include <string>

#include "tools/ostrel-check/check_output.h"

namespace check {

struct CheckSettings {
    std::string site;
    bool download = false;
    bool archives = true;
    bool has_key = false, has_url = false;
    std::string key, url;
    std::string work_dir;  // the library's base folder
    int feature_timeout = 60;
    int retry_for = 0;          // seconds spent restoring a dropped link before a file is given up
    uint64_t max_filesize = 0;  // bytes; a larger file is not checked (0: no limit)
};

// What travels to a worker and back; false for a message that does not decode in full.
std::string EncodeSettings(const CheckSettings& s);
bool DecodeSettings(const std::string& m, CheckSettings* s);
std::string EncodeOutcome(const FileOutcome& o);
bool DecodeOutcome(const std::string& m, FileOutcome* o);

}  // namespace check

#endif
