"""`write`, `writeln` and `key` against the scripted daemon: payloads, request types, refusals."""
import fcntl
import os
import pty
import select
import subprocess
import threading
import time

import pytest

from harness import KORCTL
from fakedaemon import Error, Reply


def test_write_text_or_standard_input(env):
    fake = env.fake("s")
    big = bytes(range(256)) * (3 << 12)  # 3 MiB, every byte value
    assert env.korctl("write", "s", "a b\n").returncode == 0
    assert env.korctl("write", "s", "").returncode == 0
    assert env.korctl("write", "s", input=b"").returncode == 0
    r = env.korctl("write", "s", input=big)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    assert fake.requests == [(1, b"a b\n"), (1, b""), (1, b""), (1, big)]


def test_write_waits_on_a_non_blocking_standard_input(env):
    fake = env.fake("s")
    read_end, write_end = os.pipe()
    fcntl.fcntl(read_end, fcntl.F_SETFL, fcntl.fcntl(read_end, fcntl.F_GETFL) | os.O_NONBLOCK)
    proc = subprocess.Popen([KORCTL, "write", "s"], stdin=read_end, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env.env)
    os.close(read_end)
    for piece in (b"one ", b"two ", b"three"):
        time.sleep(0.2)
        os.write(write_end, piece)
    os.close(write_end)
    out, err = proc.communicate(timeout=30)
    assert (proc.returncode, err) == (0, b"")
    assert fake.requests == [(1, b"one two three")]


def test_write_refuses_to_send_after_a_read_error(env):
    fake = env.fake("s")
    directory = os.open("/", os.O_RDONLY)  # read() on it fails with EISDIR
    try:
        r = subprocess.run([KORCTL, "write", "s"], stdin=directory, capture_output=True, env=env.env, timeout=30)
    finally:
        os.close(directory)
    assert r.returncode == 1
    assert r.stderr == b"korctl write: cannot read standard input: Is a directory\n"
    assert fake.connections == 0


def test_writeln_appends_a_line_feed(env):
    fake = env.fake("s", [Error("read-only session")])
    r = env.korctl("writeln", "s", "ls -l")
    assert (r.returncode, r.stderr) == (1, b"korctl: read-only session\n")
    assert env.korctl("writeln", "s").returncode == 0
    assert fake.requests == [(1, b"ls -l\n"), (1, b"\n")]


def test_writeln_dash_types_standard_input(env):
    fake = env.fake("s")
    text = b"print('x')\n" * 20000 + b"-last line"  # longer than one argument may be
    for piped in (text + b"\n", text):  # one final line feed is the input's own
        r = env.korctl("writeln", "s", "-", input=piped)
        assert (r.returncode, r.stderr) == (0, b"")
    assert fake.requests == [(1, text + b"\n")] * 2


@pytest.mark.parametrize("piped, sent", [
    (b"s3cret\nnext line\n", b"s3cret\n"),  # the first line only
    (b"no line end", b"no line end\n"),
    (b"\n", b"\n"),                          # an empty secret is a line too
])
def test_writeln_secret_from_a_pipe(env, piped, sent):
    fake = env.fake("s")
    r = subprocess.run([KORCTL, "writeln", "s", "--secret"], input=piped, capture_output=True, env=env.env,
                       timeout=30, start_new_session=True)  # no controlling terminal either
    assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
    assert fake.requests == [(4, b""), (7, sent)]  # the terminal's modes are asked first


# Only a prompt that hides what is typed (ECHO off, ICANON on: a password prompt) takes a secret;
# a line editor at a shell's prompt (ICANON off) echoes it itself. A record without the modes
# (an older daemon) says nothing against it.
@pytest.mark.parametrize("modes, taken", [
    (b"echo=0\nicanon=1\n", True),
    (b"echo=0\nicanon=0\n", False),
    (b"echo=1\nicanon=1\n", False),
    (b"echo=1\nicanon=0\n", False),
    (b"", True),
])
def test_writeln_secret_is_refused_while_the_terminal_echoes(env, modes, taken):
    fake = env.fake("s", [Reply(b"foreground=bash\n" + modes)])
    r = subprocess.run([KORCTL, "writeln", "s", "--secret"], input=b"s3cret\n", capture_output=True, env=env.env,
                       timeout=30, start_new_session=True)
    if taken:
        assert (r.returncode, fake.requests) == (0, [(4, b""), (7, b"s3cret\n")]), r.stderr
    else:
        assert r.returncode == 1 and fake.requests == [(4, b"")]
        assert r.stderr == (b"korctl writeln: the terminal of session 's' echoes input (bash has it), so the secret "
                            b"would show in its output; nothing sent (--allow-echo types it anyway)\n")
    forced = subprocess.run([KORCTL, "writeln", "s", "--secret", "--allow-echo"], input=b"x\n", capture_output=True,
                            env=env.env, timeout=30, start_new_session=True)
    assert forced.returncode == 0 and fake.requests[-1] == (7, b"x\n")
    assert env.korctl("writeln", "s", "x", "--allow-echo").returncode == 2  # only with --secret


def test_writeln_secret_without_a_line_sends_nothing(env):
    fake = env.fake("s")
    r = subprocess.run([KORCTL, "writeln", "s", "--secret"], stdin=subprocess.DEVNULL, capture_output=True,
                       env=env.env, timeout=30, start_new_session=True)
    assert (r.returncode, r.stderr) == (1, b"korctl writeln: standard input ended before a line; nothing sent\n")
    assert fake.requests == [(4, b"")]


def test_writeln_secret_through_a_terminal_is_hidden_input(env):
    fake = env.fake("s")
    pid, master = pty.fork()
    if pid == 0:
        os.execve(KORCTL, [KORCTL, "writeln", "s", "hello", "--secret"], env.env)
    seen = b""
    try:
        while b"input (hidden): " not in seen:
            ready, _, _ = select.select([master], [], [], 20)
            assert ready, seen
            seen += os.read(master, 1024)
        os.write(master, b"s3cret\n")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    seen += os.read(master, 1024)
                except OSError:
                    break
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
        else:
            os.kill(pid, 9)
            pytest.fail("writeln --secret did not finish")
    finally:
        os.close(master)
    assert os.waitstatus_to_exitcode(status) == 0
    assert fake.requests == [(4, b""), (7, b"s3cret\n")]
    assert b"s3cret" not in seen  # not echoed, not printed


@pytest.mark.parametrize("keys, payload", [
    (["up", "up", "return"], b"\x1b[A\x1b[A\r"),
    (["^c", "F12", "x"], b"\x03\x1b[24~x"),
    (["f5", "F5", "f05", "f5x", "f1", "f4", "f10", "f11"], b"\x1b[15~" * 4 + b"\x1bOP\x1bOS\x1b[21~\x1b[23~"),
    (["^C", "^[", "^?", "^@", "^_", "^"], b"\x03\x1b\x7f\x00\x1f^"),
    (["tab", "esc", "escape", "enter", "space", "backspace", "interrupt", "eof"], b"\t\x1b\x1b\r \x7f\x03\x04"),
    (["down", "right", "left", "home", "end", "pageup", "pagedown", "delete", "del", "insert"],
     b"\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[5~\x1b[6~\x1b[3~\x1b[3~\x1b[2~"),
    (["f", "F", "C", "M", "-"], b"fFCM-"),
    # tmux's spellings
    (["Enter", "Tab", "BSpace", "Escape", "Space", "Up", "PgUp", "NPage", "DC", "IC"],
     b"\r\t\x7f\x1b \x1b[A\x1b[5~\x1b[6~\x1b[3~\x1b[2~"),
    (["C-c", "C-C", "C-[", "C-?", "C-Space", "M-x", "M-Enter", "M-BSpace", "M-C-x", "M-^d"],
     b"\x03\x03\x1b\x7f\x00\x1bx\x1b\r\x1b\x7f\x1b\x18\x1b\x04"),
    # Shift-Tab, and the ctrl-c spellings of other tools' key lists
    (["shift-tab", "backtab", "BTab"], b"\x1b[Z" * 3),
    (["ctrl-c", "Ctrl+C", "CTRL-d", "ctrl-space", "alt-x", "Meta-Enter", "alt-ctrl-x"],
     b"\x03\x03\x04\x00\x1bx\x1b\r\x1b\x18"),
])
def test_key_payloads(env, keys, payload):
    fake = env.fake("s")
    r = env.korctl("key", "s", *keys)
    assert (r.returncode, r.stderr) == (0, b"")
    assert [request for request in fake.requests if request[0] != 4] == [(1, payload)]


# Cursor keys (and Home, End) follow the mode the program set, which the status record tells;
# the status is asked only when such a key is pressed.
@pytest.mark.parametrize("record, keys, requests", [
    (b"cursorKeys=1\n", ["up", "Home", "end", "pageup", "x"], [(4, b""), (1, b"\x1bOA\x1bOH\x1bOF\x1b[5~x")]),
    (b"cursorKeys=0\n", ["left", "x"], [(4, b""), (1, b"\x1b[Dx")]),
    (b"", ["Right"], [(4, b""), (1, b"\x1b[C")]),  # a daemon that does not tell
    (b"cursorKeys=1\n", ["pageup", "f1", "M-x"], [(1, b"\x1b[5~\x1bOP\x1bx")]),
])
def test_cursor_keys_follow_the_programs_mode(env, record, keys, requests):
    fake = env.fake("s", handler=lambda kind, _: Reply(b"name=s\n" + record, kind=4) if kind == 4 else Reply())
    r = env.korctl("key", "s", *keys)
    assert (r.returncode, r.stderr) == (0, b"")
    assert fake.requests == requests


def key_help(env):
    return env.korctl("key", "--help").stdout.decode()


@pytest.mark.parametrize("keys, bad, hint", [
    (["up", "bogus", "return"], "bogus", None),
    (["f0"], "f0", None),                              # one edit from many names: the list
    (["TAB"], "TAB", "did you mean 'tab' or 'Tab'?"),
    (["pgdown"], "pgdown", "did you mean 'down' or 'pagedown'?"),
    (["^1"], "^1", "did you mean 'f1' or 'F1'?"),    # no control byte: not 0xF1
    (["^ "], "^ ", None),                             # nor 0xE0
    (["M-up"], "M-up", None),                         # Esc before a cursor key has no agreed meaning
    (["C-ab"], "C-ab", None), (["C-"], "C-", None), (["ctrl-"], "ctrl-", None), (["ctrl-up"], "ctrl-up", None),
])
def test_unknown_key_sends_nothing(env, keys, bad, hint):
    fake = env.fake("s")
    r = env.korctl("key", "s", *keys)
    assert r.returncode == 2
    first, rest = r.stderr.decode().split("\n", 1)
    assert first == f"korctl: unknown key '{bad}'"
    if hint:
        assert rest == f"korctl: {hint}\n"
    else:
        key_list = key_help(env).split("Key names:", 1)[1].split("\nExit status:", 1)[0]
        assert rest == "Key names:" + key_list
    assert fake.connections == 0


def test_key_without_keys(env):
    r = env.korctl("key", "build")
    assert (r.returncode, r.stderr) == (2, b"korctl key: KEY required (try: korctl key build eof)\n")


def test_every_listed_key_name_is_accepted(env):
    """The names in key --help (its first list is what completions offer) are all keys."""
    text = key_help(env)
    own = text.split("Key names:\n", 1)[1].split("\n\n", 1)[0].split()
    tmux = text.split("Also as tmux spells them:\n", 1)[1].split("\n\n", 1)[0].split()
    assert {"tab", "eof", "up", "pagedown", "f1", "f12"} <= set(own)
    assert {"Enter", "Tab", "BSpace", "F1"} <= set(tmux)
    fake = env.fake("s")
    for names in (own, tmux):
        r = env.korctl("key", "s", *names)
        assert (r.returncode, r.stderr) == (0, b"")
    typed = [payload for kind, payload in fake.requests if kind == 1]
    assert len(typed) == 2
    assert all(len(payload) >= len(names) for payload, names in zip(typed, (own, tmux)))
    assert env.korctl("help", "key").stdout.decode() == text
