import fcntl
import json
import os
import signal
import subprocess

import pytest

from fakedaemon import Error
from sessionfiles import dead_socket, now, save_session, status_handler, store_dirs, touch


def test_nothing_to_list_prints_nothing(env):
    # A new user's first listing: no ~/.kor at all, nothing on either output.
    r = env.korctl("sessions")
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")

    store_dirs(env)
    os.makedirs(env.control, mode=0o700)
    r = env.korctl("sessions")
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")


def test_live_saved_and_dead_sessions_in_one_table(env):
    # The daemon's times are taken when it answers, after korctl read its clock, so the
    # ages it shows can be one second short.
    env.fake("build", handler=status_handler(
        lambda: f"connected=1\ncreated={now() - 3725}\nlastActivity={now() - 65}\n"))
    save_session(env, "prod", host="db", lastused=now() - 51 * 3600)
    dead_socket(env.socket_path("tmp"))
    r = env.korctl("sessions")
    assert r.returncode == 0
    lines = r.stdout.decode().splitlines()
    assert lines[0] == "NAME   HOST  STATUS      UP    IDLE"
    assert lines[1] in ("build  -     connected   1h2m  1m5s", "build  -     connected   1h2m  1m4s")
    assert lines[2:] == ["prod   db    no-control  -     2d3h",
                         "tmp    -     dead        -     -"]
    assert r.stderr == b"korctl: cannot reach session 'tmp' (Connection refused)\n"


def test_status_fields_and_failed_daemons(env):
    env.fake("a", handler=status_handler("connected=yes\ncreated=0\nhost=\n"))
    env.fake("b", handler=status_handler(lambda: f"host=h1\ncreated={now() + 100}\nlastActivity=x\n"))
    env.fake("c", [Error("busy")])
    env.fake("d", handler=status_handler("no fields here\n"))
    touch(os.path.join(env.control, "file.sock"))
    touch(os.path.join(env.control, ".sock"))
    save_session(env, "a", host="saved-host")     # has a socket: listed once, from the socket
    save_session(env, "file")                     # a dead socket hides it too
    r = env.korctl("sessions")
    assert r.returncode == 0
    assert r.stdout.decode().splitlines() == [
        "NAME  HOST  STATUS        UP  IDLE",
        "a     -     disconnected  -   -",
        "b     h1    disconnected  0s  -",
        "c     -     dead          -   -",
        "d     -     dead          -   -",
        "file  -     dead          -   -",
    ]
    assert r.stderr.decode().splitlines() == [
        "korctl: busy",
        "korctl: cannot reach session 'file' (Connection refused)",
    ]


def test_scanned_names_are_asked_through_their_own_socket(env):
    # A socket in the current directory named like a session is not that session.
    work = os.path.join(env.home, "work")
    os.makedirs(work)
    stranger = env.fake(handler=status_handler("connected=1\nhost=stranger\n"),
                        path=os.path.join(work, "build"))
    dead_socket(env.socket_path("build"))
    store_dirs(env)
    r = env.korctl("sessions", cwd=work)
    assert r.stdout.decode().splitlines()[1].split() == ["build", "-", "dead", "-", "-"]
    assert r.stderr == b"korctl: cannot reach session 'build' (Connection refused)\n"
    assert stranger.connections == 0


def test_odd_names_and_hosts_never_split_or_forge_rows(env):
    dead_socket(os.path.join(env.control, "a\nb  -  connected.sock"))
    save_session(env, "ok", host="\x1b]0;owned\x07db")
    r = env.korctl("sessions")
    assert r.returncode == 0
    lines = r.stdout.decode().splitlines()
    assert lines[:2] == [
        "NAME                HOST                STATUS      UP  IDLE",
        "a\\nb  -  connected  -                   dead        -   -",
    ]
    assert lines[2].startswith("ok                  \\x1b]0;owned\\x07db  no-control  -   ") and len(lines) == 3
    assert r.stderr == b"korctl: cannot reach session 'a\\nb  -  connected' (Connection refused)\n"


def stopped_process():
    """A process stopped by SIGSTOP, once the system reports it stopped."""
    from harness import wait_for
    child = subprocess.Popen(["sleep", "60"])
    os.kill(child.pid, signal.SIGSTOP)
    assert wait_for(lambda: open(f"/proc/{child.pid}/stat").read().rsplit(")", 1)[1].split()[0] == "T")
    return child


# A daemon's status file stands in for its answer only while it is locked by a live process,
# touched lately, made for the socket at the name, and its process is not stopped.
@pytest.mark.parametrize("case", ["believed", "unlocked", "stale", "from the future", "another socket",
                                  "stopped", "no pid"])
def test_a_status_file_is_believed_only_while_its_daemon_would_answer(env, case):
    daemon = env.fake("s", handler=status_handler("connected=1\nhost=asked\n"))
    socket_path = env.socket_path("s")
    inode = os.lstat(socket_path).st_ino + (1 if case == "another socket" else 0)
    child = stopped_process() if case == "stopped" else None
    pid = "" if case == "no pid" else f"pid={child.pid if child else os.getpid()}\n"
    path = os.path.join(env.control, "s.status")
    t = now()
    touch(path, f"name=s\nhost=filed\nstate=live\nconnected=1\n{pid}created={t - 60}\n"
                f"lastActivity={t - 5}\nsocketInode={inode}\n")
    held = os.open(path, os.O_RDONLY)
    try:
        if case != "unlocked":
            fcntl.flock(held, fcntl.LOCK_EX)
        age = {"stale": 10, "from the future": -10}.get(case, 0)
        os.utime(path, (now() - age, now() - age))
        r = env.korctl("sessions", "--json")
        assert r.returncode == 0, r.stderr
        [entry] = json.loads(r.stdout)
        if case == "believed":
            assert entry == {"name": "s", "host": "filed", "created": t - 60, "lastActivity": t - 5,
                             "connected": True, "state": "live"}
            assert daemon.connections == 0
        else:
            assert entry["host"] == "asked" and daemon.connections == 1
    finally:
        os.close(held)
        if child:
            child.kill()
            child.wait()


def test_a_listed_name_addresses_its_session_whatever_bytes_it_holds(env):
    # Socket names that are no UTF-8, or hold a backslash, are listed in an escaped form that
    # is read back where a name is given.
    store_dirs(env)
    os.makedirs(env.control, mode=0o700, exist_ok=True)
    for raw, shown in ((b"caf\xe9", "caf\\xe9"), (b"a\\b", "a\\\\b")):
        env.fake(handler=status_handler("connected=1\nhost=h-%s\n" % shown),
                 path=os.fsdecode(os.path.join(env.control.encode(), raw + b".sock")))
        listed = [entry["name"] for entry in json.loads(env.korctl("sessions", "--json").stdout)]
        assert shown in listed
        r = env.korctl("info", shown)
        assert r.returncode == 0 and ("host=h-%s\n" % shown).encode() in r.stdout, r.stderr
