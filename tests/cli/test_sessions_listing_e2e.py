"""The listing reads what each daemon keeps in its status file instead of waking it: the same
listing as asking every daemon, and never a dead, stopped or replaced daemon's word."""
import json
import os
import signal
import stat
import time

import pytest

from harness import seen, wait_for
import kor_wire as kw

pytestmark = [pytest.mark.e2e, pytest.mark.daemon]


def status_file(env, name):
    return os.path.join(env.control, name + ".status")


def filed(env, name):
    """The fields of the session's status file; {} when there is none."""
    try:
        with open(status_file(env, name)) as f:
            return dict(line.split("=", 1) for line in f.read().splitlines())
    except FileNotFoundError:
        return {}


def test_the_listing_from_status_files_is_the_listing_from_the_daemons(env):
    env.open("e", "/bin/bash")
    kw.send(env.socket_path("e"), b"exit 3\n")
    env.open("l", "/bin/bash")
    env.open("b", "/bin/bash")
    time.sleep(1.1)  # its last activity moves on from its start
    kw.send(env.socket_path("b"), b"echo o''k\n")
    assert seen(env.socket_path("b"), b"ok")
    assert wait_for(lambda: filed(env, "e").get("state") == "ended", 15)
    assert wait_for(lambda: filed(env, "b").get("lastActivity") == kw.status(env.socket_path("b"))["lastActivity"])
    assert filed(env, "l")["connected"] == "1" and filed(env, "e")["exitStatus"] == "3"

    from_files = env.korctl("sessions", "--json")
    for name in "elb":  # moved aside (the daemons keep them), the listing asks every daemon
        os.rename(status_file(env, name), status_file(env, name) + "-aside")
    try:
        asked = env.korctl("sessions", "--json")
    finally:
        for name in "elb":
            os.rename(status_file(env, name) + "-aside", status_file(env, name))
    assert (from_files.returncode, from_files.stderr) == (0, b"")
    assert json.loads(from_files.stdout) == json.loads(asked.stdout)
    assert [s["state"] for s in json.loads(asked.stdout)] == ["live", "ended", "live"]


def state_of(env, name):
    r = env.korctl("sessions")
    return {line.split()[0]: line.split()[2] for line in r.stdout.decode().splitlines()[1:]}.get(name)


def test_a_stopped_killed_or_ended_daemon_is_not_listed_from_its_file(env):
    env.open("a", "/bin/sh")
    env.open("b", "/bin/sh")
    assert wait_for(lambda: filed(env, "a") and filed(env, "b"))
    assert stat.S_IMODE(os.stat(status_file(env, "a")).st_mode) == 0o600
    # kept fresh while nothing changes
    touched = os.stat(status_file(env, "a")).st_mtime
    assert wait_for(lambda: os.stat(status_file(env, "a")).st_mtime > touched, 5)

    pid = int(filed(env, "a")["pid"])
    os.kill(pid, signal.SIGSTOP)
    try:
        assert wait_for(lambda: open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "T")
        assert state_of(env, "a") == "not-answering"  # at once, not once its file has aged
    finally:
        os.kill(pid, signal.SIGCONT)
    assert state_of(env, "a") == "connected"

    # killed outright, it leaves its file unlocked: dead at once; gc takes the file with the socket
    pid = int(filed(env, "b")["pid"])
    os.kill(pid, signal.SIGKILL)
    assert wait_for(lambda: not os.path.exists(f"/proc/{pid}"))
    assert state_of(env, "b") == "dead"
    assert env.korctl("gc").returncode == 0
    assert not os.path.exists(status_file(env, "b")) and not os.path.exists(env.socket_path("b"))

    # a session that stops serving takes its file with it
    assert env.korctl("kill", "a", "--wait").returncode == 0
    assert not os.path.exists(status_file(env, "a"))
