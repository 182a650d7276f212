"""A daemon stopped with SIGSTOP: every command's time limit holds against it, and sessions and
gc show it as not answering beside the others."""
import os
import signal
import threading
import time

import pytest

import kor_wire as kw
from mcp_stdio import McpServer

pytestmark = pytest.mark.e2e


NO_ANSWER = b"korctl: no answer from session 's' within the time limit (its daemon is stopped or does not answer)\n"


def test_time_limits_hold_against_a_stopped_daemon(env):
    env.open("s")
    env.open("t")
    pid = int(kw.status(env.socket_path("s"))["pid"])
    os.kill(pid, signal.SIGSTOP)
    try:
        # Each gives up with a status of its own: those with a time limit at their limit of 1 s
        # and a little more, the others after the few seconds a daemon has to answer a request.
        # They ask at once, each on its own connection, as independent callers would.
        commands = (["read", "s", "--timeout", "1"], ["wait", "s", "--timeout", "1"],
                    ["expect", "s", "zzz", "--timeout", "1"], ["run", "s", "true", "--timeout", "1"],
                    ["kill", "s", "--wait=1"], ["info", "s"], ["screen", "s"], ["writeln", "s", "x"],
                    ["key", "s", "enter"], ["resize", "s", "30", "90"], ["read", "s"],
                    ["sessions"], ["gc", "--idle=0", "--dry-run"])
        results = {}

        def ask(args):
            start = time.monotonic()
            r = env.korctl(*args)
            results[tuple(args)] = (r, time.monotonic() - start)

        askers = [threading.Thread(target=ask, args=(args,)) for args in commands]
        for asker in askers:
            asker.start()
        mcp = McpServer(env)
        try:
            start = time.monotonic()
            result = mcp.call("session_info", name="s")
            assert result["isError"] is True and result["content"][0]["text"] == NO_ANSWER.decode().rstrip("\n")
            assert time.monotonic() - start < 15
        finally:
            mcp.kill()
        for asker in askers:
            asker.join()
        for args in commands[:-2]:
            r, spent = results[tuple(args)]
            assert (r.returncode, r.stderr) == (75, NO_ANSWER), args
            assert 1 <= spent < 15, (args, spent)
        r, _ = results[("sessions",)]
        rows = {line.split()[0]: line.split()[2] for line in r.stdout.decode().splitlines()[1:]}
        assert (r.returncode, rows) == (0, {"s": "not-answering", "t": "connected"})
        r, _ = results[("gc", "--idle=0", "--dry-run")]
        assert (r.returncode, r.stdout, r.stderr) == (0, b"would end idle session: t\n", NO_ANSWER)
    finally:
        os.kill(pid, signal.SIGCONT)
    # Continued, it takes the requests left waiting (the kill among them); the others never stopped.
    assert env.korctl("info", "t").returncode == 0
