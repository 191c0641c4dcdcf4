"""A local ostrel-refserver with one registered clip, for the whole session.

The module under test is the one on sys.path (the tree's python/ folder first, unless
OSTRELAPI_INSTALLED is set, which tests the installed package); the library is the one
$OSTRELAPI_LIBRARY names, else the installed libostrelapi.so.1; the server is
$OSTREL_REFSERVER, else ostrel-refserver on PATH.
"""
import os
import shutil
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if not os.environ.get("OSTRELAPI_INSTALLED"):
    sys.path.insert(0, os.path.dirname(HERE))

KEY = "3c0ffee5ca1ab1e5"  # this session's handshake constant
REGISTERED_ID, REGISTERED_SET = 77, 3


def make_clip(path, source):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-t", "6", "-c:v", "libx264",
                    "-preset", "veryfast", "-pix_fmt", "yuv420p", path], check=True)
    return path


@pytest.fixture(scope="session")
def clips(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clips")
    return {
        "registered": make_clip(str(folder / "registered.mp4"), "testsrc2=size=320x240:rate=25"),
        "other": make_clip(str(folder / "other.mp4"), "mandelbrot=size=320x240:rate=25"),
    }


@pytest.fixture(scope="session")
def site(tmp_path_factory, clips):
    """The site string of a running server that knows clips["registered"]."""
    server = os.environ.get("OSTREL_REFSERVER") or shutil.which("ostrel-refserver")
    assert server, "no ostrel-refserver ($OSTREL_REFSERVER or PATH)"
    work = tmp_path_factory.mktemp("server")
    db = str(work / "registry.db")
    subprocess.run([server, "register", "--db", db, "--id", str(REGISTERED_ID), "--set", str(REGISTERED_SET),
                    clips["registered"]], check=True, stdout=subprocess.DEVNULL)
    config = work / "refserver.conf"
    config.write_text("bind=127.0.0.1\nvideo_port=0\naudio_port=0\ndb=%s\nhandshake_key=%s\n" % (db, KEY))
    config.chmod(0o600)
    ready = work / "ready"
    with open(work / "serve.log", "w") as log:
        process = subprocess.Popen([server, "serve", "--config", str(config), "--ready-file", str(ready), "--quiet"],
                                   stderr=log)
    try:
        deadline = time.monotonic() + 30
        while not (ready.exists() and ready.read_text().strip()) and time.monotonic() < deadline:
            assert process.poll() is None, (work / "serve.log").read_text()
            time.sleep(0.05)
        video_port, audio_port = ready.read_text().split()
        yield ("ospid=1;video_ip=127.0.0.1;video_port=%s;audio_ip=127.0.0.1;audio_port=%s;apitype=1;"
               "console_level=OFF;file_level=OFF;handshake_key=%s" % (video_port, audio_port, KEY))
    finally:
        process.terminate()
        process.wait(timeout=30)


@pytest.fixture(scope="session")
def library_ready(site, tmp_path_factory):
    """The library of this process, initialised for the session's server."""
    import ostrelapi
    ostrelapi.set_env(str(tmp_path_factory.mktemp("base")))
    ostrelapi.init(site)
    return ostrelapi
