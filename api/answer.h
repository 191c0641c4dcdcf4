// Answers of the matching servers: the tab-separated message that fills a result record, and the
// return-code tables. The audio server's codes are the video server's plus 10000.
#ifndef OSTREL_API_ANSWER_H
#define OSTREL_API_ANSWER_H

#include <cstdint>

#include "ostrelapi.h"

namespace api {

constexpr int32_t kAudioCodeBase = 10000;

// Video answer "id<TAB>set": clears the record, then id and set as decimal numbers (a missing or
// unreadable field reads as 0).
void ParseVideoAnswer(const char* message, OstrelResult* record);
// Audio answer "audio_id<TAB>set": clears the record, then audio_id (at most 31 characters) and set.
void ParseAudioAnswer(const char* message, OstrelResult* record);
// The parser of the server the selector names (1 video, 2 audio); any other selector leaves the
// record untouched. True when a parser ran.
bool ParseAnswer(int32_t selector, const char* message, OstrelResult* record);

// Result of a check-by-key or check-by-hash answer.
enum class KeyAnswer { kUnknownKey, kSettled, kOther };

// Check by key: 100 unknown key; 110 match (code 1/2); 102, 121 pass (code 3/4); any other code
// is kOther and leaves the record. With a selector other than 1 or 2 the video codes are read and
// the record is not written.
KeyAnswer MapCheckByKey(int32_t selector, int32_t code, OstrelResult* record);
// Check by hash: 210 match; 220, 201 pass; anything else kOther (kUnknownKey never occurs).
KeyAnswer MapCheckByHash(int32_t selector, int32_t code, OstrelResult* record);

}  // namespace api

#endif
