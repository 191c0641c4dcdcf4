/*
 * ostrelapi.h - the filtering library's C interface.
 *
 * Conventions
 *  - Results: every int32_t call returns 0 or a positive value on success and a negative code on
 *    failure (table below). Calls that take an OstrelAPI* answer a null handle with -101 and a
 *    deleted one with -102.
 *  - Ownership: the library allocates and frees handles (OstrelAPINew/OstrelAPIDelete) and reports
 *    (NewReport/DeleteReport, including the result array a check stores in the report's cell).
 *    The caller only reads a report between the check and DeleteReport. Texts handed out through
 *    `const char **` are static; never free them.
 *  - Threads: OstrelAPIInit may be called from any thread, once per process (later calls give
 *    -902). One handle is used by one thread at a time, except OstrelAPIStopUploadCheck, which may
 *    be called from any thread while a check runs on that handle. Upload and download checks are
 *    serialised process-wide.
 *  - Order: OstrelAPISetEnv (optional), OstrelAPIInit, OstrelAPINew, OstrelAPIConnect*, checks,
 *    OstrelAPIDisconnect, OstrelAPIDelete.
 *  - Current server: a handle's key and hash requests go to the server it last connected or the
 *    last check chose by the file's type.
 *  - Links: a request whose server link fails answers -300 (receive) or -301 (send) and closes
 *    that link. From then on checks on the handle answer -203, and key and hash requests on the
 *    closed link -301, until the caller connects again: OstrelAPIConnect (or ConnectArg2) connects
 *    only the links that are down, answers 0 once every link apitype names is up again, and -200
 *    only when all of them were up before the call. A connect that fails (-201, -202, -205, -206, -302)
 *    leaves that link down, so the next connect simply tries again.
 *
 * Return codes
 *    -1  a file could not be positioned for hashing     -300  receiving from a server failed
 *  -101  null handle                                     -301  sending to a server failed
 *  -102  dead handle (deleted or not a handle)           -302  no greeting from a server
 *  -200  connection already open                         -303  stopped by OstrelAPIStopUploadCheck
 *  -201  socket could not be created or configured       -401  file could not be read or unpacked whole
 *  -202  server could not be reached                     -402  file size unreadable (filesize only)
 *  -203  a server that apitype names is not connected    -403  check called without path or report
 *  -205  greeting does not begin with "OSTRELAPI_"       -404  file is empty
 *  -206  server busy: over one of its connection limits, try again later (a connect, or any
 *        request on a connection the server could not take in)
 *  -501  the job executor (Taskbay) could not be started: missing, not executable or not a
 *        program; no file can be checked until it is there
 *  -502  a job the verdict needs gave no result (it crashed or timed out on the file: the
 *        media duration, or whether the file is an archive)
 *  -901  site configuration string cannot be read        -902  OstrelAPIInit already called
 *  An archive that was not screened completely (a member encrypted, damaged, cut short or not
 *  written whole, entries that cannot be listed, nested too deep, over a limit) gives -401, or
 *  the violations found before; never verdict 6.
 *
 * Verdict codes (OstrelResult.code)
 *   1 video match   2 audio match   3 passes (video server)   4 passes (audio server)
 *   5 not checked (small, unreadable or no media)   6 archive checked, no violation
 *   7 download check: hashes did not settle the file   8 archive not checked (not asked for)
 *   id, audio_id and set are meaningful for codes 1 and 2 only.
 */
#ifndef OSTRELAPI_H
#define OSTRELAPI_H

#include <stdint.h>

/* The library's version; the shared object's SONAME carries the major number. */
#define OSTRELAPI_VERSION_MAJOR 1
#define OSTRELAPI_VERSION_MINOR 0
#define OSTRELAPI_VERSION_PATCH 0

#if defined(OSTRELAPI_BUILD)
#define OSTRELAPI_EXPORT __attribute__((visibility("default")))
#else
#define OSTRELAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes (the table above gives each one's meaning). */
enum OstrelReturnCode {
    OSTREL_OK = 0,
    OSTREL_CANNOT_POSITION = -1,
    OSTREL_NULL_HANDLE = -101,
    OSTREL_DEAD_HANDLE = -102,
    OSTREL_ALREADY_CONNECTED = -200,
    OSTREL_SOCKET_FAILED = -201,
    OSTREL_UNREACHABLE = -202,
    OSTREL_NOT_CONNECTED = -203,
    OSTREL_BAD_GREETING = -205,
    OSTREL_SERVER_BUSY = -206,
    OSTREL_RECEIVE_FAILED = -300,
    OSTREL_SEND_FAILED = -301,
    OSTREL_NO_GREETING = -302,
    OSTREL_STOPPED = -303,
    OSTREL_CANNOT_READ = -401,
    OSTREL_SIZE_UNREADABLE = -402,
    OSTREL_MISSING_ARGUMENT = -403,
    OSTREL_EMPTY_FILE = -404,
    OSTREL_EXECUTOR_UNAVAILABLE = -501,
    OSTREL_JOB_NO_RESULT = -502,
    OSTREL_BAD_SITE_CONFIGURATION = -901,
    OSTREL_ALREADY_INITIALISED = -902
};

/* Nonzero when return code `rc` says that a server link is down or turned the call away for now
 * (receive or send failed, not connected, no greeting, server busy): worth a fresh connect and
 * the same call again. Evaluates `rc` more than once. */
#define OSTREL_LINK_LOST(rc)                                                                        \
    ((rc) == OSTREL_RECEIVE_FAILED || (rc) == OSTREL_SEND_FAILED || (rc) == OSTREL_NOT_CONNECTED || \
     (rc) == OSTREL_NO_GREETING || (rc) == OSTREL_SERVER_BUSY)

/* Verdict codes (OstrelResult.code). */
enum OstrelVerdict {
    OSTREL_VERDICT_VIDEO_MATCH = 1,
    OSTREL_VERDICT_AUDIO_MATCH = 2,
    OSTREL_VERDICT_VIDEO_PASS = 3,
    OSTREL_VERDICT_AUDIO_PASS = 4,
    OSTREL_VERDICT_NOT_CHECKED = 5,
    OSTREL_VERDICT_ARCHIVE_PASS = 6,
    OSTREL_VERDICT_DOWNLOAD_UNSETTLED = 7,
    OSTREL_VERDICT_ARCHIVE_NOT_CHECKED = 8
};

/* Last-error values (OstrelAPISetLastError, OstrelAPIGetLastError); OstrelAPIGetErrorString names
 * each by what follows OSTREL_LAST_ERROR_. */
enum OstrelLastError {
    OSTREL_LAST_ERROR_NONE = 0,
    OSTREL_LAST_ERROR_SMALLFILE = 1,
    OSTREL_LAST_ERROR_CANNOTOPEN = 2,
    OSTREL_LAST_ERROR_FILETYPEOTHER = 3
};

typedef struct OstrelAPI OstrelAPI; /* opaque handle */

typedef struct OstrelResult { /* 44 bytes */
    int32_t code;             /* verdict code */
    int32_t id;               /* video server's content number; 0 for audio answers */
    char audio_id[32];        /* audio server's content identifier, NUL-terminated */
    int32_t set;              /* second field of the server's answer */
} OstrelResult;

typedef struct OstrelReport { /* 64 bytes: offsets 0, 8, 16, 56 */
    int32_t count;            /* number of result records */
    uint64_t filesize;        /* size of the checked file; (uint64_t)-402 when unreadable */
    char united_hash[33];     /* hex MD5 of the first 10 MiB, NUL-terminated */
    OstrelResult** entries;   /* one-slot cell holding the result array (or null) */
} OstrelReport;

/* Sets the base folder of the library's runtime files (NULL keeps it) and the feature-job time-out
 * in seconds (0 keeps it). Returns feature_timeout_s whatever happens; an empty or over-long
 * base_dir is refused with one line on standard error and the old one stays. */
OSTRELAPI_EXPORT int32_t OstrelAPISetEnv(const char* base_dir, int32_t feature_timeout_s);
/* Reads the site configuration ("key=value;..."), starts logging and stores the settings.
 * Returns 0, OSTREL_BAD_SITE_CONFIGURATION, or OSTREL_ALREADY_INITIALISED on a second call. */
OSTRELAPI_EXPORT int32_t OstrelAPIInit(const char* site_config);
/* Returns a new handle with no link open, or NULL. Free it with OstrelAPIDelete. */
OSTRELAPI_EXPORT OstrelAPI* OstrelAPINew(void);
/* Closes the handle's open links and frees it. Returns 0, or OSTREL_NULL_HANDLE or
 * OSTREL_DEAD_HANDLE (the handle codes). */
OSTRELAPI_EXPORT int32_t OstrelAPIDelete(OstrelAPI* api);
/* Connects the video link to host:port and answers the server's greeting. Returns 0 or a connect
 * code (-200, -201, -202, -205, -206, -301, -302); a failed connect leaves the link down. */
OSTRELAPI_EXPORT int32_t OstrelAPIConnectArg(OstrelAPI* api, const char* host, int32_t port);
/* Connects the links apitype names (1 video, 2 audio, 3 both) that are down. Returns 0 once they
 * are all up, OSTREL_ALREADY_CONNECTED when all were up before, else the first connect code. */
OSTRELAPI_EXPORT int32_t OstrelAPIConnectArg2(OstrelAPI* api, const char* video_host, int32_t video_port,
                                              const char* audio_host, int32_t audio_port, int32_t apitype);
/* As OstrelAPIConnectArg2 with the servers and apitype of the site configuration. */
OSTRELAPI_EXPORT int32_t OstrelAPIConnect(OstrelAPI* api);
/* Closes the links apitype names. Returns 0, the handle codes, or OSTREL_NOT_CONNECTED when one of
 * them was not open. */
OSTRELAPI_EXPORT int32_t OstrelAPIDisconnect(OstrelAPI* api);
/* Registers key with its title and url on the handle's current server. Returns its answer
 * code, or a negative code (handle, link: -300, -301, -303). */
OSTRELAPI_EXPORT int32_t OstrelAPIRegisterKey(OstrelAPI* api, const char* key, const char* title, const char* url);
/* Asks the handle's current server about key and stores its answer in *result. Returns 1 when
 * the server settled the file, 0 when not, or a negative code (-403 for a null result). */
OSTRELAPI_EXPORT int32_t OstrelAPICheckByKey(OstrelAPI* api, const char* key, const char* title, const char* url,
                                             OstrelResult* result);
/* Hashes the file at path, asks the handle's current server about it and stores its answer in
 * *result. Returns 1 when the server settled the file, 0 when not, or a negative code. */
OSTRELAPI_EXPORT int32_t OstrelAPICheckByHash(OstrelAPI* api, const char* key, const char* path, OstrelResult* result);
/* Fingerprints the file at path (file_type 1 video, else audio), asks the matching server and
 * stores its answer in *result. Returns 1 when the server settled the file, 0 when not, or a
 * negative code. */
OSTRELAPI_EXPORT int32_t OstrelAPICheckByFeature(OstrelAPI* api, const char* key, const char* path, int32_t file_type,
                                                 OstrelResult* result);
/* Checks a downloaded file by its hashes and stores the verdicts in *report (verdict 7 when the
 * hashes did not settle it). Returns 0 or a negative code; read the report only after 0. */
OSTRELAPI_EXPORT int32_t OstrelAPIDownloadCheck(OstrelAPI* api, const char* key, const char* path, const char* title,
                                                const char* url, OstrelReport* report);
/* Checks a file offered for upload (hashes, then fingerprints; archives member by member when
 * check_archives is non-zero) and stores the verdicts in *report. Returns 0 or a negative code;
 * read the report only after 0. */
OSTRELAPI_EXPORT int32_t OstrelAPIUploadCheck(OstrelAPI* api, const char* key, const char* path, const char* title,
                                              const char* url, OstrelReport* report, int32_t check_archives);
/* Asks the check running on the handle to stop; it returns OSTREL_STOPPED. Any thread may call
 * it. Returns 0 or the handle codes. */
OSTRELAPI_EXPORT int32_t OstrelAPIStopUploadCheck(OstrelAPI* api);
/* Stores the hex MD5 of the file's first 10 MiB in hex_out and its size in *size_out (either may be
 * NULL). Returns 0, OSTREL_CANNOT_READ, OSTREL_EMPTY_FILE or OSTREL_CANNOT_POSITION. */
OSTRELAPI_EXPORT int32_t OstrelAPIGetUnitedHash(const char* path, char* hex_out /* 33 bytes or NULL */,
                                                uint64_t* size_out);
/* Stores code as the handle's last error. Returns 0 or the handle codes. */
OSTRELAPI_EXPORT int32_t OstrelAPISetLastError(OstrelAPI* api, int32_t code);
/* Stores the handle's last error in *code_out and its static name in *name_out. Returns 0 or the
 * handle codes. */
OSTRELAPI_EXPORT int32_t OstrelAPIGetLastError(OstrelAPI* api, int32_t* code_out, const char** name_out);
/* Stores the static name of a last-error code in *name_out. Returns 0 or the handle codes. */
OSTRELAPI_EXPORT int32_t OstrelAPIGetErrorString(OstrelAPI* api, int32_t code, const char** name_out);
/* Returns a new empty report, or NULL. Free it with DeleteReport. */
OSTRELAPI_EXPORT OstrelReport* NewReport(void);
/* Frees the report and the result array its cell holds; NULL is ignored. */
OSTRELAPI_EXPORT void DeleteReport(OstrelReport* report);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELAPI_H */
