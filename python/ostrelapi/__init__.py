"""The content-filtering library libostrelapi.so.1 from Python, through ctypes.

    import ostrelapi
    result = ostrelapi.check("movie.mkv", site="ospid=1;video_ip=...;apitype=3;handshake_key=...")
    if result.matched: ...

The library is loaded by its shared-object name (or the file $OSTRELAPI_LIBRARY names). A process
initialises it once (init); handles and reports are context managers that free what they hold.
A call that fails raises OstrelError, whose code is a ReturnCode where the library names it.
"""
import ctypes
import os
import threading

from .codes import MATCHES, LastError, ReturnCode, Verdict

__all__ = ["OstrelResult", "OstrelReport", "Report", "Handle", "CheckResult", "OstrelError", "ReturnCode",
           "Verdict", "LastError", "init", "set_env", "united_hash", "check", "library"]

VERSION = "1.0.0"
LIBRARY_NAME = "libostrelapi.so.1"


class OstrelResult(ctypes.Structure):
    """One verdict record (44 bytes)."""

    _fields_ = [("code", ctypes.c_int32), ("id", ctypes.c_int32), ("audio_id_bytes", ctypes.c_char * 32),
                ("set", ctypes.c_int32)]

    @property
    def audio_id(self):
        return self.audio_id_bytes.decode("utf-8", "replace")

    @property
    def verdict(self):
        """The code as a Verdict, or the plain number for a code the library does not name."""
        try:
            return Verdict(self.code)
        except ValueError:
            return self.code

    @property
    def meaning(self):
        return Verdict.describe(self.code)

    @property
    def matched(self):
        return self.code in MATCHES

    def __repr__(self):
        return "OstrelResult(code=%d, id=%d, audio_id=%r, set=%d)" % (self.code, self.id, self.audio_id, self.set)


class OstrelReport(ctypes.Structure):
    """The report a check fills (64 bytes); entries is the one-slot cell of the result array."""

    _fields_ = [("count", ctypes.c_int32), ("filesize", ctypes.c_uint64), ("united_hash", ctypes.c_char * 33),
                ("entries", ctypes.POINTER(ctypes.POINTER(OstrelResult)))]


class OstrelError(Exception):
    """A call answered a negative code."""

    def __init__(self, call, code):
        self.call = call
        try:
            self.code = ReturnCode(code)
        except ValueError:
            self.code = code
        self.meaning = ReturnCode.describe(code)
        super().__init__("%s: %d (%s)" % (call, code, self.meaning))


_lib = None
_lib_lock = threading.Lock()


def library():
    """The loaded library, its functions declared."""
    global _lib
    with _lib_lock:
        if _lib is None:
            lib = ctypes.CDLL(os.environ.get("OSTRELAPI_LIBRARY") or LIBRARY_NAME)
            i32, p = ctypes.c_int32, ctypes.c_void_p
            s = ctypes.c_char_p
            result, report = ctypes.POINTER(OstrelResult), ctypes.POINTER(OstrelReport)
            for name, restype, argtypes in [
                ("OstrelAPISetEnv", i32, [s, i32]),
                ("OstrelAPIInit", i32, [s]),
                ("OstrelAPINew", p, []),
                ("OstrelAPIDelete", i32, [p]),
                ("OstrelAPIConnectArg", i32, [p, s, i32]),
                ("OstrelAPIConnectArg2", i32, [p, s, i32, s, i32, i32]),
                ("OstrelAPIConnect", i32, [p]),
                ("OstrelAPIDisconnect", i32, [p]),
                ("OstrelAPIRegisterKey", i32, [p, s, s, s]),
                ("OstrelAPICheckByKey", i32, [p, s, s, s, result]),
                ("OstrelAPICheckByHash", i32, [p, s, s, result]),
                ("OstrelAPICheckByFeature", i32, [p, s, s, i32, result]),
                ("OstrelAPIDownloadCheck", i32, [p, s, s, s, s, report]),
                ("OstrelAPIUploadCheck", i32, [p, s, s, s, s, report, i32]),
                ("OstrelAPIStopUploadCheck", i32, [p]),
                ("OstrelAPIGetUnitedHash", i32, [s, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint64)]),
                ("OstrelAPISetLastError", i32, [p, i32]),
                ("OstrelAPIGetLastError", i32, [p, ctypes.POINTER(i32), ctypes.POINTER(s)]),
                ("OstrelAPIGetErrorString", i32, [p, i32, ctypes.POINTER(s)]),
                ("NewReport", report, []),
                ("DeleteReport", None, [report]),
            ]:
                f = getattr(lib, name)
                f.restype, f.argtypes = restype, argtypes
            _lib = lib
        return _lib


def _text(value):
    """A str (UTF-8), bytes or a path as the C text the library takes; None stays NULL."""
    if value is None:
        return None
    if isinstance(value, bytes):
        return value
    return os.fsencode(value)


def _checked(call, rc):
    if rc < 0:
        raise OstrelError(call, rc)
    return rc


def set_env(base_dir=None, feature_timeout_s=0):
    """The library's base folder (logs, unpacked archives) and the seconds a fingerprint job may
    take (0 keeps the default of 60). Before init."""
    library().OstrelAPISetEnv(_text(base_dir), feature_timeout_s)


_init_lock = threading.Lock()
_initialised = False


def init(site):
    """Initialises the library with the site configuration string, once per process; raises
    OstrelError (BAD_SITE_CONFIGURATION, ALREADY_INITIALISED)."""
    global _initialised
    with _init_lock:
        _checked("OstrelAPIInit", library().OstrelAPIInit(_text(site)))
        _initialised = True


def united_hash(path):
    """(hex MD5 of the first 10 MiB, size) of the file; raises OstrelError."""
    out = ctypes.create_string_buffer(33)
    size = ctypes.c_uint64()
    _checked("OstrelAPIGetUnitedHash", library().OstrelAPIGetUnitedHash(_text(path), out, ctypes.byref(size)))
    return out.value.decode("ascii"), size.value


class _Owned:
    """Closed at the end of a with block, or when collected."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


class Report(_Owned):
    """A report of the library (NewReport), freed on close or at the end of a with block."""

    def __init__(self):
        self._ptr = library().NewReport()
        if not self._ptr:
            raise MemoryError("NewReport")

    def close(self):
        if self._ptr:
            library().DeleteReport(self._ptr)
            self._ptr = None


    @property
    def pointer(self):
        if not self._ptr:
            raise ValueError("the report is closed")
        return self._ptr

    @property
    def filesize(self):
        return self.pointer.contents.filesize

    @property
    def united_hash(self):
        return self.pointer.contents.united_hash.decode("ascii", "replace")

    @property
    def results(self):
        """Copies of the result records the last check stored."""
        record = self.pointer.contents
        array = record.entries[0] if record.entries else None
        if not array or record.count <= 0:
            return []
        return [OstrelResult.from_buffer_copy(array[i]) for i in range(record.count)]


class CheckResult:
    """What a check found: the records, the file's size and united hash."""

    def __init__(self, path, report):
        self.path = path
        self.results = report.results
        self.filesize = report.filesize
        self.united_hash = report.united_hash

    @property
    def matched(self):
        """A video or audio match (archive members included)."""
        return any(r.matched for r in self.results)

    @property
    def codes(self):
        return [r.code for r in self.results]

    def __repr__(self):
        return "CheckResult(%r, codes=%r, matched=%r)" % (self.path, self.codes, self.matched)


class Handle(_Owned):
    """A client of the site's servers (OstrelAPINew), deleted on close or at the end of a with
    block. One thread at a time; stop() may come from another while a check runs."""

    def __init__(self):
        self._lib = library()
        self._ptr = self._lib.OstrelAPINew()
        if not self._ptr:
            raise MemoryError("OstrelAPINew")

    def close(self):
        if self._ptr:
            self._lib.OstrelAPIDelete(self._ptr)
            self._ptr = None


    def _call(self, name, *args):
        return _checked(name, getattr(self._lib, name)(self._ptr, *args))

    def connect(self):
        """Connects the links the site's apitype names that are down; 0, or ALREADY_CONNECTED
        when all were up (not an error)."""
        rc = self._lib.OstrelAPIConnect(self._ptr)
        return rc if rc == ReturnCode.ALREADY_CONNECTED else _checked("OstrelAPIConnect", rc)

    def connect_to(self, video_host, video_port, audio_host=None, audio_port=0, apitype=0):
        rc = self._lib.OstrelAPIConnectArg2(self._ptr, _text(video_host), video_port, _text(audio_host), audio_port,
                                            apitype)
        return rc if rc == ReturnCode.ALREADY_CONNECTED else _checked("OstrelAPIConnectArg2", rc)

    def disconnect(self):
        return self._call("OstrelAPIDisconnect")

    def register_key(self, key, title=None, url=None):
        return self._call("OstrelAPIRegisterKey", _text(key), _text(title), _text(url))

    def check_by_key(self, key, title=None, url=None):
        """(settled, record): settled is True when the key settled the file."""
        record = OstrelResult()
        rc = self._call("OstrelAPICheckByKey", _text(key), _text(title), _text(url), ctypes.byref(record))
        return rc == 1, record

    def check_by_hash(self, path, key=None):
        record = OstrelResult()
        rc = self._call("OstrelAPICheckByHash", _text(key), _text(path), ctypes.byref(record))
        return rc == 1, record

    def check_by_feature(self, path, file_type=1, key=None):
        """Fingerprints the media file (file_type 1 video, 2 to 4 audio only) and asks the selected
        server; the record holds the verdict, if any."""
        record = OstrelResult()
        self._call("OstrelAPICheckByFeature", _text(key), _text(path), file_type, ctypes.byref(record))
        return record

    def upload_check(self, path, key=None, title=None, url=None, check_archives=True, report=None):
        """The whole check of a file about to be shared. Fills `report` when given, else one of
        its own; returns a CheckResult; raises OstrelError when the check did not complete."""
        own = report is None
        report = Report() if own else report
        try:
            title = os.path.basename(os.fsdecode(path)) if title is None else title
            self._call("OstrelAPIUploadCheck", _text(key), _text(path), _text(title), _text(url), report.pointer,
                       1 if check_archives else 0)
            return CheckResult(path, report)
        finally:
            if own:
                report.close()

    def download_check(self, path, key=None, title=None, url=None, report=None):
        own = report is None
        report = Report() if own else report
        try:
            title = os.path.basename(os.fsdecode(path)) if title is None else title
            self._call("OstrelAPIDownloadCheck", _text(key), _text(path), _text(title), _text(url), report.pointer)
            return CheckResult(path, report)
        finally:
            if own:
                report.close()

    def stop(self):
        """Stops the check running on this handle (from another thread); it raises STOPPED."""
        return self._call("OstrelAPIStopUploadCheck")

    def set_last_error(self, code):
        return self._call("OstrelAPISetLastError", int(code))

    def last_error(self):
        """The handle's last error as a LastError (or the plain number)."""
        code, name = ctypes.c_int32(), ctypes.c_char_p()
        self._call("OstrelAPIGetLastError", ctypes.byref(code), ctypes.byref(name))
        try:
            return LastError(code.value)
        except ValueError:
            return code.value

    def error_string(self, code):
        """The library's name of a last-error value (UNKNOWN for others)."""
        name = ctypes.c_char_p()
        self._call("OstrelAPIGetErrorString", int(code), ctypes.byref(name))
        return (name.value or b"").decode("ascii", "replace")


def check(path, site=None, archives=True, work_dir=None):
    """The common case: the upload check of one file. Initialises the library with `site` (or
    $OSTREL_SITE) on first use, connects a handle, checks, frees everything; returns a
    CheckResult; raises OstrelError."""
    global _initialised
    with _init_lock:
        if not _initialised:
            site = site if site is not None else os.environ.get("OSTREL_SITE")
            if site is None:
                raise ValueError("no site configuration: pass site= or set OSTREL_SITE")
            if work_dir is not None:
                set_env(work_dir)
            rc = library().OstrelAPIInit(_text(site))
            # Initialised by someone else in this process: that configuration stands.
            if rc != ReturnCode.ALREADY_INITIALISED:
                _checked("OstrelAPIInit", rc)
            _initialised = True
    # Deleting the handle closes its links.
    with Handle() as handle:
        handle.connect()
        return handle.upload_check(path, check_archives=archives)
