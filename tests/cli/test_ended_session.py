"""A session whose shell ends keeps its record: readable until killed, collected or replaced; and
kill ends every process the session started."""
import json
import os
import re
import time

import pytest

from harness import seen, wait_for
import kor_wire as kw

pytestmark = [pytest.mark.e2e, pytest.mark.daemon]


def end_shell(env, line, name="s", *extra):
    env.open(name, "/bin/bash", *extra)
    path = env.socket_path(name)
    assert seen(path, b"KORCTL_EC=")
    kw.send(path, b"echo bye''bye; " + line + b"\n")
    assert wait_for(lambda: kw.status(path)["state"] == "ended", 15)
    return path


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.parametrize("line, reason, fields", [
    (b"exit 3", "shell exited with status 3", {"exitStatus": "3"}),
    (b"kill -9 $$", "shell killed by signal 9", {"exitSignal": "9"}),
])
def test_an_ended_session_stays_readable_and_refuses_input(env, line, reason, fields):
    path = end_shell(env, line)
    status = kw.status(path)
    assert {k: status.get(k) for k in ("state", "connected", "endedReason", *fields)} == \
        {"state": "ended", "connected": "0", "endedReason": reason, **fields}
    assert int(status["keptUntil"]) - int(status["ended"]) == 8 * 3600
    assert abs(int(status["ended"]) - time.time()) < 30

    r = env.korctl("read", "s")
    assert r.returncode == 0 and b"byebye" in r.stdout
    assert env.korctl("screen", "s").stdout.count(b"byebye") == 1
    r = env.korctl("info", "s")
    assert r.returncode == 0 and f"endedReason={reason}\n".encode() in r.stdout
    for args in (["write", "s", "x"], ["key", "s", "enter"], ["resize", "s", "30", "100"]):
        r = env.korctl(*args)
        assert r.returncode == 1, args
        assert re.match(rf"korctl: session 's' ended: {reason} \(\d+s ago\)\n".encode(), r.stderr), (args, r.stderr)
    r = env.korctl("sniff", "s")
    assert r.returncode == 0 and b"byebye" in r.stdout

    # kill removes the record; the ended reason stays for info, as for any session that ended
    assert env.korctl("kill", "s", "--wait").returncode == 0
    assert not os.path.exists(path)
    r = env.korctl("info", "s")
    assert r.returncode == 1 and f"korctl: session 's' ended: {reason} (".encode() in r.stderr


def test_linger_options_bound_the_record(env):
    # 0: the session ends with its shell, as it used to
    path = env.socket_path("z")
    env.open("z", "/bin/bash", "--linger", "0")
    kw.send(path, b"exit 4\n")
    assert wait_for(lambda: not os.path.exists(path), 15)
    assert b"ended: shell exited with status 4 (" in env.korctl("info", "z").stderr

    # a short linger: readable for that long, then gone; only the newest output is kept
    path = env.socket_path("t")
    env.open("t", "/bin/bash", "--linger", "3", "--linger-output", "1K")
    kw.send(path, b"head -c 5000 /dev/zero | tr '\\0' x; echo; exit 2\n")
    assert wait_for(lambda: kw.status(path)["state"] == "ended", 15)
    status = kw.status(path)
    assert int(status["headCursor"]) - int(status["tailCursor"]) == 1024
    assert wait_for(lambda: not os.path.exists(path), 15)
    assert b"ended: shell exited with status 2 (" in env.korctl("info", "t").stderr


def test_waiting_reads_learn_that_the_session_ended(env):
    env.open("s", "/bin/bash")
    path = env.socket_path("s")
    assert seen(path, b"KORCTL_EC=")
    head = int(kw.status(path)["headCursor"])
    kw.send(path, b"sleep 1; exit 6\n")
    start = time.monotonic()
    flags = b"\0"
    cursor = head
    while time.monotonic() - start < 20 and not ord(flags) & 2:  # waiting reads of 10 s each
        kind, payload = kw.exchange(path, 9, bytes([3]) + cursor.to_bytes(8, "big", signed=True) +
                                    (10000).to_bytes(4, "big"))
        cursor, flags = int.from_bytes(payload[:8], "big", signed=True), payload[8:9]
    assert ord(flags) == 2  # ended, no gap
    assert time.monotonic() - start < 8


def test_kill_ends_processes_that_left_the_session(env):
    env.open("s", "/bin/bash")
    path = env.socket_path("s")
    assert seen(path, b"KORCTL_EC=")
    # one that left the process group and session, one daemonized (double fork, setsid)
    kw.send(path, b"setsid sleep 1001 & echo \"A=$!\"; (setsid sh -c 'sleep 1002 & echo B=$!' &) ; echo D''ONE\n")
    assert seen(path, b"DONE")
    assert wait_for(lambda: b"B=" in kw.output_since(path))
    out = kw.output_since(path)
    pids = [int(re.search(rb"%s=(\d+)" % k, out).group(1)) for k in (b"A", b"B")]
    assert all(pid_alive(p) for p in pids)
    assert env.korctl("kill", "s", "--wait").returncode == 0
    assert wait_for(lambda: not any(pid_alive(p) for p in pids), 5), [p for p in pids if pid_alive(p)]


def test_an_ended_session_ends_what_it_left_when_killed(env):
    path = end_shell(env, b"(setsid sleep 1003 &); exit 0")
    pid = int(os.popen("pgrep -f 'sleep 1003'").read().split()[0])
    assert pid_alive(pid)
    assert env.korctl("kill", "s", "--wait").returncode == 0
    assert wait_for(lambda: not pid_alive(pid), 5)


def test_open_replaces_an_ended_session(env):
    path = end_shell(env, b"exit 3")
    old = kw.status(path)["pid"]
    r = env.korctl("open", "s", "localhost", "--shell", "/bin/bash")
    assert r.returncode == 0, r.stderr
    assert b"session 's' had ended (shell exited with status 3); starting a new one" in r.stderr
    status = kw.status(path)
    assert status["state"] == "live" and status["pid"] != old
