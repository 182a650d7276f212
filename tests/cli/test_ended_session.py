"""A session whose shell ends keeps its record: readable until killed, collected or replaced; and
kill ends every process the session started."""
import json
import os
import re
import signal
import struct
import subprocess
import time

import pytest

from harness import SANITIZED, seen, validate, wait_for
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
    # alive answers what reads cannot: the session is no longer live, though still readable.
    r = env.korctl("alive", "s")
    assert (r.returncode, r.stdout) == (1, b"")
    assert re.match(rf"korctl: session 's' has ended: {reason} \(\d+s ago\) \(its output is still kept\)\n".encode(),
                    r.stderr), r.stderr

    # kill removes the record; the ended reason stays for info, as for any session that ended
    assert env.korctl("kill", "s", "--wait").returncode == 0
    assert not os.path.exists(path)
    r = env.korctl("info", "s")
    assert r.returncode == 1 and f"korctl: session 's' ended: {reason} (".encode() in r.stderr
    assert env.korctl("alive", "s").returncode == 1
    env.open("live", "/bin/dash")
    assert env.korctl("alive", "live").returncode == 0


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


def test_expect_on_an_ended_session_answers_once_it_has_searched_everything(env):
    # Nothing more will show: the pattern is found in what was kept, or expect says at once that
    # the session ended without it (the time-out's status), also for one that ends while it waits.
    env.open("s", "/bin/bash")
    path = env.socket_path("s")
    assert seen(path, b"KORCTL_EC=")
    waiting = subprocess.Popen([env.binary, "expect", "s", "never-sh""own", "--timeout", "60"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env.env)
    kw.send(path, b"echo bye''bye; sleep 0.5; exit 3\n")
    out, err = waiting.communicate(timeout=30)
    assert (waiting.returncode, out) == (1, b"") and b"ended without showing /never-shown/" in err, err
    assert wait_for(lambda: kw.status(path)["state"] == "ended", 15)
    start = time.monotonic()
    r = env.korctl("expect", "s", "nowhere", "--from-start", "--timeout", "60")
    assert (r.returncode, r.stderr) == (1, b"korctl: session 's' ended without showing /nowhere/\n")
    assert time.monotonic() - start < 15
    r = env.korctl("expect", "s", "bye(by)e", "--from-start", "--timeout", "60")
    assert r.returncode == 0, r.stderr


# ---- an ended session's output, kept in a file instead of the daemon's memory ----

def output_at(path, cursor, most):
    """(next cursor, gap, bytes) of a read of at most `most` bytes from cursor (the ended flag aside)."""
    kind, body = kw.exchange(path, kw.WAIT_READ, struct.pack(">BqII", kw.READ, cursor, 0, most))
    assert kind == kw.WAIT_READ, body
    nxt, flags = struct.unpack(">qB", body[:9])
    return nxt, bool(flags & 1), body[9:]


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024


def test_an_ended_session_serves_the_same_output_from_its_file(env):
    env.open("s", "/bin/bash", "--scrollback", "1M")
    path = env.socket_path("s")
    assert seen(path, b"KORCTL_EC=")
    kw.send(path, b"echo mark''one; seq 1 300000; echo mark''two\n")
    assert seen(path, b"marktwo")
    status = kw.status(path)
    head, tail = int(status["headCursor"]), int(status["tailCursor"])
    assert tail > 0  # the window has moved on
    cursors = [tail + 100, (tail + head) // 2, head - 100]
    before = [output_at(path, c, 60) for c in cursors]
    kw.send(path, b"exit 3\n")
    assert wait_for(lambda: kw.status(path)["state"] == "ended", 15)

    # the window is in a file of the owner's, and reads get the same bytes at the same cursors
    output = os.path.join(env.control, "s.output")
    st = os.lstat(output)
    assert (oct(st.st_mode), st.st_uid) == ("0o100600", os.getuid())
    assert [output_at(path, c, 60) for c in cursors] == before
    status = kw.status(path)
    head, tail = int(status["headCursor"]), int(status["tailCursor"])
    assert output_at(path, 0, 5) == (tail + 5, True, open(output, "rb").read(5))  # a gap before the oldest byte
    nxt, gap, window = kw.read_output(path)
    assert (nxt, len(window)) == (head, head - tail) and window == open(output, "rb").read()

    r = env.korctl("expect", "s", "mark(two)", "--from-start", "--timeout", "30")
    assert r.returncode == 0, r.stderr
    r = env.korctl("expect", "s", "mark(one)", "--from-start", "--timeout", "30")  # no longer kept
    assert (r.returncode, r.stderr) == (1, b"korctl: session 's' ended without showing /mark(one)/\n")
    cast = os.path.join(env.home, "s.cast")
    r = env.korctl("record", "s", cast)
    assert r.returncode == 0, r.stderr
    with open(cast) as f:
        events = [json.loads(line) for line in f.read().splitlines()[1:]]
    assert "".join(e[2] for e in events if e[1] == "o").encode() == window


@pytest.mark.skipif(SANITIZED, reason="the sanitizer keeps freed memory for a while")
def test_an_ended_session_keeps_little_in_memory(env):
    # 200 MB of output through the default window (64 MiB): ended, the daemon holds the exchange
    # record and its screen, not the window.
    env.open("s", "/bin/sh")
    path = env.socket_path("s")
    pid = int(kw.status(path)["pid"])
    kw.send(path, b"stty -echo; head -c 200000000 /dev/zero; exit 3\n")
    assert wait_for(lambda: kw.status(path)["state"] == "ended", 240)
    status = kw.status(path)
    assert int(status["headCursor"]) - int(status["tailCursor"]) == 64 << 20
    assert resident_mib(pid) < 50
    # a reader of the whole window costs what its reply holds, while it goes out
    nxt, gap, window = kw.read_output(path)
    assert (nxt, len(window), window.strip(b"\0")) == (int(status["headCursor"]), 64 << 20, b"")
    assert wait_for(lambda: resident_mib(pid) < 50, 10)


def stop_by_kill(env, path):
    assert env.korctl("kill", "s", "--wait").returncode == 0


def stop_by_gc(env, path):
    r = env.korctl("gc", "--idle=0")
    assert b"removed ended session: s\n" in r.stdout, r.stdout


def stop_by_sigkill_then_gc(env, path):
    # a daemon killed outright removes nothing: gc removes its files with its dead socket
    pid = int(kw.status(path)["pid"])
    os.kill(pid, signal.SIGKILL)
    assert wait_for(lambda: not pid_alive(pid), 10)
    assert os.path.exists(os.path.join(env.control, "s.output"))
    r = env.korctl("gc")
    assert b"removed dead socket: s\n" in r.stdout, r.stdout


def stop_by_linger_expiry(env, path):
    assert wait_for(lambda: not os.path.exists(path), 20)


@pytest.mark.parametrize("stop", [stop_by_kill, stop_by_gc, stop_by_sigkill_then_gc, stop_by_linger_expiry])
def test_an_ended_sessions_output_file_goes_with_the_session(env, stop):
    path = end_shell(env, b"exit 3", "s", "--linger", "3" if stop is stop_by_linger_expiry else "8h")
    output = os.path.join(env.control, "s.output")
    assert os.path.exists(output)
    stop(env, path)
    assert not os.path.exists(output) and not os.path.exists(path)


def test_an_ended_session_keeps_its_output_in_memory_where_no_file_can_be_made(env):
    # a link planted at the file's name is not followed: the output stays in memory, readable
    target = os.path.join(env.home, "elsewhere")
    os.makedirs(env.control, mode=0o700, exist_ok=True)
    os.symlink(target, os.path.join(env.control, "s.output"))
    path = end_shell(env, b"exit 3")
    assert not os.path.exists(target)
    assert b"byebye" in kw.read_output(path)[2]
    r = env.korctl("expect", "s", "bye(by)e", "--from-start", "--timeout", "30")
    assert r.returncode == 0, r.stderr
    assert env.korctl("kill", "s", "--wait").returncode == 0
    assert os.path.islink(os.path.join(env.control, "s.output"))  # not the daemon's to remove


def pids_of(pattern):
    r = subprocess.run(["pgrep", "-f", pattern], stdout=subprocess.PIPE)
    return [int(p) for p in r.stdout.split()]


def test_kill_ends_processes_that_left_the_session(env):
    env.open("s", "/bin/bash")
    path = env.socket_path("s")
    assert seen(path, b"KORCTL_EC=")
    # one that left the process group and session, one daemonized (double fork, setsid)
    kw.send(path, b"setsid sleep 1001 & (setsid sh -c 'sleep 1002 &' &); echo D''ONE\n")
    assert seen(path, b"DONE")
    assert wait_for(lambda: len(pids_of("^sleep 100[12]$")) == 2)
    pids = pids_of("^sleep 100[12]$")
    assert env.korctl("kill", "s", "--wait").returncode == 0
    assert wait_for(lambda: not any(pid_alive(p) for p in pids), 5), [p for p in pids if pid_alive(p)]


# Forks and exits, over and over, each time in a new session, deaf to SIGHUP and SIGTERM; counts
# its hops in a file. Whatever became of the kill, it stops once a file beside that one says so,
# after 100000 hops, or 60 seconds after it began.
HOPPER = """
import os, signal, sys, time
for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    signal.signal(s, signal.SIG_IGN)
hops, until = 0, time.time() + 60
while hops < 100000 and time.time() < until and not os.path.exists(sys.argv[1] + ".stop"):
    if os.fork():
        os._exit(0)
    os.setsid()
    hops += 1
    if hops % 20 == 0:
        with open(sys.argv[1], "w") as f:
            f.write(str(hops))
    time.sleep(0.001)
"""


def test_kill_ends_a_process_that_keeps_forking(env):
    hopper, count = os.path.join(env.home, "hopper.py"), os.path.join(env.home, "hops")
    with open(hopper, "w") as f:
        f.write(HOPPER)
    env.open("s", "/bin/bash")
    try:
        r = env.korctl("run", "s", "(/usr/bin/python3 %s %s &)" % (hopper, count))
        assert r.returncode == 0, r.stderr
        hops = lambda: int(open(count).read() or 0) if os.path.exists(count) else 0
        assert wait_for(lambda: hops() >= 40, 20)
        r = env.korctl("kill", "s", "--wait")
        assert (r.returncode, r.stderr) == (0, b"")
        stopped = hops()
        time.sleep(1)
        assert hops() == stopped and not pids_of("hopper.py " + count)
    finally:
        open(count + ".stop", "w").close()


def test_an_ended_session_ends_what_it_left_when_killed(env):
    path = end_shell(env, b"(setsid sleep 1003 &); exit 0")
    pid = pids_of("^sleep 1003$")[0]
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


# ---- listings and gc ----

def test_listings_show_live_ended_dead_and_saved_sessions(env):
    end_shell(env, b"exit 3", "e")
    env.open("l", "/bin/bash")
    os.close(os.open(env.socket_path("d"), os.O_CREAT, 0o600))  # a socket nobody serves
    os.makedirs(env.sessions, mode=0o700, exist_ok=True)
    with open(os.path.join(env.sessions, "saved"), "w") as f:
        f.write("name saved\nhost db.example\n")
    os.chmod(os.path.join(env.sessions, "saved"), 0o600)

    r = env.korctl("sessions")
    rows = {line.split()[0]: line for line in r.stdout.decode().splitlines()[1:]}
    assert "ended (exit 3)" in rows["e"] and "connected" in rows["l"] and " dead " in rows["d"]

    r = env.korctl("sessions", "--json")
    assert r.returncode == 0, r.stderr
    listing = json.loads(r.stdout)
    validate(listing, "sessions.schema.json")
    by_name = {s["name"]: s for s in listing}
    assert [s["name"] for s in listing] == sorted(by_name)
    assert by_name["e"]["state"] == "ended" and by_name["e"]["exitStatus"] == 3
    assert by_name["e"]["endedReason"] == "shell exited with status 3"
    assert by_name["l"]["state"] == "live" and by_name["l"]["connected"] is True
    assert isinstance(by_name["l"]["created"], int) and by_name["l"]["host"] == "localhost"
    assert by_name["d"]["state"] == "dead"
    if "saved" in by_name:  # the store may refuse a file it finds unsafe; its format is its own business
        assert by_name["saved"]["state"] == "saved"

    for name in ("e", "l"):
        r = env.korctl("info", name, "--json")
        assert r.returncode == 0, r.stderr
        info = json.loads(r.stdout)
        validate(info, "info.schema.json")
        assert info["name"] == name and isinstance(info["headCursor"], int)
    assert json.loads(env.korctl("info", "e", "--json").stdout)["exitStatus"] == 3


def test_sessions_json_is_an_empty_array_without_sessions(env):
    r = env.korctl("sessions", "--json")
    assert (r.returncode, r.stdout) == (0, b"[]\n")


def test_gc_collects_ended_sessions_by_their_end_time(env):
    path = end_shell(env, b"exit 3", "e")
    env.open("l", "/bin/bash")
    # not old enough: kept
    r = env.korctl("gc")
    assert r.returncode == 0 and b"ended" not in r.stdout and os.path.exists(path)
    # a dry run names it and its files, and touches nothing
    r = env.korctl("gc", "--idle=0", "--dry-run")
    assert r.returncode == 0, r.stderr
    assert b"would remove ended session: e\n" in r.stdout
    assert b"would remove ended session file: e.gone\n" in r.stdout
    assert b"idle session: l" in r.stdout and b"idle session: e" not in r.stdout
    assert os.path.exists(path) and kw.status(path)["state"] == "ended"
    # collected (the live session is killed first, or --idle=0 would end it too)
    assert env.korctl("kill", "l", "--wait").returncode == 0
    r = env.korctl("gc", "--idle=0")
    assert r.returncode == 0, r.stderr
    assert b"removed ended session: e\n" in r.stdout, r.stdout
    assert b"removed ended session file: e.gone\n" in r.stdout
    assert not os.path.exists(path) and not os.path.exists(os.path.join(env.control, "e.gone"))


def test_run_reports_a_shell_that_ends_under_it(env):
    env.open("s", "/bin/bash")
    assert env.korctl("run", "s", "true").returncode == 0
    r = env.korctl("run", "s", "echo partial; exit 7", timeout=60)
    assert r.returncode == 7, r.stderr
    assert b"partial" in r.stdout
    assert re.search(rb"korctl: session 's' ended during the run: shell exited with status 7 \(\d+s ago\)\n",
                     r.stderr), r.stderr
    # a run on the ended session is refused before anything is typed
    r = env.korctl("run", "s", "true")
    assert r.returncode == 2
    assert re.match(rb"korctl: session 's' ended: shell exited with status 7 \(\d+s ago\)\n", r.stderr), r.stderr


def test_follow_and_observe_stop_when_the_session_has_ended(env):
    end_shell(env, b"exit 0")
    r = env.korctl("read", "s", "--follow", timeout=20)
    assert r.returncode == 0 and b"byebye" in r.stdout and r.stderr.endswith(b"[session ended]\n")
    r = env.korctl("attach", "s", timeout=20)
    assert r.returncode == 1 and b"korctl: session 's' ended: shell exited with status 0 (" in r.stderr
