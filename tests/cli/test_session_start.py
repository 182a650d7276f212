"""Where and how a session starts: its directory and environment, the name rule for new
sessions, and the control directory named by KOR_CONTROL_DIR."""
import os
import stat

import pytest

from harness import seen, wait_for
import kor_wire as kw

pytestmark = [pytest.mark.e2e, pytest.mark.daemon]


def test_cwd_and_env_reach_the_local_shell(env):
    work = os.path.join(env.home, "w d")
    os.mkdir(work)
    env.open("s", "/bin/bash", "--cwd", work, "--env", "ONE=a b", "--env", "TWO='q'")
    r = env.korctl("run", "s", 'pwd; printf "%s|%s\\n" "$ONE" "$TWO"')
    assert (r.returncode, r.stdout) == (0, f"{work}\r\na b|'q'\r\n".encode()), r.stderr


@pytest.mark.parametrize("args, message", [
    (["--cwd", "/nonexistent"], b"kor: --cwd /nonexistent: No such file or directory\n"),
    (["--cwd", "/etc/passwd"], b"kor: --cwd /etc/passwd: not a directory\n"),
    (["--env", "1X=y"], b"kor: invalid --env '1X=y' (use NAME=VALUE"),
    (["--env", "NOVALUE"], b"kor: invalid --env 'NOVALUE'"),
])
def test_bad_cwd_and_env_are_refused(env, args, message):
    r = env.korctl("open", "s", "localhost", "--shell", "/bin/bash", *args)
    assert r.returncode in (1, 2) and r.stderr.startswith(message), r.stderr
    assert not os.path.exists(env.socket_path("s"))


@pytest.mark.parametrize("name", ["é", "а", "a\u200bb", "a b", "x'y", "-x", ".hidden", "a" * 64])
def test_new_sessions_keep_the_name_rule(env, name):
    r = env.korctl("open", name, "localhost", "--shell", "/bin/sh")
    assert r.returncode == 2
    assert b"invalid session name '" in r.stderr and b"(1 to 63 letters, digits" in r.stderr, r.stderr
    assert os.listdir(env.control) == [] if os.path.isdir(env.control) else True


def test_a_session_with_another_name_stays_reachable(env):
    # a daemon made before the rule was enforced: kor itself refuses the name now, so a socket
    # of a session with a valid name is given the old name by renaming it
    env.open("ok", "/bin/bash")
    os.rename(env.socket_path("ok"), env.socket_path("é x"))
    r = env.korctl("info", "é x")
    assert r.returncode == 0 and b"name=ok\n" in r.stdout
    assert b"\\xc3\\xa9 x" in env.korctl("sessions").stdout or "é x".encode() in env.korctl("sessions").stdout
    r = env.korctl("open", "é x", "localhost")
    assert r.returncode == 0 and b"already running" in r.stderr
    assert env.korctl("kill", "é x", "--wait").returncode == 0


def test_control_dir_variable_keeps_sessions_apart(env):
    other = os.path.join(env.home, "ctl")
    env.env["KOR_CONTROL_DIR"] = other
    env.open("s", "/bin/bash")
    assert stat.S_ISSOCK(os.stat(os.path.join(other, "s.sock")).st_mode)
    assert not os.path.exists(env.socket_path("s"))
    assert stat.S_IMODE(os.stat(other).st_mode) == 0o700
    r = env.korctl("run", "s", 'echo "$KOR_CONTROL_DIR"')
    assert r.stdout == other.encode() + b"\r\n"
    assert env.korctl("sessions").stdout.count(b"\ns ") == 1
    del env.env["KOR_CONTROL_DIR"]
    assert env.korctl("sessions").stdout == b""
    env.env["KOR_CONTROL_DIR"] = other
    assert env.korctl("kill", "s", "--wait").returncode == 0


def test_a_kor_dir_others_can_write_is_made_private(env):
    top = os.path.join(env.home, ".kor")
    os.mkdir(top)
    os.chmod(top, 0o777)
    env.open("s", "/bin/sh")
    assert stat.S_IMODE(os.stat(top).st_mode) == 0o700
    env.korctl("kill", "s", "--wait")
    os.rename(top, top + ".real")
    os.symlink(top + ".real", top)
    r = env.korctl("open", "t", "localhost", "--shell", "/bin/sh")
    assert r.returncode == 1 and b"kor: unsafe directory " + top.encode() + b" (a symbolic link)\n" == r.stderr
