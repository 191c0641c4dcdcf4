"""Every code the library answers with, named once, each with its meaning.

ReturnCode: what the int32_t calls return (0 and the negative failures). Verdict: the code of a
result record. LastError: the values OstrelAPIGetLastError hands out.
"""
import enum


class _Meaning(enum.IntEnum):
    """An integer code whose member also carries its meaning."""

    def __new__(cls, value, meaning):
        member = int.__new__(cls, value)
        member._value_ = value
        member.meaning = meaning
        return member

    @classmethod
    def describe(cls, code):
        """The meaning of `code`, also for a code this class does not name."""
        try:
            return cls(code).meaning
        except ValueError:
            return "unknown code %d" % code


class ReturnCode(_Meaning):
    OK = 0, "success"
    CANNOT_POSITION = -1, "a file could not be positioned for hashing"
    NULL_HANDLE = -101, "null handle"
    DEAD_HANDLE = -102, "dead handle (deleted or not a handle)"
    ALREADY_CONNECTED = -200, "connection already open"
    SOCKET_FAILED = -201, "socket could not be created or configured"
    UNREACHABLE = -202, "server could not be reached"
    NOT_CONNECTED = -203, "a server that apitype names is not connected"
    BAD_GREETING = -205, 'greeting does not begin with "OSTRELAPI_"'
    SERVER_BUSY = -206, "server busy: over one of its connection limits, try again later"
    RECEIVE_FAILED = -300, "receiving from a server failed"
    SEND_FAILED = -301, "sending to a server failed"
    NO_GREETING = -302, "no greeting from a server"
    STOPPED = -303, "stopped by OstrelAPIStopUploadCheck"
    CANNOT_READ = -401, "file could not be read or unpacked whole"
    SIZE_UNREADABLE = -402, "file size unreadable (filesize only)"
    MISSING_ARGUMENT = -403, "check called without path or report"
    EMPTY_FILE = -404, "file is empty"
    EXECUTOR_UNAVAILABLE = -501, "the job executor (Taskbay) could not be started"
    JOB_NO_RESULT = -502, "a job the verdict needs gave no result"
    BAD_SITE_CONFIGURATION = -901, "site configuration string cannot be read"
    ALREADY_INITIALISED = -902, "OstrelAPIInit already called"


class Verdict(_Meaning):
    VIDEO_MATCH = 1, "matches registered video content"
    AUDIO_MATCH = 2, "matches registered audio content"
    VIDEO_PASS = 3, "passes (video server)"
    AUDIO_PASS = 4, "passes (audio server)"
    NOT_CHECKED = 5, "not checked: small, unreadable or no media"
    ARCHIVE_PASS = 6, "archive checked: no member violates"
    DOWNLOAD_UNSETTLED = 7, "download check: the hashes did not settle the file"
    ARCHIVE_NOT_CHECKED = 8, "archive not checked (not asked for)"


class LastError(_Meaning):
    NONE = 0, "no error"
    SMALLFILE = 1, "the file is too small to examine"
    CANNOTOPEN = 2, "the file could not be opened"
    FILETYPEOTHER = 3, "the file is not media the library checks"


MATCHES = frozenset({Verdict.VIDEO_MATCH, Verdict.AUDIO_MATCH})
