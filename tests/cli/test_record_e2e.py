"""record and the audit log on live sessions of kor: what they write, asciinema reads."""
import json
import os
import signal
import subprocess
import threading
import time

import pytest

import kor_wire as kw
from harness import KORCTL, seen, wait_for, writeln_secret
from mcp_stdio import McpServer

pytestmark = pytest.mark.e2e


def parse(text):
    """(header, events) of a recording; every line must be one JSON value."""
    lines = text.decode().split("\n")
    assert lines[-1] == "", "a recording ends with a whole line"
    return json.loads(lines[0]), [json.loads(line) for line in lines[1:-1]]


def asciinema(env, *args):
    """asciinema with a terminal of its own (cat insists on one); (status, what it printed)."""
    out = os.path.join(env.home, "asciinema.out")
    command = "asciinema " + " ".join(args) + " > " + out
    status = subprocess.run(["script", "-qec", command, "/dev/null"], env=env.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=120).returncode
    with open(out, "rb") as f:
        return status, f.read()


def test_asciinema_plays_a_recording_byte_for_byte_with_resizes_where_they_happened(env):
    env.open("s", "/bin/bash")
    run = lambda cmd: env.korctl("run", "s", cmd, "--timeout", "30")  # noqa: E731
    assert run(r"printf 'caf\xc3\xa9 \xe2\x82\xac \033[1;31mred\033[m 10%%\r100%%\n'").returncode == 0
    assert env.korctl("resize", "s", "30", "100").returncode == 0
    assert run("echo after-$((6*7))").returncode == 0
    path = os.path.join(env.home, "s.cast")
    r = env.korctl("record", "s", path)
    assert r.returncode == 0, r.stderr
    cursor = int(r.stderr.decode().split("next-cursor: ")[1])
    assert os.stat(path).st_mode & 0o777 == 0o600
    with open(path, "rb") as f:
        header, events = parse(f.read())
    assert (header["width"], header["height"], header["env"]["TERM"]) == (80, 24, "xterm-256color")
    times = [e[0] for e in events]
    assert times == sorted(times)
    # The resize stands between the output before it and the output after it.
    text = [(e[1], e[2]) for e in events]
    resize = text.index(("r", "100x30"))
    before = "".join(t for c, t in text[:resize] if c == "o")
    after = "".join(t for c, t in text[resize:] if c == "o")
    assert "100%" in before and "after-42" not in before and "after-42" in after

    # The same range as read prints it (the shell may have printed more since: its prompt, redrawn
    # for the new size).
    read = env.korctl("read", "s", "--cursor", "0").stdout[:cursor]
    assert len(read) == cursor
    assert asciinema(env, "cat", path) == (0, read)
    assert asciinema(env, "play", "-i", "0.01", path) == (0, read)
    # A file that is there already is kept.
    r = env.korctl("record", "s", path)
    assert r.returncode == 1 and b"exists (--overwrite replaces it)" in r.stderr
    assert env.korctl("record", "s", path, "--overwrite", "--cursor", str(cursor)).returncode == 0


def test_the_audit_log_names_each_client_and_never_holds_a_secret(env):
    audit = os.path.join(env.home, "audit.cast")
    env.open("s", "/bin/bash", "--audit", audit)
    sock = env.socket_path("s")
    assert env.korctl("write", "s", "echo from-write\n").returncode == 0
    assert env.korctl("key", "s", "enter").returncode == 0
    assert env.korctl("run", "s", "echo from-run", "--timeout", "30").returncode == 0
    assert env.korctl("attach", "s", input=b"echo from-attach\r").returncode == 0
    mcp = McpServer(env)
    try:
        reply = mcp.request("tools/call", {"name": "session_write", "arguments": {"name": "s", "text": "echo from-mcp",
                                                                                "line": True}})
        assert not reply["result"].get("isError"), reply
    finally:
        mcp.process.kill()
        mcp.process.wait()
    assert seen(sock, b"from-mcp\r\n", timeout=20)
    head = env.head("s")
    assert env.korctl("write", "s", "read -s pw; echo got-${#pw}\n").returncode == 0
    assert wait_for(lambda: kw.status(sock).get("echo") == "0", timeout=20)
    assert writeln_secret(env, b"hunter2sekrit") == 0
    assert seen(sock, b"got-13", head, timeout=20)
    recorded = env.korctl("record", "s", "--input")
    assert recorded.returncode == 0

    def audit_has(text):
        with open(audit, "rb") as f:
            return text in f.read()
    for client in (b"write", b"key", b"run", b"attach", b"mcp session_write", b"writeln"):
        assert wait_for(lambda: audit_has(b'"m", "input from ' + client + b' (pid '), timeout=10), client
    with open(audit, "rb") as f:
        logged = f.read()
    for text in (logged, recorded.stdout):
        assert b"hunter2sekrit" not in text
        assert b'"i", "[hidden input]"' in text
        assert b"echo from-run" in text  # run types the command as the user would
        assert b"echo from-attach\\r" in text
    status = kw.status(sock)
    assert status["audit"] == audit and "auditError" not in status


def test_a_daemon_killed_with_sigkill_leaves_an_audit_log_of_whole_events(env):
    directory = os.path.join(env.home, "audit")
    env.open("s", "/bin/bash", "--audit", directory + "/")
    sock = env.socket_path("s")
    pid = int(kw.status(sock)["pid"])
    # Output keeps coming when the daemon is killed: the log is cut between two events.
    assert env.korctl("write", "s", "echo marker-$((6*7)); while :; do echo $RANDOM$RANDOM; done\n").returncode == 0
    assert seen(sock, b"marker-42")
    time.sleep(1)
    os.kill(pid, signal.SIGKILL)
    assert wait_for(lambda: not os.path.exists(f"/proc/{pid}"))
    files = os.listdir(directory)
    assert len(files) == 1 and files[0].startswith("s-") and files[0].endswith(".cast"), files
    path = os.path.join(directory, files[0])
    with open(path, "rb") as f:
        header, events = parse(f.read())
    assert header["version"] == 2
    printed = "".join(e[2] for e in events if e[1] == "o")
    assert "marker-42" in printed
    assert asciinema(env, "cat", path)[0] == 0


def test_open_refuses_an_audit_log_it_must_not_write(env):
    notes = os.path.join(env.home, "notes.txt")
    with open(notes, "w") as f:
        f.write("not a recording\n")
    os.chmod(notes, 0o600)
    r = env.korctl("open", "s", "localhost", "--shell", "/bin/sh", "--audit", notes, timeout=30)
    assert r.returncode == 1
    assert b"is not an asciicast v2 recording" in r.stderr
    assert not os.path.exists(env.socket_path("s"))


@pytest.mark.skipif(not os.path.exists("/usr/bin/time"), reason="needs /usr/bin/time")
def test_a_followed_recording_of_a_gigabyte_takes_flat_memory(env):
    env.open("s", "/bin/sh")
    sock = env.socket_path("s")
    assert env.korctl("write", "s", "stty -echo\n").returncode == 0
    start = env.head("s")
    peak = os.path.join(env.home, "peak")
    # Its warnings go to a file, read once it has ended.
    warnings = open(os.path.join(env.home, "warnings"), "w+b")
    recorder = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak, KORCTL, "record", "s", "--follow",
                                 "--cursor", str(start)], stdout=subprocess.PIPE, stderr=warnings, env=env.env)
    counted = {"bytes": 0, "last": b""}

    def consume():
        for chunk in iter(lambda: recorder.stdout.read(1 << 20), b""):
            counted["bytes"] += len(chunk)
            counted["last"] = (counted["last"] + chunk)[-(1 << 17):]
    reader = threading.Thread(target=consume)
    reader.start()
    size = 1 << 30
    try:
        assert env.korctl("write", "s", "head -c %d /dev/zero | tr '\\0' x; exit\n" % size).returncode == 0
        recorder.wait(timeout=600)
    finally:
        if recorder.poll() is None:
            recorder.kill()
        reader.join(30)
    warnings.seek(0)
    stderr = warnings.read().decode()
    warnings.close()
    assert recorder.returncode == 0, stderr
    assert "[session ended]" in stderr
    # Output the window no longer held when the recording came to it is skipped and said so;
    # either way the recording went through to the end of the session's output.
    assert int(stderr.split("next-cursor: ")[1]) >= start + size
    written = counted["bytes"]
    # The first range skipped is told at once, and when there were more, one line counts them all.
    warned = [line for line in stderr.splitlines() if "no longer kept" in line]
    assert len(warned) <= 2, warned
    summary = [line for line in warned if line.startswith("korctl record: warning: in all, ")]
    if summary:
        skipped = int(summary[0].split(" ranges of output, ")[1].split(" ")[0])
    else:
        skipped = sum(int(w.split(" to ")[1].split(" ")[0]) - int(w.split("cursor ")[1].split(" ")[0]) for w in warned)
    assert written + skipped >= size
    assert counted["last"].endswith(b"\"]\n")
    with open(peak) as f:
        peak_kib = int(f.read().split()[-1])
    assert peak_kib < 64 * 1024, f"record took {peak_kib} KiB at its peak for a 1 GiB recording"
