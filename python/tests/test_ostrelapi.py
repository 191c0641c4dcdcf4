"""The Python module against the real library and a local reference server."""
import ctypes
import os
import re
import subprocess
import sys
import threading

import pytest

import ostrelapi
from ostrelapi import LastError, ReturnCode, Verdict

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_records_have_the_c_layout():
    assert ctypes.sizeof(ostrelapi.OstrelResult) == 44
    assert ctypes.sizeof(ostrelapi.OstrelReport) == 64
    offsets = [getattr(ostrelapi.OstrelReport, f).offset for f in ("count", "filesize", "united_hash", "entries")]
    assert offsets == [0, 8, 16, 56]


def c_codes():
    """Every code the C side names: the header's table and its named constants, the library's
    internal codes, and the checker's table of meanings."""
    def read(path):
        with open(os.path.join(SOURCE, path)) as f:
            return f.read()

    full = read("include/ostrelapi.h")
    header = full.split("*/", 1)[0]
    returns = set(map(int, re.findall(r"(?<![\w-])(-\d+)\s{2}", header.split("Return codes")[1].split("Verdict")[0])))
    verdicts = set(map(int, re.findall(r"(?<![\w-])([1-8]) (?=[a-z])", header.split("Verdict codes")[1])))

    def named(enum):
        body = re.search(r"enum %s \{(.*?)\};" % enum, full, re.S).group(1)
        return {n: int(v) for n, v in re.findall(r"OSTREL_(\w+) = (-?\d+)", body)}

    constants = {
        ReturnCode: named("OstrelReturnCode"),
        Verdict: {n[len("VERDICT_"):]: v for n, v in named("OstrelVerdict").items()},
        LastError: {n[len("LAST_ERROR_"):]: v for n, v in named("OstrelLastError").items()},
    }
    returns |= set(constants[ReturnCode].values())
    verdicts |= set(constants[Verdict].values())
    last_errors = set(constants[LastError].values())
    # -9001 is documented there as never leaving the library.
    returns |= {int(v) for v in re.findall(r"kRc\w+ = (-\d+);", read("api/upload_check_codes.h")) if v != "-9001"}
    returns |= set(map(int, re.findall(r"constexpr int32_t k\w+ = (-\d+);", read("jobs/job_kinds.h"))))
    checker = read("tools/ostrel-check/check_output.cpp")
    returns |= {constants[ReturnCode][n] for n in re.findall(r"case OSTREL_(\w+): return", checker)}
    returns |= set(map(int, re.findall(r"case (-\d+): return", checker)))
    return returns, verdicts, last_errors, constants


def test_every_code_of_the_c_side_has_a_name_and_a_meaning():
    returns, verdicts, last_errors, constants = c_codes()
    assert len(returns) >= 20 and len(verdicts) == 8 and len(last_errors) == 4
    for codes, names in ((returns, ReturnCode), (verdicts, Verdict), (last_errors, LastError)):
        missing = sorted(c for c in codes if c not in {int(m) for m in names})
        assert not missing, "%s lacks %s" % (names.__name__, missing)
        assert all(m.meaning for m in names)
    # The header's named constants and the module's members carry the same names and values.
    for names, c_side in constants.items():
        assert {m.name: int(m) for m in names} == c_side, names.__name__
    assert ReturnCode.CANNOT_READ.meaning == "file could not be read or unpacked whole"
    assert ReturnCode.describe(-12345) == "unknown code -12345"


def test_check_finds_the_registered_clip_in_a_fresh_process(site, clips):
    program = ("import ostrelapi, sys\n"
               "r = ostrelapi.check(sys.argv[1])\n"
               "print(r.matched, r.results[0].verdict.name, r.results[0].id, r.results[0].set, r.filesize)\n")
    env = dict(os.environ, OSTREL_SITE=site, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", program, clips["registered"]], env=env, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    size = os.path.getsize(clips["registered"])
    assert run.stdout.split() == ["True", "VIDEO_MATCH", "77", "3", str(size)]


def test_a_bad_site_raises_its_code_in_a_fresh_process():
    program = ("import ostrelapi\n"
               "try:\n    ostrelapi.init('bogus=1')\n"
               "except ostrelapi.OstrelError as e:\n    print(e.code.name, e.call)\n")
    run = subprocess.run([sys.executable, "-c", program], env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
                         capture_output=True, text=True, timeout=60)
    assert run.stdout.split() == ["BAD_SITE_CONFIGURATION", "OstrelAPIInit"], run.stderr


def test_handles_and_reports_check_and_free(library_ready, clips):
    with ostrelapi.Handle() as handle, ostrelapi.Report() as report:
        assert handle.connect() == 0
        assert handle.connect() == ReturnCode.ALREADY_CONNECTED
        other = handle.upload_check(clips["other"], report=report)
        assert other.codes == [Verdict.VIDEO_PASS] and not other.matched
        assert (other.united_hash, other.filesize) == ostrelapi.united_hash(clips["other"])
        # The same report serves the next check.
        registered = handle.upload_check(clips["registered"], report=report)
        assert registered.matched
        assert (registered.results[0].id, registered.results[0].set) == (77, 3)
        assert report.results[0].meaning == "matches registered video content"
        # The single steps reach the same server (a clip this short is settled by its hashes).
        assert handle.check_by_feature(clips["other"]).verdict is Verdict.VIDEO_PASS
        settled, record = handle.check_by_hash(clips["registered"])
        assert settled and (record.verdict, record.id, record.set) == (Verdict.VIDEO_MATCH, 77, 3)
        with pytest.raises(ostrelapi.OstrelError) as missing:
            handle.upload_check(os.path.join(os.path.dirname(clips["other"]), "missing.mp4"))
        assert missing.value.code == ReturnCode.CANNOT_READ
        assert "could not be read or unpacked whole" in str(missing.value)
    with pytest.raises(ValueError):
        report.results
    # A closed handle is a null handle to the library: an error, never a crash.
    with pytest.raises(ostrelapi.OstrelError) as closed:
        handle.connect()
    assert closed.value.code == ReturnCode.NULL_HANDLE


def test_last_errors_and_their_names(library_ready, tmp_path):
    with ostrelapi.Handle() as handle:
        handle.set_last_error(LastError.CANNOTOPEN)
        assert handle.last_error() is LastError.CANNOTOPEN
        assert [handle.error_string(c) for c in LastError] == ["NONE", "SMALLFILE", "CANNOTOPEN", "FILETYPEOTHER"]
        # The library names no return code: that is what the Python names are for.
        assert handle.error_string(ReturnCode.CANNOT_READ) == "UNKNOWN"
    with pytest.raises(ostrelapi.OstrelError) as twice:
        ostrelapi.init("ospid=1")
    assert twice.value.code == ReturnCode.ALREADY_INITIALISED
    with pytest.raises(ostrelapi.OstrelError) as empty:
        (tmp_path / "empty").write_bytes(b"")
        ostrelapi.united_hash(tmp_path / "empty")
    assert empty.value.code == ReturnCode.EMPTY_FILE


def test_stop_from_another_thread_ends_the_check(library_ready, clips):
    with ostrelapi.Handle() as handle:
        handle.connect()
        outcome = []

        def run():
            try:
                outcome.append(handle.upload_check(clips["other"]))
            except ostrelapi.OstrelError as e:
                outcome.append(e.code)

        worker = threading.Thread(target=run)
        worker.start()
        handle.stop()
        worker.join(timeout=120)
        assert not worker.is_alive()
        # Either the stop came in time or the check had finished already.
        assert outcome[0] == ReturnCode.STOPPED or outcome[0].codes == [Verdict.VIDEO_PASS]
