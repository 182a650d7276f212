"""Sessions that live on their host (open --on HOST): every command forwarded to the host's
korctl over a real sshd on a loopback port, with one shared connection; the host's korctl and
session files in a home of the test's own. The link is dropped by killing the shared
connection's master mid-command; the session and its command go on at the host."""
import json
import os
import pty
import re
import select
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from harness import kill_processes_with_home, validate, wait_for, writeln_secret
from mcp_stdio import McpServer
from sshd import Sshd, drop_links, free_ports, ssh_links

pytestmark = pytest.mark.e2e

UNREACHABLE = 69  # the host could not be reached, or the link dropped


@pytest.fixture(scope="module")
def server():
    sshd = Sshd(shells=("/bin/bash",))
    yield sshd
    sshd.cleanup()


class Remote:
    """A local HOME (env) whose ssh reaches the test sshd, and the host's korctl run with a home
    of its own."""

    def __init__(self, env, server):
        self.env, self.server = env, server
        path = server.client(os.path.basename(env.home))
        env.env["PATH"] = path + ":" + env.env["PATH"]
        self.home = tempfile.mkdtemp(prefix="kr", dir="/tmp")
        self.korctl_text = f"HOME={self.home} {env.binary}"

    def open(self, name="r", *extra, host=None, status=0):
        r = self.env.korctl("open", name, "--on", host or self.server.host(), "--korctl", self.korctl_text,
                            "--shell", "/bin/bash", *extra, timeout=60)
        assert r.returncode == status, r.stderr.decode()
        return r

    def links(self):
        return ssh_links(self.env.control)

    def drop(self):
        """The link drops: every ssh of this HOME is killed."""
        assert drop_links(self.env.control), "no link to drop"

    def close(self):
        kill_processes_with_home(self.home)
        subprocess.run(["rm", "-rf", self.home])


@pytest.fixture
def remote(env, server):
    r = Remote(env, server)
    try:
        yield r
    finally:
        r.close()


def cursor_of(result):
    return int(re.search(rb"^next-cursor: (\d+)$", result.stderr, re.M).group(1))


def test_every_command_works_on_a_remote_session(env, remote):
    remote.open()
    record = os.path.join(env.control, "remote", "r")
    assert (os.stat(record).st_mode & 0o777, os.stat(os.path.dirname(record)).st_mode & 0o777) == (0o600, 0o700)
    # The session lives at the host: its socket is in the host's home, none is here.
    assert os.path.exists(os.path.join(remote.home, ".kor", "control", "r.sock"))
    assert not os.path.exists(os.path.join(env.control, "r.sock"))
    k = env.korctl
    assert k("open", "r").returncode == 0  # idempotent, answered by the host

    r = k("run", "r", 'echo "in $KORCTL_SESSION"; (exit 4)')
    assert (r.returncode, r.stdout, r.stderr) == (4, b"in r\r\n", b"")
    handle = k("run", "r", "sleep 1; echo later", "--detach").stdout.decode().strip()
    r = k("result", "r", handle, "--timeout", "20")
    assert (r.returncode, r.stdout) == (0, b"later\r\n"), r.stderr
    r = k("run", "r", "-", input=b"echo from-stdin")
    assert (r.returncode, r.stdout) == (0, b"from-stdin\r\n")

    cursor = cursor_of(k("read", "r"))
    assert k("write", "r", "echo wri").returncode == 0
    assert k("write", "r", input=b"tten\n").returncode == 0
    assert k("expect", "r", "written", "--cursor", str(cursor), "--timeout", "20").returncode == 0
    assert k("wait", "r", "--idle", "0.3", "--timeout", "20").returncode == 0
    assert b"written" in k("read", "r", "--strip", "--cursor", str(cursor)).stdout

    cursor = cursor_of(k("read", "r"))
    k("writeln", "r", "read -rs v; echo got-${#v}")
    assert writeln_secret(env, b"hunter2remote", name="r") == 0
    assert k("expect", "r", "got-13", "--cursor", str(cursor), "--timeout", "20").returncode == 0
    k("writeln", "r", "read -rs w; echo piped-${#w}")
    assert k("writeln", "r", "--secret", input=b"pipedsecret\n").returncode == 0
    assert k("expect", "r", "piped-11", "--cursor", str(cursor), "--timeout", "20").returncode == 0
    assert b"hunter2remote" not in k("sniff", "r").stdout
    assert b"pipedsecret" not in k("sniff", "r").stdout

    k("writeln", "r", "sleep 30")
    assert k("key", "r", "interrupt").returncode == 0
    r = k("resize", "r", "33", "101")
    assert (r.returncode, r.stdout) == (0, b"33x101\n")
    assert k("run", "r", "stty size").stdout == b"33 101\r\n"
    assert k("screen", "r").returncode == 0
    info = k("info", "r")
    assert info.returncode == 0 and b"name=r" in info.stdout
    r = k("observe", "r")  # no terminal here: refused by the host's korctl, as locally
    assert r.returncode != UNREACHABLE

    assert k("kill", "r", "--wait").returncode == 0
    assert not os.path.exists(record)  # the record goes with the session
    r = k("info", "r")
    assert r.returncode == 1


def test_host_problems_are_told_before_anything_is_typed(env, remote, server, tmp_path):
    old = tmp_path / "old-korctl"
    old.write_text("#!/bin/sh\necho \"korctl: unknown command '$1'\" >&2\nexit 2\n")
    newer = tmp_path / "newer-korctl"
    newer.write_text("#!/bin/sh\nprintf '\\036korctl-forward:refuse 9\\n' >&2\nexit 2\n")
    for program in (old, newer):
        program.chmod(0o755)
    cases = [
        (["--korctl", "/nonexistent/korctl"], 127, "no korctl on "),
        (["--korctl", str(old)], 1, "cannot talk to this one (forwarding protocol none there, 1 here)"),
        (["--korctl", str(newer)], 1, "cannot talk to this one (forwarding protocol 9 there, 1 here)"),
    ]
    for words, status, said in cases:
        r = env.korctl("open", "x", "--on", server.host(), *words, timeout=60)
        assert (r.returncode, said in r.stderr.decode()) == (status, True), r.stderr
        assert b"nothing was started" in r.stderr
        assert not os.path.exists(os.path.join(env.control, "remote", "x"))
    closed = server.host(port=free_ports(1)[0])  # nothing listens there
    r = env.korctl("open", "x", "--on", closed, timeout=60)
    assert r.returncode == UNREACHABLE and b"cannot reach" in r.stderr, r.stderr
    assert not os.path.exists(os.path.join(env.control, "remote", "x"))
    # A name taken by a session of this machine, or by one on another host, is refused.
    remote.open("r")
    r = env.korctl("open", "r", "--on", "elsewhere.example")
    assert r.returncode == 2 and b"session 'r' is on " in r.stderr
    assert env.korctl("--protocol").stdout == b"1\n"


def test_session_outlives_its_link_and_a_run_in_flight_is_collected(env, remote, server):
    remote.open()
    # Every connection to the host goes (the sshd side too): the session lives on there.
    server.drop_connections()
    assert wait_for(lambda: not remote.links(), 10)
    r = env.korctl("run", "r", "echo still-here")  # reconnects on its own
    assert (r.returncode, r.stdout) == (0, b"still-here\r\n"), r.stderr

    run = subprocess.Popen([env.binary, "run", "r", "sleep 2; echo finished; (exit 5)"], env=env.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    time.sleep(1)
    remote.drop()
    out, err = run.communicate(timeout=30)
    assert run.returncode == UNREACHABLE, err
    handle = re.search(rb"`korctl result r (\S+)` collects", err).group(1).decode()
    started = time.monotonic()
    r = env.korctl("result", "r", handle, "--timeout", "20")
    assert (r.returncode, r.stdout) == (5, b"finished\r\n"), r.stderr
    assert time.monotonic() - started < 20
    # The next commands find the host again, and the session is the same one.
    assert env.korctl("run", "r", "echo $KORCTL_SESSION").stdout == b"r\r\n"


def test_expect_across_a_drop_says_the_link_dropped(env, remote):
    remote.open()
    expect = subprocess.Popen([env.binary, "expect", "r", "never-printed", "--timeout", "30"], env=env.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    time.sleep(1)
    remote.drop()
    _, err = expect.communicate(timeout=30)
    assert expect.returncode == UNREACHABLE and b"the link to " in err and b"dropped" in err, err
    assert env.korctl("run", "r", "true").returncode == 0


def test_follow_across_drops_loses_and_repeats_nothing(env, remote, tmp_path):
    remote.open()
    start = cursor_of(env.korctl("read", "r"))
    numbered = ("awk 'BEGIN {{ for (i = {0}; i < {1}; i++) {{ printf \"line%094d\\n\", i; "
                "if (i % 2000 == 0) {{ fflush(); system(\"sleep {2}\") }} }} }}'; echo {3}-done")
    # 4 MB at once before the follower starts: its first replies are long, and a drop soon after
    # it starts falls inside one; then 2 MB in bursts of 200 kB, with drops between and inside.
    env.korctl("writeln", "r", numbered.format(0, 40000, 0, "burst"))
    assert env.korctl("expect", "r", "\\nburst-done", "--cursor", str(start), "--timeout", "60").returncode == 0
    followed = open(tmp_path / "followed", "w+b")  # drained as it comes, as a reader would
    follow = subprocess.Popen([env.binary, "read", "r", "--follow", "--cursor", str(start)], env=env.env,
                              stdout=followed, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    time.sleep(0.15)
    remote.drop()
    env.korctl("writeln", "r", numbered.format(40000, 60000, 0.1, "paced"))
    for _ in range(3):
        time.sleep(0.5)
        remote.drop()
    assert env.korctl("expect", "r", "\\npaced-done", "--cursor", str(start), "--timeout", "120").returncode == 0
    whole = env.korctl("read", "r", "--cursor", str(start)).stdout
    env.korctl("writeln", "r", "exit")  # the follower ends with the session
    _, err = follow.communicate(timeout=120)
    followed.seek(0)
    out = followed.read()
    assert err.count(b"dropped; following again from cursor") >= 1, err
    assert out[: len(whole)] == whole
    lines = re.findall(rb"line(\d{94})\r\n", out)
    assert [int(n) for n in lines] == list(range(60000))


def write_record(env, name, host, korctl="korctl"):
    """A record of a session on host, as open --on leaves it."""
    directory = os.path.join(env.control, "remote")
    os.makedirs(directory, mode=0o700, exist_ok=True)
    path = os.path.join(directory, name)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(f"host={host}\nkorctl={korctl}\n")


def test_sessions_lists_remote_ones_without_waiting_on_hosts_in_turn(env, remote, server):
    remote.open()
    # Hosts that take the connection and never answer: each costs a time limit, not one after
    # the other.
    silent = [socket.socket() for _ in range(3)]
    try:
        for i, s in enumerate(silent):
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            write_record(env, f"silent{i}", f"{server.user}@127.0.0.1:{s.getsockname()[1]}")
        started = time.monotonic()
        r = env.korctl("sessions", "--json", timeout=60)
        took = time.monotonic() - started
    finally:
        for s in silent:
            s.close()
    assert r.returncode == 0, r.stderr
    listing = json.loads(r.stdout)
    validate(listing, "sessions.schema.json")
    entries = {e["name"]: e for e in listing}
    assert (entries["r"]["state"], entries["r"]["reachable"], entries["r"]["host"]) == ("live", True, server.host())
    assert entries["r"]["remote"] is True and entries["r"]["created"] > 0
    for i in range(3):
        assert (entries[f"silent{i}"]["state"], entries[f"silent{i}"]["reachable"]) == ("unreachable", False)
    assert took < 15, took  # one time limit (8 s) at most, not three

    write_record(env, "gone", server.host(), remote.korctl_text)  # the host answers, serves no such session
    r = env.korctl("sessions", timeout=60)
    rows = {line.split()[0]: line.split() for line in r.stdout.decode().splitlines()[1:]}
    assert rows["r"][1:3] == [server.host(), "connected"]
    assert rows["gone"][1:3] == [server.host(), "dead"]
    assert rows["silent0"][2] == "unreachable"


def test_every_mcp_tool_works_on_a_remote_session(env, remote):
    remote.open()
    mcp = McpServer(env)
    try:
        def call(tool, **arguments):
            result = mcp.call(tool, name="r", **arguments)
            assert not result.get("isError"), result
            return result.get("structuredContent", {})

        assert call("session_run", command="echo via-mcp", timeout=20)["output"].strip() == "via-mcp"
        handle = call("session_run", command="sleep 4; echo kept", wait=1)["handle"]
        assert call("session_result", handle=handle, wait=20)["output"].strip() == "kept"
        assert call("session_info")["status"]["name"] == "r"
        cursor = call("session_read")["nextCursor"]
        call("session_write", text="read -rs v; echo got-${#v}", line=True)
        call("session_wait", idle=0.3, timeout=20)
        call("session_write", text="mcp-secret", line=True, secret=True)
        call("session_expect", pattern="got-10", cursor=cursor, timeout=20)
        assert "got-10" in call("session_read", cursor=cursor)["data"]
        call("session_write", text="sleep 30", line=True)
        call("session_key", keys=["interrupt"])
        assert call("session_resize", rows=31, cols=91) == {"rows": 31, "cols": 91}
        assert call("session_run", command="stty size", timeout=20)["output"].strip() == "31 91"
        assert call("session_screen")
        assert b"mcp-secret" not in env.korctl("sniff", "r").stdout
        call("session_kill", wait=10)
        assert not os.path.exists(os.path.join(env.control, "remote", "r"))
    finally:
        mcp.close()


def test_attach_across_a_drop_gives_the_terminal_back(env, remote, tmp_path):
    remote.open()
    script = (f"stty -g > {tmp_path}/before; {env.binary} attach r; echo $? > {tmp_path}/rc; "
              f"stty -g > {tmp_path}/after")
    pid, master = pty.fork()
    if pid == 0:
        os.execve("/bin/sh", ["sh", "-c", script], env.env)
    ended = False
    try:
        seen = b""
        deadline = time.monotonic() + 30
        while b"$" not in seen and time.monotonic() < deadline:  # the remote shell's prompt
            if select.select([master], [], [], 0.2)[0]:
                seen += os.read(master, 4096)
        remote.drop()
        ended = False
        while not ended and time.monotonic() < deadline:
            ended = os.waitpid(pid, os.WNOHANG)[0] == pid
            if not ended and select.select([master], [], [], 0.2)[0]:
                try:
                    os.read(master, 4096)
                except OSError:
                    pass
    finally:
        if not ended:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(master)
    assert (tmp_path / "rc").read_text().strip() == str(UNREACHABLE)
    assert (tmp_path / "after").read_text() == (tmp_path / "before").read_text()
    assert env.korctl("run", "r", "echo still-here").stdout == b"still-here\r\n"
