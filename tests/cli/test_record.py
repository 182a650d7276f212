"""Input that names its source, and record, against scripted daemons: what a newer korctl sends
to a daemon that knows these requests and to one that does not."""
import os

import pytest

from fakedaemon import Error, Reply
from harness import writeln_secret

SOURCED = 11


def sourced(source, data, hidden=False):
    return bytes([1 if hidden else 0, len(source)]) + source.encode() + data


@pytest.mark.parametrize("args,request_", [
    (["write", "s", "ls\n"], sourced("write", b"ls\n")),
    (["writeln", "s", "pwd"], sourced("writeln", b"pwd\n")),
    (["key", "s", "enter", "x"], sourced("key", b"\rx")),
])
def test_input_names_the_command_that_typed_it(env, args, request_):
    fake = env.fake("s", sourced_input=True)
    r = env.korctl(*args)
    assert r.returncode == 0, r.stderr
    assert fake.requests == [(SOURCED, request_)]


def test_a_secret_goes_hidden_with_its_source(env):
    fake = env.fake("s", [Reply(b"echo=0\nicanon=1\nsourcedInput=1\n")], sourced_input=True)
    assert writeln_secret(env, b"s3cret") == 0
    assert fake.requests == [(4, b""), (SOURCED, sourced("writeln", b"s3cret\n", hidden=True))]


def test_a_daemon_that_does_not_know_it_gets_the_plain_input_once(env):
    fake = env.fake("s")  # refuses request type 11 as an older kor does
    r = env.korctl("write", "s", "ls\n")
    assert r.returncode == 0 and r.stderr == b""
    assert fake.refused == [(SOURCED, sourced("write", b"ls\n"))]
    assert fake.requests == [(1, b"ls\n")]
    # Any other refusal is the answer: nothing is typed a second time.
    fake = env.fake("t", [Error("the session's shell has ended")], sourced_input=True)
    r = env.korctl("write", "t", "ls\n")
    assert r.returncode == 1 and r.stderr == b"korctl: the session's shell has ended\n"
    assert fake.requests == [(SOURCED, sourced("write", b"ls\n"))]


def test_record_tells_a_daemon_that_keeps_no_timeline(env):
    env.fake("s", [Reply(b"headCursor=10\ntailCursor=0\n")])
    path = os.path.join(env.home, "s.cast")
    r = env.korctl("record", "s", path)
    assert r.returncode == 1
    assert r.stderr == (b"korctl record: session 's' keeps no timeline (its kor is older than this korctl); "
                        b"a session opened anew does\n")
    assert not os.path.exists(path)  # nothing is left behind
    r = env.korctl("record", "gone", path)
    assert r.returncode == 1 and b"cannot reach session 'gone'" in r.stderr
    assert not os.path.exists(path)
