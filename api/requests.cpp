/*
 * Runs the key, hash and logging requests, each as one exchange on the connection the selector
 * names. A function builds its Request, sends it and reads the whole answer, so the connection is
 * ready for the next exchange. For the two checks, ReceiveAnswer first parses any message into the
 * record, and the mapping functions then turn the return code into settled or not. The exported
 * functions at the end add handle and argument checks around the same calls.
 */
#include "api/requests.h"

#include <array>

#include "api/answer.h"
#include "api/api_log.h"
#include "api/framing.h"
#include "platform/limits.h"

namespace api {
namespace {

using MessageBuffer = std::array<char, limits::kServerMessageBytes>;

// Receives the message of a response into `buffer` when there is one. 0, -303 or -300.
int32_t ReadMessage(OstrelAPI* api, const ResponseHeader& header, MessageBuffer* buffer) {
    (*buffer)[0] = '\0';
    if (header.length <= 0) return 0;
    // Reads from the selected connection, not from the one ReceiveAnswer was given, so the
    // selector must not change between sending a request and reading its answer.
    return ReceiveMessage(&SelectedConnection(api), &api->stop, header.length, buffer->data(), buffer->size());
}

// Receives the answer to a request and logs its return code under `step`. A message with a
// negative code is the server's error: logged, and that code returned. Any other message is parsed
// into `record` when there is one. 0 with `header` filled, the server's code, -303 or -300.
int32_t ReceiveAnswer(OstrelAPI* api, Connection* c, const char* step, OstrelResult* record, ResponseHeader* header) {
    int32_t rc = ReceiveResponseHeader(c, &api->stop, header);
    if (rc != 0) return rc;
    Log(kLogDebug, "[%s] return code = %d", step, header->code);
    MessageBuffer message;
    rc = ReadMessage(api, *header, &message);
    if (rc != 0) return rc;
    if (header->length > 0) {
        // A negative code is returned only when a message came with it. Code -5 with 12 message
        // bytes returns -5; code -5 with no message returns 0 and is left to the caller, which
        // finds it in header.
        if (header->code < 0) {
            Log(kLogError, "[%s] error msg = %s\n", step, message.data());
            return header->code;
        }
        if (record != nullptr) ParseAnswer(api->selector, message.data(), record);
    }
    return 0;
}

}  // namespace

// The server's code is passed on as it is and may be positive, so callers test for a negative
// result, not for a nonzero one.
int32_t RegisterKey(OstrelAPI* api, const char* key, const char* title, const char* url) {
    Log(kLogDebug, "[RegisterKey] start - key=%s, file_tilte=%s, url=%s", OrNull(key), OrNull(title), OrNull(url));
    Connection* c = &SelectedConnection(api);
    Request request(kCmdRegisterKey, kServerKindVideo);
    request.AddText(key);
    request.AddText(title);
    request.AddText(url);
    ResponseHeader header;
    const int32_t rc = ExchangeWithoutMessage(c, &api->stop, request, "RegisterKey", &header);
    return rc != 0 ? rc : header.code;
}

int32_t CheckByKey(OstrelAPI* api, const char* key, const char* title, const char* url, OstrelResult* record) {
    Log(kLogDebug, "[CheckByKey] start - key=%s", OrNull(key));
    Connection* c = &SelectedConnection(api);
    Request request(kCmdCheckByKey, kServerKindVideo);
    request.AddText(key);
    int32_t rc = SendRequest(c, request);
    if (rc != 0) return rc;
    ResponseHeader header;
    rc = ReceiveAnswer(api, c, "CheckByKey", record, &header);
    if (rc != 0) return rc;
    switch (MapCheckByKey(api->selector, header.code, record)) {
        case KeyAnswer::kUnknownKey: {
            // Registration reuses the same connection, which is possible because the answer to the
            // check has been read in full.
            const int32_t registered = RegisterKey(api, key, title, url);
            // A positive registration code becomes 0, since a 1 passed through would read as
            // settled.
            return registered < 0 ? registered : 0;
        }
        case KeyAnswer::kSettled: return 1;
        case KeyAnswer::kOther: break;
    }
    return 0;
}

int32_t CheckByHash(OstrelAPI* api, const char* key, const char* path, OstrelResult* record) {
    Log(kLogDebug, "[CheckByHash] start - key=%s, filepath=%s", OrNull(key), OrNull(path));
    FileIdentity id;
    // Hashing comes before any traffic, so a file that cannot be hashed leaves the connection
    // untouched.
    int32_t rc = HashIdentity(path, &id);
    if (rc < 0) return rc;
    Log(kLogDebug, "[CheckByHash] hash1=%s, hash2=%s, filesize=%llu", id.hash1, id.hash2,
        static_cast<unsigned long long>(id.size));
    Connection* c = &SelectedConnection(api);
    Request request(kCmdCheckByHash, ServerKindFor(api));
    request.AddText(key);
    // With the key "abc" the payload is 4 + 3 + 24 + 24 + 8 = 63 bytes, 83 with the header.
    AddIdentity(&request, id);
    rc = SendRequest(c, request);
    if (rc != 0) return rc;
    ResponseHeader header;
    rc = ReceiveAnswer(api, c, "CheckByHash", record, &header);
    if (rc != 0) return rc;
    // An unknown-key answer gives 0 here like any other unsettled one; no registration follows,
    // unlike in CheckByKey.
    return MapCheckByHash(api->selector, header.code, record) == KeyAnswer::kSettled ? 1 : 0;
}

int32_t Logging(OstrelAPI* api, const char* key) {
    Log(kLogDebug, "[Logging] start - key=%s", OrNull(key));
    Connection* c = &SelectedConnection(api);
    Request request(kCmdLogging, kServerKindVideo);
    request.AddText(key != nullptr ? key : "");
    int32_t rc = SendRequest(c, request);
    if (rc != 0) return rc;
    ResponseHeader header;
    // No record is passed, so a message is read but not parsed; reading it still keeps the next
    // answer in step.
    return ReceiveAnswer(api, c, "Logging", nullptr, &header);
}

// The size is written before the hashes, so after a negative result `id` may be partly filled and
// should not be sent.
int32_t HashIdentity(const char* path, FileIdentity* id) { return HashPair(path, id->hash1, id->hash2, &id->size); }

// The fields carry no count words, so their order and widths are all the receiver has to go by: 56
// bytes in total. Both hashes are copied at full width whatever they contain, so `id` must come
// from a successful HashIdentity.
void AddIdentity(Request* request, const FileIdentity& id) {
    request->AddBytes(id.hash1, kPartHashChars);
    request->AddBytes(id.hash2, kPartHashChars);
    request->AddUInt64(id.size);
}

}  // namespace api

// The request exports check the handle too: a null or dead handle must not crash the caller.
extern "C" {

OSTRELAPI_EXPORT int32_t OstrelAPIRegisterKey(OstrelAPI* api, const char* key, const char* title, const char* url) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    return api::RegisterKey(api, key, title, url);
}

OSTRELAPI_EXPORT int32_t OstrelAPICheckByKey(OstrelAPI* api, const char* key, const char* title, const char* url,
                                             OstrelResult* result) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    // Checked after the handle, so a bad handle's code wins when both are wrong. The check is
    // needed because CheckByKey hands the record to the mapping without testing it.
    if (result == nullptr) return OSTREL_MISSING_ARGUMENT;
    return api::CheckByKey(api, key, title, url, result);
}

OSTRELAPI_EXPORT int32_t OstrelAPICheckByHash(OstrelAPI* api, const char* key, const char* path, OstrelResult* result) {
    const int32_t rc = api::ValidateHandle(api);
    if (rc != 0) return rc;
    // Refused before the file is hashed or anything is sent.
    if (result == nullptr) return OSTREL_MISSING_ARGUMENT;
    return api::CheckByHash(api, key, path, result);
}

}  // extern "C"
