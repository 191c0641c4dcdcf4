/*
 * Turns a matching server's reply into a result record and a verdict. The parsers fill the record
 * from the message text; the two mapping functions translate the return code through Map, which
 * writes only the record's code field. Parsing overwrites the whole record, so it has to come
 * before mapping or the mapped code is lost.
 */
#include "api/answer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "api/handle.h"

namespace api {
namespace {

// The first field ends at the first tab; the second runs from there to the next tab or the end.
void SplitFields(const char* message, const char** first, size_t* first_len, const char** second) {
    *first = message;
    // For "42", a tab and "7", the first field has length 2 and the second starts at the 7.
    // Without a tab the second is empty and reads as 0.
    const char* tab = std::strchr(message, '\t');
    *first_len = tab != nullptr ? static_cast<size_t>(tab - message) : std::strlen(message);
    *second = tab != nullptr ? tab + 1 : "";
}

// A decimal number at the start of a field, as atoi reads it but saturated to int32.
int32_t ReadNumber(const char* field) {
    errno = 0;
    const long long n = std::strtoll(field, nullptr, 10);
    // strtoll itself clamps to the long long range, so even longer digit strings fall on the right
    // side of these bounds.
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

// The expected codes are shifted by the server's base: with selector 2 and match 110, code 10110
// sets the record's code to 2, while a plain 110 is kOther.
KeyAnswer Map(int32_t selector, int32_t code, int32_t match, const int32_t* passes, size_t n_passes,
              OstrelResult* record) {
    const bool audio = selector == kSelectAudio;
    const int32_t base = audio ? kAudioCodeBase : 0;
    const bool write = selector == kSelectVideo || audio;
    if (code == base + match) {
        if (write) record->code = audio ? 2 : 1;
        return KeyAnswer::kSettled;
    }
    for (size_t i = 0; i < n_passes; ++i) {
        if (code == base + passes[i]) {
            if (write) record->code = audio ? 4 : 3;
            return KeyAnswer::kSettled;
        }
    }
    return KeyAnswer::kOther;
}

}  // namespace

void ParseVideoAnswer(const char* message, OstrelResult* record) {
    *record = OstrelResult{};
    const char* first;
    size_t first_len;
    const char* second;
    SplitFields(message, &first, &first_len, &second);
    record->id = ReadNumber(first);
    record->set = ReadNumber(second);
}

void ParseAudioAnswer(const char* message, OstrelResult* record) {
    *record = OstrelResult{};
    const char* first;
    size_t first_len;
    const char* second;
    SplitFields(message, &first, &first_len, &second);
    // Leaves room for the terminator, which memcpy does not add: the bytes after the text keep
    // what the clearing above gave them.
    const size_t n = first_len < sizeof(record->audio_id) - 1 ? first_len : sizeof(record->audio_id) - 1;
    std::memcpy(record->audio_id, first, n);
    record->set = ReadNumber(second);
}

bool ParseAnswer(int32_t selector, const char* message, OstrelResult* record) {
    if (selector == kSelectVideo) {
        ParseVideoAnswer(message, record);
        return true;
    }
    if (selector == kSelectAudio) {
        ParseAudioAnswer(message, record);
        return true;
    }
    return false;
}

KeyAnswer MapCheckByKey(int32_t selector, int32_t code, OstrelResult* record) {
    const int32_t base = selector == kSelectAudio ? kAudioCodeBase : 0;
    // Tested before Map, which would report this code as kOther.
    if (code == base + 100) return KeyAnswer::kUnknownKey;
    static const int32_t kPasses[] = {102, 121};
    return Map(selector, code, 110, kPasses, 2, record);
}

KeyAnswer MapCheckByHash(int32_t selector, int32_t code, OstrelResult* record) {
    static const int32_t kPasses[] = {220, 201};
    return Map(selector, code, 210, kPasses, 2, record);
}

}  // namespace api
