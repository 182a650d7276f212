"""A daemon stopped with SIGSTOP: every command's time limit holds against it, and sessions and
gc show it as not answering beside the others."""
import os
import signal
import time

import pytest

import kor_wire as kw

pytestmark = pytest.mark.e2e


NO_ANSWER = b"korctl: no answer from session 's' within the time limit (its daemon is stopped or does not answer)\n"


def test_time_limits_hold_against_a_stopped_daemon(env):
    env.open("s")
    env.open("t")
    pid = int(kw.status(env.socket_path("s"))["pid"])
    os.kill(pid, signal.SIGSTOP)
    try:
        # (command, its exit status): each gives up at its limit of 1 s and a little more
        for args, status in [(["read", "s", "--timeout", "1"], 1), (["wait", "s", "--timeout", "1"], 2),
                             (["expect", "s", "zzz", "--timeout", "1"], 2), (["run", "s", "true", "--timeout", "1"], 2),
                             (["kill", "s", "--wait=1"], 1)]:
            start = time.monotonic()
            r = env.korctl(*args)
            spent = time.monotonic() - start
            assert (r.returncode, r.stderr) == (status, NO_ANSWER), args
            assert 1 <= spent < 15, (args, spent)
        r = env.korctl("sessions")
        rows = {line.split()[0]: line.split()[2] for line in r.stdout.decode().splitlines()[1:]}
        assert (r.returncode, rows) == (0, {"s": "not-answering", "t": "connected"})
        r = env.korctl("gc", "--idle=0", "--dry-run")
        assert (r.returncode, r.stdout, r.stderr) == (0, b"would end idle session: t\n", NO_ANSWER)
    finally:
        os.kill(pid, signal.SIGCONT)
    # Continued, it takes the requests left waiting (the kill among them); the others never stopped.
    assert env.korctl("info", "t").returncode == 0
