"""korctl run moved only by what the shell says, on real shells: an interrupt sent by someone else
ends the run with the shell's status; an interrupt by handle reaches only its own command, while
it runs; what the user printed before the first run decides nothing; every byte of a command
arrives; a background job's marks hold no run up; a run waiting behind a busy shell costs
nothing while nothing happens."""
import os
import re
import resource
import subprocess
import time

import pytest

from harness import wait_for
import kor_wire

pytestmark = pytest.mark.e2e

SHELLS = [("bash", "/bin/bash"), ("zsh", "/usr/bin/zsh"), ("fish", "/usr/bin/fish"), ("dash", "/bin/dash")]


def open_shell(env, path, name="s"):
    open(os.path.join(env.home, ".zshrc"), "w").close()  # no new-user menu
    env.open(name, path)
    assert env.korctl("run", name, "true", "--timeout", "30").returncode == 0


def status(env, name="s"):
    return kor_wire.status(env.socket_path(name))


@pytest.mark.parametrize("path", [s[1] for s in SHELLS], ids=[s[0] for s in SHELLS])
def test_an_interrupt_from_elsewhere_ends_the_run_with_the_shells_status(env, path):
    open_shell(env, path)
    run = subprocess.Popen([env.binary, "run", "s", "sleep 30; echo survived", "--timeout", "60"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env.env)
    try:
        assert wait_for(lambda: status(env).get("foreground") == "sleep", 20), status(env)
        began = time.monotonic()
        assert env.korctl("key", "s", "interrupt").returncode == 0
        out, err = run.communicate(timeout=40)
    finally:
        run.kill()
    assert run.returncode == 130, err
    assert b"survived" not in out
    assert time.monotonic() - began < 30  # the shell's end, not the run's time limit
    r = env.korctl("run", "s", "echo next", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"next\r\n"), r.stderr


def test_an_interrupt_by_handle_reaches_only_its_own_command_while_it_runs(env):
    open_shell(env, "/bin/bash")
    env.open("other", "/bin/bash")
    assert env.korctl("run", "other", "true").returncode == 0
    done = env.korctl("run", "s", "echo early", "--detach").stdout.decode().strip()
    assert env.korctl("result", "s", done, "--timeout", "20").returncode == 0
    elsewhere = env.korctl("run", "other", "sleep 30", "--detach").stdout.decode().strip()
    # A command queued behind: no handle above may interrupt it.
    later = subprocess.Popen([env.binary, "run", "s", "sleep 2; echo finished", "--timeout", "60"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env.env)
    try:
        assert wait_for(lambda: status(env).get("foreground") == "sleep", 20)
        forged = re.sub(r"-[0-9a-f]{8}-", "-00000000-", done)
        for handle in [forged, elsewhere]:
            r = env.korctl("result", "s", handle, "--interrupt", "--timeout", "2")
            assert r.returncode == 2 and b"is not a run of session 's'" in r.stderr, (handle, r.returncode, r.stderr)
        r = env.korctl("result", "s", done, "--interrupt", "--timeout", "2")  # its result, and no interrupt
        assert (r.returncode, r.stdout) == (0, b"early\r\n") and b"has ended; no interrupt sent" in r.stderr, r
        out, err = later.communicate(timeout=60)
    finally:
        later.kill()
    assert (later.returncode, out) == (0, b"finished\r\n"), err
    assert env.korctl("result", "other", elsewhere, "--interrupt", "--timeout", "20").returncode == 130


def test_what_is_printed_before_the_first_run_decides_nothing(env):
    """Detection reads only the shell's answer to its own question, not a mark or a look-alike
    answer line printed later."""
    env.open("s", "/bin/mksh")  # a shell without korctl's hooks: its traits are detected
    head = env.head("s")
    assert env.korctl("writeln", "s", r"printf '\033]133;D;0\007\n'; echo KORCTL_EC=7; echo printed").returncode == 0
    assert wait_for(lambda: b"printed\r\n" in kor_wire.output_since(env.socket_path("s"), head), 20)
    for _ in range(2):
        r = env.korctl("run", "s", "echo one; (exit 4)", "--timeout", "30")
        assert (r.returncode, r.stdout) == (4, b"one\r\n"), r.stderr
    with open(os.path.join(env.control, "s.framing")) as f:
        assert f.read() == "0 0 0\n"


# Bytes a terminal or line editor acts on: interrupt, quit, suspend, flow control, a carriage
# return, the end of a paste, an escape.
NASTY = "\x03\x1c\x1a\x11\x13\r\x1b[201~\x16x"


@pytest.mark.parametrize("path", [s[1] for s in SHELLS], ids=[s[0] for s in SHELLS])
def test_every_byte_of_a_command_arrives(env, path):
    open_shell(env, path)
    cmd = "printf '%s' '" + NASTY + "' | od -An -c"
    r = env.korctl("run", "s", cmd, "--timeout", "30")
    expected = subprocess.run(["sh", "-c", cmd], stdout=subprocess.PIPE).stdout
    assert (r.returncode, r.stdout) == (0, expected.replace(b"\n", b"\r\n")), r.stderr
    r = env.korctl("run", "s", "-", input=b"echo a\0b", timeout=60)
    assert (r.returncode, r.stdout) == (2, b"")
    assert r.stderr == b"korctl run: the command holds a NUL byte (at byte 7), which no shell command can hold; " \
                       b"nothing was typed\n"


def test_marks_a_background_job_prints_hold_no_run_up(env):
    open_shell(env, "/bin/bash")
    assert env.korctl("run", "s", r"(sleep 0.3; printf '\033]133;C;korctl\007\033]133;D;0;korctl=1.1\007') &").returncode == 0
    time.sleep(1)
    r = env.korctl("run", "s", "echo after", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"after\r\n"), r.stderr


def test_a_run_behind_a_busy_shell_waits_without_spinning(env):
    open_shell(env, "/bin/bash")
    assert env.korctl("writeln", "s", "read -t 6 x").returncode == 0
    assert wait_for(lambda: status(env)["prompt"] == "0", 15)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = env.korctl("run", "s", "echo INJECTED", "--timeout", "3")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    assert (r.returncode, r.stdout) == (124, b""), r.stderr
    assert b"to finish an earlier command; nothing was typed" in r.stderr
    assert (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime) < 0.5
