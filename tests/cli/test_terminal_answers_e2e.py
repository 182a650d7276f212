"""The daemon answers what its programs ask their terminal (cursor position, device attributes,
window size, colours) once, from its own model of the terminal, whether or not anyone watches;
programs that wait for the answers go on."""
import re
import shutil

import pytest

from harness import seen, wait_for
import kor_wire as kw

pytestmark = [pytest.mark.e2e, pytest.mark.daemon]


def typed(path, since=-1):
    """What was typed into the terminal since the exchange cursor."""
    return b"".join(data for direction, data in kw.sniff(path, since)[2] if direction == ">")


@pytest.mark.parametrize("ask, ending, answer", [
    ("\\033[5;9H\\033[6n", "R", rb"\x1b\[5;9R"),
    ("\\033[c", "c", rb"\x1b\[\?1;2c"),
    ("\\033[>c", "c", rb"\x1b\[>0;100;0c"),
    ("\\033[18t", "t", rb"\x1b\[8;30;100t"),
    ("\\033]11;?\\033\\\\", "\\\\", rb"\x1b\]11;rgb:0000/0000/0000\x1b\\"),
])
def test_a_program_gets_its_answer_once_with_nobody_attached(env, ask, ending, answer):
    env.open("s", "/bin/bash")
    path = env.socket_path("s")
    assert env.korctl("resize", "s", "30", "100").returncode == 0
    since = kw.sniff(path)[0]
    r = env.korctl("run", "s", "printf '%s'; IFS= read -rs -d '%s' -t 5 got; echo \"status=$?\"" % (ask, ending))
    assert (r.returncode, r.stdout[-10:]) == (0, b"status=0\r\n"), (r.stdout, r.stderr)  # (not timed out)
    # The answer was typed once, whole, into the terminal; the program read it all.
    assert len(re.findall(answer, typed(path, since))) == 1, typed(path, since)
    r = env.korctl("run", "s", "read -rs -t 0.5 rest; echo \"[${rest}]\"")
    assert r.stdout == b"[]\r\n", r.stdout


def test_cursor_position_is_where_the_cursor_is_when_asked(env):
    env.open("s", "/bin/bash")
    r = env.korctl("run", "s", "printf '\\033[7;3H\\033[6n'; IFS= read -rs -d R -t 5 pos; echo \"pos=${pos#*[}\"")
    assert (r.returncode, r.stdout.split(b"\r\n")[-2].endswith(b"pos=7;3")) == (0, True), (r.stdout, r.stderr)


@pytest.mark.skipif(not shutil.which("vttest"), reason="vttest is not installed")
def test_vttest_gets_its_device_attributes_and_keeps_the_first_key(env):
    # vttest asks for the device attributes before it shows its menu and waits for the answer;
    # unanswered, it took the first key typed as the answer.
    env.open("s", "/bin/bash")
    path = env.socket_path("s")
    head = env.head("s")
    kw.send(path, b"vttest; echo VT''TEST-DONE\n")
    assert seen(path, b"Enter choice number", head, timeout=20)
    kw.send(path, b"0\r")
    assert seen(path, b"VTTEST-DONE", head, timeout=20), kw.output_since(path, head)[-300:]


@pytest.mark.skipif(not shutil.which("ipython3"), reason="ipython3 is not installed")
def test_ipython_finds_cursor_position_requests_answered(env):
    env.open("s", "/bin/bash")
    path = env.socket_path("s")
    head = env.head("s")
    kw.send(path, b"/usr/bin/ipython3 --no-banner --colors=NoColor\n")
    assert seen(path, b"In [1]", head, timeout=60), kw.output_since(path, head)[-500:]
    kw.send(path, b"print(6 * 7)\r")
    assert seen(path, b"42", head, timeout=20)
    kw.send(path, b"exit()\r")
    out = kw.output_since(path, head)
    assert b"doesn't support cursor position requests" not in out, out[-500:]
