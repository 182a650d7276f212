"""korctl run on real shells: every shell, each in its own session shared by the cases of this
module, must give the exact output (only the terminal's CR LF for LF) and exit status."""
import os
import re
import shutil
import socket
import struct
import subprocess
import time

import pytest

from harness import Env, seen

pytestmark = pytest.mark.e2e

# C once per prompt, also when a multi-line paste runs line by line (as preexec hooks do).
BASH_OSC = r"""
PS0='${__osc_c-\e]133;C\a}${__osc_c:=}'
PROMPT_COMMAND='printf "\e]133;D;%s\a" "$?"; unset __osc_c'
PS1='\[\e]133;A\a\]\$ \[\e]133;B\a\]'
"""
ZSH_OSC = r"""
precmd() { local s=$?; printf '\e]133;D;%s\a\e]133;A\a' $s }
preexec() { printf '\e]133;C\a' }
PS1='%# '
"""
FISH_OSC = r"""
function __osc_c --on-event fish_preexec
    printf '\e]133;C\a'
end
function __osc_d --on-event fish_postexec
    printf '\e]133;D;%s\a' $status
end
"""


class Shell:
    def __init__(self, key, path, traits, rc=None, fish=False, probed=False, syntax="posix"):
        self.key, self.path, self.traits = key, path, traits
        self.syntax = "fish" if fish else syntax  # posix, fish, csh (tcsh) or elvish
        # korctl's own marks (open gives bash, zsh and fish hooks): the command is typed as the
        # user would type it and nothing is detected; otherwise the traits detection writes.
        self.hooks = traits is None
        self.osc = self.hooks or traits.split()[1] == "1"
        self.typed = not self.hooks and traits.split()[0] == "0"  # typed frames, never interrupted
        self.rc = rc              # (file under HOME, text): an rc file, e.g. an OSC 133 integration
        self.fish = fish          # fish syntax; no here-documents, so no --framing mark
        self.probed = probed      # detection has to probe (the set-up echo is not in the history)


# traits: the .framing file auto detection is expected to write ("paste osc status"), None for
# the shells korctl's hooks mark.
SHELLS = [
    Shell("bash", "/bin/bash", None),
    Shell("dash", "/bin/dash", "0 0 0\n"),
    Shell("zsh", "/usr/bin/zsh", None, rc=(".zshrc", "")),  # no new-user menu
    Shell("fish", "/usr/bin/fish", None, fish=True),
    Shell("mksh", "/bin/mksh", "0 0 0\n"),
    Shell("ksh93", "/bin/ksh93", "0 0 0\n"),
    # Without a ~/.yashrc yash loads settings with nounset ($status then fails); its line editor
    # needs le-no-conv-meta to take UTF-8 input.
    Shell("yash", "/usr/bin/yash", "0 0 0\n", rc=(".yashrc", "set --le-no-conv-meta\n")),
    Shell("busybox", "busybox", "0 0 0\n"),
    # The user's own OSC 133 integration beside korctl's hooks: korctl's marks frame the command.
    Shell("bash-osc", "/bin/bash", None, rc=(".bash_profile", BASH_OSC)),
    Shell("zsh-osc", "/usr/bin/zsh", None, rc=(".zshrc", ZSH_OSC)),
    Shell("fish-osc", "/usr/bin/fish", None, rc=(".config/fish/config.fish", FISH_OSC), fish=True),
    # Shells of their own syntax: the set-up line and the hooks are theirs.
    Shell("tcsh", "/usr/bin/tcsh", None, syntax="csh"),
    Shell("elvish", "/usr/bin/elvish", None, syntax="elvish"),
]


def in_syntax(shell, cmd):
    """The command in the shell's own syntax where POSIX sh's is not its (tcsh, elvish). elvish's
    own printf formats as Go does and takes no escapes: the external one is called."""
    cmd = SYNTAX_VARIANTS.get((cmd, shell.syntax), cmd)
    if shell.syntax == "elvish":
        cmd = re.sub(r"(^|[;\n] ?)printf ", r"\1e:printf ", cmd)
    return cmd


class Session:
    def __init__(self, env, shell, name):
        self.env, self.shell, self.name = env, shell, name

    def run(self, cmd, *args, timeout=120):
        r = self.env.korctl("run", self.name, cmd, *args, timeout=timeout)
        r.session = self
        return r

    def diagnosis(self):
        """What the shell shows and the last of the bytes exchanged with it, for a result that was
        not the one expected: a failure seen once under load is found from these."""
        screen = self.env.korctl("screen", self.name, timeout=30).stdout
        exchange = self.env.korctl("sniff", self.name, timeout=30).stdout[-6000:]
        info = self.env.korctl("info", self.name, timeout=30).stdout
        return b"\n--- screen ---\n" + screen + b"\n--- info ---\n" + info + b"\n--- last of the exchange ---\n" + exchange

    def output(self):
        """Everything the session has retained, read straight off the control socket."""
        s = socket.socket(socket.AF_UNIX)
        s.connect(self.env.socket_path(self.name))
        s.sendall(struct.pack(">BIq", 3, 8, 0))
        data = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
        s.close()
        return data[5 + 9:]


def open_session(shell, name="s", extra=()):
    env = Env.create()
    home = env.home
    path = shell.path
    if path == "busybox":
        os.makedirs(os.path.join(home, "bin"))
        path = os.path.join(home, "bin", "ash")
        os.symlink(shutil.which("busybox"), path)
    if shell.rc:
        rc = os.path.join(home, shell.rc[0])
        os.makedirs(os.path.dirname(rc), exist_ok=True)
        with open(rc, "w") as f:
            f.write(shell.rc[1])
    env.open(name, path, *extra)
    return env, Session(env, shell, name)


def close_session(env):
    env.close()


@pytest.fixture(scope="module", params=SHELLS, ids=[s.key for s in SHELLS])
def session(request):
    env, sess = open_session(request.param)
    try:
        yield sess
    finally:
        close_session(env)


def lines(text):
    return text.replace(b"\n", b"\r\n")


QUOTED = r"""printf '%s\n' 'a"b' "c'd" '$HOME' '`x`' 'back\slash'
"""
QUOTED_OUT = lines(b'a"b\nc\'d\n$HOME\n`x`\nback\\slash\n')

# (id, command, expected output, expected status); every line ends the same on every shell.
CASES = [
    ("no-output", "true", b"", 0),
    ("false", "false", b"", 1),
    ("status-42", "sh -c 'exit 42'", b"", 42),
    ("no-final-newline", "printf abc", b"abc", 0),
    ("multi-line", "echo one\necho two\nsh -c 'exit 3'", lines(b"one\ntwo\n"), 3),
    ("quotes", QUOTED, QUOTED_OUT, 0),
    ("non-ascii", "echo 'grüße ✓ 日本'", lines("grüße ✓ 日本\n".encode()), 0),
    ("marker-like", "echo KORCTL_0a1b2c3d:0; echo KORCTL_12345678; echo KORCTL_BODY_x",
     lines(b"KORCTL_0a1b2c3d:0\nKORCTL_12345678\nKORCTL_BODY_x\n"), 0),
    ("stderr", "echo err >&2; echo out", lines(b"err\nout\n"), 0),
    ("session-name", 'echo "k=$KORCTL_SESSION"', b"k=s\r\n", 0),  # the set-up line ran whole
]


# The matrix's commands where a shell reads them otherwise: tcsh's >&2 names a file; elvish's
# environment is $E:, its double quotes do not expand, and it has no `VAR=value`.
SYNTAX_VARIANTS = {
    ("echo err >&2; echo out", "csh"): "sh -c 'echo err >&2'; echo out",
    ("echo err >&2; echo out", "elvish"): "sh -c 'echo err >&2'; echo out",
    ('echo "k=$KORCTL_SESSION"', "elvish"): 'echo k=$E:KORCTL_SESSION',
    ("KV='v 1'", "csh"): "set KV='v 1'",
    ("KV='v 1'", "elvish"): "var KV = 'v 1'",
    ('echo "$KV"; pwd', "elvish"): "echo $KV; pwd",
}


def assert_result(r, out, status):
    if (r.stdout, r.returncode) != (out, status) and hasattr(r, "session"):
        r.stderr += r.session.diagnosis()
    assert (r.stdout, r.returncode) == (out, status), r.stderr


@pytest.mark.parametrize("cmd,out,status", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_auto_exact_output_and_status(session, cmd, out, status):
    r = session.run(in_syntax(session.shell, cmd))
    assert_result(r, out, status)
    assert r.stderr == b""


def test_auto_detection_writes_expected_traits(session):
    assert session.run("true").returncode == 0
    framing = os.path.join(session.env.control, "s.framing")
    if session.shell.hooks:
        assert not os.path.exists(framing)  # nothing to detect
    else:
        with open(framing) as f:
            assert f.read() == session.shell.traits
    probes = session.output().count(b"KORCTL_OSCPROBE_")
    assert (probes > 0) == session.shell.probed
    # The next run reads the file and types no probe.
    assert session.run("true").returncode == 0
    assert session.output().count(b"KORCTL_OSCPROBE_") == probes


def test_the_screen_shows_the_command_as_typed(session):
    """Where korctl's hooks mark the shell, the command is typed as the user would type it: the
    screen shows it and its output, and nothing of korctl's."""
    if not session.shell.hooks:
        pytest.skip("a shell without hooks gets a marker frame")
    assert_result(session.run("echo second"), b"second\r\n", 0)
    screen = session.env.korctl("screen", "s").stdout
    lines_shown = [line.rstrip() for line in screen.decode().splitlines()]
    at = max(i for i, line in enumerate(lines_shown) if line.endswith("echo second"))
    assert lines_shown[at + 1] == "second", screen
    assert b"KORCTL" not in screen.split(b"echo second")[-1], screen


def test_large_output(session):
    r = session.run("seq 200000")
    assert_result(r, b"".join(b"%d\r\n" % i for i in range(1, 200001)), 0)


# A generated script of about 100 kB whose lines hold every quoting character; the same text
# in POSIX shells and fish.
SCRIPT = "\n".join("printf '%%s\\n' 'line %d \"q\" $x `y` \\ ;|&'" % i for i in range(2500))
SCRIPT_OUT = b"".join(b'line %d "q" $x `y` \\ ;|&\r\n' % i for i in range(2500))


def test_long_line_runs_whole(session):
    r = session.run("echo " + "a" * 6000 + " | wc -c")  # longer than any shell keeps of a typed line
    assert (r.stdout.strip(), r.returncode) == (b"6001", 0), r.stderr


# elvish runs each line's printf as a process of its own (its builtin formats otherwise): 2,500
# of them take 10 s on an idle 2-core machine and several times that under load, past run's
# default limit of 60 s. The scripts' runs get a limit that holds on a loaded machine.
SCRIPT_LIMIT = "300"


def test_100kB_script_runs_exactly(session):
    assert len(SCRIPT) > 100000
    assert_result(session.run(in_syntax(session.shell, SCRIPT), "--timeout", SCRIPT_LIMIT, timeout=360), SCRIPT_OUT, 0)


# Longer than the argument list takes as one word (128 KiB).
BIG_SCRIPT = "\n".join("printf '%%s\\n' 'line %d \"q\" $x `y` \\ ;|&'" % i for i in range(3500))
BIG_SCRIPT_OUT = b"".join(b'line %d "q" $x `y` \\ ;|&\r\n' % i for i in range(3500))


def test_command_from_standard_input_and_a_leading_dash(session):
    assert len(BIG_SCRIPT) > 131072
    script = in_syntax(session.shell, BIG_SCRIPT)
    r = session.env.korctl("run", session.name, "-", "--timeout", SCRIPT_LIMIT, input=script.encode() + b"\n",
                           timeout=360)
    assert_result(r, BIG_SCRIPT_OUT, 0)
    # Not an option of anything: the shell looks for a command of that name (tcsh and elvish say
    # so with status 1; elvish reports the exception after the command's end, not as its output).
    r = session.env.korctl("run", session.name, "--", "-korctl-x", timeout=120)
    not_found = 1 if session.shell.syntax in ("csh", "elvish") else 127
    said = b"" if session.shell.syntax == "elvish" else b"korctl-x"
    assert r.returncode == not_found and said in r.stdout and b"option" not in r.stdout, (r.stdout, r.stderr)


def test_state_is_kept_between_runs(session):
    # fish's `set` keeps the status of the command before it, and run reports what fish says.
    set_var = "set -g KV 'v 1'" if session.shell.fish else in_syntax(session.shell, "KV='v 1'")
    assert session.run("true").returncode == 0
    assert session.run(set_var).returncode == 0
    assert session.run("cd /tmp").returncode == 0
    assert_result(session.run(in_syntax(session.shell, 'echo "$KV"; pwd')), b"v 1\r\n/tmp\r\n", 0)


def test_explicit_framings(session):
    framings = (["mark"] if session.shell.syntax == "posix" else []) + (["osc133"] if session.shell.osc else [])
    # (osc133 with korctl's hooks: their marks are OSC 133 marks.)
    if not framings:
        pytest.skip("fish has no here-documents, and no OSC 133 marks without an integration")
    for framing in framings:
        r = session.run(in_syntax(session.shell, "echo " + framing + "; printf 'x\\n'; sh -c 'exit 5'"), "--framing", framing)
        assert_result(r, lines(framing.encode() + b"\nx\n"), 5)


def test_strip(session):
    r = session.run(in_syntax(session.shell, "printf '\\033[1;31mred\\033[0m\\n'; echo plain"), "--strip")
    assert_result(r, b"red\nplain\n", 0)


@pytest.mark.parametrize("cmd", ["echo a; )", "echo 'unterminated"], ids=["syntax-error", "unterminated-quote"])
def test_syntax_errors_give_the_shell_s_own_error(session, cmd):
    started = time.monotonic()
    r = session.run(cmd, "--timeout", "30")
    if session.shell.hooks and session.shell.syntax == "posix" and "'" in cmd:
        # Typed as the user would, an open quote leaves bash and zsh on a continuation prompt,
        # as it would a person: refused as incomplete, at once.
        assert (r.returncode, r.stdout) == (125, b""), r.stderr
        assert b"command looks incomplete (shell parked on a continuation prompt)" in r.stderr
        assert time.monotonic() - started < 20
        assert_result(session.run("echo fine"), b"fine\r\n", 0)
        return
    # The shell's failure status and its error text, at once: never the time limit (124), never
    # the continuation-prompt abort (125), whose interrupt would cut the text short.
    assert r.returncode not in (0, 124, 125), r.stderr
    # (elvish reports a parse error after the command's end, as its own remark: not output.)
    assert (r.stdout.strip() or session.shell.syntax == "elvish") and r.stderr == b""
    assert time.monotonic() - started < 20
    if session.shell.key in ("bash", "dash", "busybox", "bash-osc"):
        assert r.returncode == 2
    assert_result(session.run("echo fine"), b"fine\r\n", 0)


def test_time_out_keeps_what_was_printed(session):
    r = session.run("echo start; sleep 4; echo late", "--timeout", "1.5")
    assert (r.returncode, r.stdout) == (124, b"start\r\n")
    said = (b"; no interrupt sent (the command may still be running)" if session.shell.typed else
            b"; interrupt sent")
    assert r.stderr == b"korctl: run timed out after 1.5s" + said + b"\n"
    if session.shell.typed:
        assert session.env.korctl("key", "s", "interrupt").returncode == 0
    assert_result(session.run("echo after"), b"after\r\n", 0)


def test_concurrent_runs_take_turns(session):
    first = subprocess.Popen([session.env.binary, "run", "s", "sleep 1; echo A-done"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=session.env.env)
    time.sleep(0.3)
    second = session.run("echo B-done; false")  # each its own status too
    out, err = first.communicate(timeout=120)
    assert (out, first.returncode) == (b"A-done\r\n", 0), err
    assert_result(second, b"B-done\r\n", 1)


@pytest.mark.parametrize("key", ["dash", "mksh"])
def test_probe_when_set_up_echo_is_gone(key):
    shell = next(s for s in SHELLS if s.key == key)
    env, sess = open_session(shell, "p", ("--scrollback", "1024"))
    try:
        # Push the set-up echo out of the retained output (the run itself loses its output to
        # the small buffer), and forget the traits.
        r = sess.run("seq 100000", "--framing", "osc133" if shell.osc else "mark")
        assert (r.returncode, r.stdout) == (2, b"")
        assert b"output outran the session buffer" in r.stderr
        framing = os.path.join(env.control, "p.framing")
        if os.path.exists(framing):
            os.unlink(framing)
        assert_result(sess.run("echo probed"), b"probed\r\n", 0)
        with open(framing) as f:
            assert f.read() == shell.traits
    finally:
        close_session(env)


# With the user's own history settings and with none: korctl's own lines (set-up, frames, probes)
# stay out, the user's are kept, and a listing run by korctl comes out whole. A command run types as
# the user would (korctl's hooks) is the user's and is kept; a marker frame is korctl's and is not.
# zsh can delete no entry: its set-up lines, read before its hook was set up, are kept where it is
# not told otherwise; yash keeps its set-up lines too (only frames clean up after themselves there).
@pytest.mark.parametrize("path,traits,rc,listing", [
    ("/bin/bash", None, (".bash_profile", "HISTCONTROL=ignoreboth\n"), "history"),
    ("/bin/bash", None, (".bash_profile", ""), "history"),
    ("/bin/bash", None, (".bash_profile", "HISTCONTROL=ignoredups\nHISTSIZE=3\n"), "history"),
    ("/usr/bin/zsh", None, (".zshrc", "setopt HIST_IGNORE_SPACE\n"), "fc -ln 1"),
    ("/usr/bin/zsh", None, (".zshrc", ""), "fc -ln 1 | grep -v KORCTL_SESSION= | grep -v histexpand"),
    ("/usr/bin/fish", None, (".config/fish/config.fish", ""), "history | cat"),
    ("/usr/bin/yash", "0 0 0\n", (".yashrc", "set --le-no-conv-meta\n"),
     "fc -l 1 | grep -v KORCTL_SESSION= | grep -v histexpand"),
], ids=["bash-ignoreboth", "bash", "bash-3-entries", "zsh-ignore-space", "zsh", "fish", "yash"])
def test_korctls_lines_stay_out_of_the_history(path, traits, rc, listing):
    shell = Shell("h", path, traits, rc=rc)
    env, sess = open_session(shell)
    try:
        assert_result(sess.run("echo ran"), b"ran\r\n", 0)
        head = env.head("s")
        # What a user types is kept. The line's output is waited for, not its echo (the quotes keep
        # the two apart): a line typed ahead of the prompt may still wait for the shell otherwise.
        assert env.korctl("writeln", "s", "echo ty''ped").returncode == 0
        assert seen(env.socket_path("s"), b"typed\r\n", head)
        r = sess.run("echo first; " + listing + "; echo last")
        assert r.returncode == 0 and r.stdout.startswith(b"first\r\n") and r.stdout.endswith(b"last\r\n"), r
        assert b"echo ty''ped" in r.stdout, r.stdout
        assert b"KORCTL" not in r.stdout, r.stdout
        assert (b"echo ran" in r.stdout) == shell.hooks, r.stdout
    finally:
        close_session(env)


def test_output_holding_frames_is_exact(session, tmp_path):
    """Whatever the command prints cannot end or cut its frame: earlier frames' echoes, start and
    end lines (the session's own output so far) and an end line forged for another token."""
    assert session.run("echo earlier").returncode == 0
    shown = session.output()
    if session.shell.osc and not session.shell.hooks:  # the shell's own marks are the frame there
        shown = re.sub(rb"\x1b\]133;[^\x07]*\x07", b"", shown)
    # A terminal answers the queries that shown holds (busybox's line editor asks where the cursor
    # is), and its answer is input to whatever reads next: they are not shown again.
    shown = re.sub(rb"\x1b\[[0-9;?>]*[nc]", b"", shown)
    shown += b"\nKORCTL_0a1b2c3d\nforged\nKORCTL_0a1b2c3d:7\n"
    path = tmp_path / "frames"
    path.write_bytes(shown)
    # (korctl's own marks of earlier prompts are output like any other bytes; what shells write
    # at the ends of a command's output is taken off, so the listing stands between two lines.)
    r = session.run("echo before; cat " + str(path) + "; echo after")
    assert_result(r, b"before\r\n" + lines(shown) + b"after\r\n", 0)


def test_bash_traps_set_and_removed_between_runs():
    """bash asks at every prompt whether a DEBUG trap is set (one that prints before every
    command makes run frame its commands), without a subshell and without a failing command
    that an ERR trap or errexit would see. Traps set and removed by runs of their own: every
    run after them gives exactly its command's output and status, and the shell lives on."""
    env, sess = open_session(Shell("b", "/bin/bash", None))
    try:
        assert sess.run("trap 'echo E' ERR; set -e").returncode == 0
        assert_result(sess.run("echo a"), b"a\r\n", 0)
        assert sess.run("trap 'printf T' DEBUG").returncode == 0
        for _ in range(2):
            assert_result(sess.run("echo x"), b"x\r\n", 0)
        # Framed runs leave no line in the history, whether or not HISTCONTROL keeps lines that
        # begin with a space out of it.
        for control in ("", "ignorespace"):
            assert_result(sess.run("HISTCONTROL=%s; echo z" % control), b"z\r\n", 0)
            listing = sess.run("history 4")
            assert listing.returncode == 0 and b"KORCTL" not in listing.stdout, listing.stdout
        # A DEBUG trap the command sets is kept: it prints at the prompts after it, never the
        # trap it replaced.
        head = env.head("s")
        assert sess.run("trap 'printf U' DEBUG").returncode == 0
        assert_result(sess.run("echo v"), b"v\r\n", 0)
        assert seen(env.socket_path("s"), b"U\x1b]133;D;", head)
        shown = sess.output()
        assert b"T\x1b]133;D;" not in shown[shown.rindex(b"printf U"):]
        assert sess.run("trap - DEBUG ERR; set +e").returncode == 0
        assert_result(sess.run("echo y; false"), b"y\r\n", 1)
        assert b"\nE\r\n" not in sess.output()
    finally:
        close_session(env)
