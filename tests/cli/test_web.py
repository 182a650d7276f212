"""korctl web as a command: where it listens, what it refuses to start with, how it ends. What the
page does is tested in a real browser (tests/web)."""
import gzip
import os
import re
import shutil
import signal
import socket
import subprocess
import urllib.request

import pytest

from harness import KORCTL, ROOT

XTERM_CSS = open(os.path.join(ROOT, "web", "node_modules", "@xterm", "xterm", "css", "xterm.css"), "rb").read()


def start(env, *args):
    """korctl web with its first line (the address to open) read; the process is ended by the test."""
    server = subprocess.Popen([env.binary, "web", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env.env, cwd=env.home)
    return server, server.stdout.readline().decode().strip()


def get(url, **headers):
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=30) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def test_it_serves_on_the_loopback_address_and_never_logs_its_token(env):
    server, url = start(env, "--port", "0")
    try:
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", url)
        assert match, url
        port, token = match.groups()
        with socket.create_connection(("127.0.0.1", int(port))):
            pass
        assert get(f"http://127.0.0.1:{port}/api/sessions", Cookie=f"korctl_web_{port}={token}")[0] == 200
        assert get(f"http://127.0.0.1:{port}/?token={'0' * 64}")[0] == 403
    finally:
        server.send_signal(signal.SIGTERM)
        out, err = server.communicate(timeout=30)
    assert server.returncode == 143
    assert token.encode() not in err and token.encode() not in out


def test_what_it_refuses_to_start_with(env, tmp_path):
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen()
    try:
        r = env.korctl("web", "--port", str(busy.getsockname()[1]))
    finally:
        busy.close()
    assert r.returncode == 1 and b"korctl web: cannot listen on 127.0.0.1 port" in r.stderr, r.stderr

    r = env.korctl("web", "--address", "my.host")
    assert (r.returncode, r.stderr) == (2, b"korctl web: --address wants an IP address, not 'my.host'\n")
    r = env.korctl("web", "--port", "70000")
    assert r.returncode == 2

    # A korctl without its page's files beside it.
    lonely = tmp_path / "bin"
    lonely.mkdir()
    shutil.copy(KORCTL, lonely / "korctl")
    r = env.korctl("web", binary=str(lonely / "korctl"))
    assert r.returncode == 1 and b"the page's files are not installed" in r.stderr, r.stderr


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to give the control directory to another user")
def test_another_users_sessions_are_refused(env):
    os.makedirs(env.control, mode=0o700)
    nobody = int(subprocess.check_output(["id", "-u", "nobody"]))
    os.chown(env.control, nobody, -1)
    r = env.korctl("web", "--port", "0")
    assert r.returncode == 1
    assert f"belongs to uid {nobody}, not to uid 0: refusing to serve another user's sessions".encode() in r.stderr


def test_an_installed_korctl_finds_its_page(env, installed):
    installed_korctl = os.path.join(installed, "bin", "korctl")
    server = subprocess.Popen([installed_korctl, "web", "--port", "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env.env, cwd=env.home)
    try:
        url = server.stdout.readline().decode().strip()
        port, token = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=(\w+)", url).groups()
        cookie = f"korctl_web_{port}={token}"
        # Installed gzipped: sent so to a browser, inflated for a client that takes no gzip.
        status, page = get(f"http://127.0.0.1:{port}/xterm.js", Cookie=cookie)
        assert status == 200 and b"Terminal" in page
        for accept in ("gzip, deflate, br, zstd", "identity", "gzip;q=0"):
            request = urllib.request.Request(f"http://127.0.0.1:{port}/xterm.css",
                                             headers={"Cookie": cookie, "Accept-Encoding": accept})
            with urllib.request.urlopen(request, timeout=30) as response:
                body, encoding = response.read(), response.headers.get("Content-Encoding")
                assert response.headers["Vary"] == "Accept-Encoding"
            assert encoding == ("gzip" if accept.startswith("gzip,") else None), accept
            assert (gzip.decompress(body) if encoding else body) == XTERM_CSS
    finally:
        server.kill()
        server.wait()
