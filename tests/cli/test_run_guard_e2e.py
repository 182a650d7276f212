"""korctl run never types into a program other than the session's shell: while python3, a
pager or any program the shell started has the terminal, run refuses at once, types nothing
and names the program; korctl mcp's session_run gives the same as an error result with the
program and the screen."""
import os
import re
import signal
import subprocess
import time

import pytest

from harness import wait_for
import kor_wire
from mcp_stdio import McpServer

pytestmark = pytest.mark.e2e


def foreground(env):
    return kor_wire.status(env.socket_path("s")).get("foreground")


def start_program(env, start, program):
    env.open("s", "/bin/bash")
    assert env.korctl("run", "s", "true").returncode == 0  # detection done
    assert env.korctl("writeln", "s", start).returncode == 0
    assert wait_for(lambda: foreground(env) == program, 15), foreground(env)


# (id, program as started, its name in the status record, keys that end it)
PROGRAMS = [
    ("python3", "python3 -q", "python3", ["eof"]),
    ("pager", "less /etc/passwd", "less", ["q"]),
    ("sleep", "sleep 60", "sleep", ["interrupt"]),
    ("script-prompt", "bash -c 'trap \"\" INT; read -p \"name? \" x'", "bash", ["enter"]),
]


@pytest.mark.parametrize("start,program,quit_keys", [p[1:] for p in PROGRAMS], ids=[p[0] for p in PROGRAMS])
def test_run_refuses_while_another_program_has_the_terminal(env, start, program, quit_keys):
    start_program(env, start, program)
    head = env.head("s")
    began = time.monotonic()
    r = env.korctl("run", "s", "echo INJECTED", "--timeout", "30")
    assert time.monotonic() - began < 10  # at once, not at the time limit
    assert (r.returncode, r.stdout) == (126, b""), r.stderr
    assert r.stderr == (f"korctl: {program} has the terminal of session 's', not its shell; nothing was typed "
                        "(`korctl screen s` shows it; `korctl write`, `writeln` and `key` reach it)\n").encode()
    time.sleep(0.5)
    assert b"INJECTED" not in kor_wire.output_since(env.socket_path("s"), head)
    # Once the program has ended the shell runs commands again.
    assert env.korctl("key", "s", *quit_keys).returncode == 0
    assert wait_for(lambda: foreground(env) == "bash" and
                    kor_wire.status(env.socket_path("s"))["foregroundPid"] ==
                    kor_wire.status(env.socket_path("s"))["shellPid"], 15)
    r = env.korctl("run", "s", "echo back", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"back\r\n"), r.stderr


def second_by_mcp(env):
    """session_run with a wait of 0: the wait counts from the typing, so it waits its turn."""
    server = McpServer(env)
    try:
        result = server.call("session_run", name="s", command="echo second", wait=0)
        assert result["isError"] is False, result
        data = result["structuredContent"]
        if data["running"]:
            data = server.call("session_result", name="s", handle=data["handle"], wait=30)["structuredContent"]
    finally:
        server.kill()
    assert (data["exitStatus"], data["output"]) == (0, "second\n"), data


def second_by_command_line(env):
    second = env.korctl("run", "s", "echo second", "--timeout", "30")
    assert (second.returncode, second.stdout) == (0, b"second\r\n"), second.stderr


@pytest.mark.parametrize("second", [second_by_command_line, second_by_mcp], ids=["command line", "mcp wait 0"])
def test_a_run_waiting_for_its_turn_is_not_refused(env, second):
    # The first run's command has the terminal while the second waits for its turn.
    env.open("s", "/bin/bash")
    assert env.korctl("run", "s", "true").returncode == 0
    first = subprocess.Popen([env.binary, "run", "s", "sleep 2; echo first"], env=env.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert wait_for(lambda: foreground(env) == "sleep", 15)
        second(env)
        out, err = first.communicate(timeout=30)
        assert (first.returncode, out) == (0, b"first\r\n"), err
    finally:
        if first.poll() is None:
            first.kill()


def test_mcp_run_is_an_error_result_naming_the_program_with_the_screen(env):
    start_program(env, "python3 -q", "python3")
    assert wait_for(lambda: b">>> " in kor_wire.output_since(env.socket_path("s"), 0), 15)
    server = McpServer(env)
    try:
        result = server.call("session_run", name="s", command="print('INJECTED')", timeout=30)
    finally:
        server.kill()
    assert result["isError"] is True, result
    data = result["structuredContent"]
    assert (data["exitStatus"], data["foreground"], data["output"], data["cursor"]) == (126, "python3", "", -1)
    assert data["screen"].splitlines()[-1].startswith(">>>"), data["screen"]
    assert "INJECTED" not in data["screen"]
    text = result["content"][0]["text"]
    assert text.startswith("korctl: python3 has the terminal of session 's', not its shell; nothing was typed "
                           "(session_screen shows it; session_write and session_key reach it)"), text


# (signal, exit status)
SIGNALS = [(signal.SIGINT, 130), (signal.SIGTERM, 143)]


@pytest.mark.parametrize("sig,status", SIGNALS, ids=["SIGINT", "SIGTERM"])
def test_a_signal_to_run_interrupts_the_command_and_prints_what_it_printed(env, sig, status):
    env.open("s", "/bin/bash")
    assert env.korctl("run", "s", "true").returncode == 0
    proc = subprocess.Popen([env.binary, "run", "s", "echo before; sleep 60; echo after"], env=env.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert wait_for(lambda: foreground(env) == "sleep", 15)
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert (proc.returncode, out, err) == (status, b"before\r\n", b"korctl: run cancelled; interrupt sent\n")
    # The command was interrupted, not left running: the next run starts at once.
    began = time.monotonic()
    r = env.korctl("run", "s", "echo next", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"next\r\n"), r.stderr
    assert time.monotonic() - began < 10
    assert b"\nafter\r\n" not in kor_wire.output_since(env.socket_path("s"), 0)  # only its echo


def test_a_signal_before_the_frame_is_typed_types_nothing(env):
    # The second run waits for its turn behind the first when the signal comes.
    env.open("s", "/bin/bash")
    assert env.korctl("run", "s", "true").returncode == 0
    # The first runs until it is interrupted, so the second cannot get its turn meanwhile.
    first = subprocess.Popen([env.binary, "run", "s", "sleep 60"], env=env.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    second = None
    try:
        assert wait_for(lambda: foreground(env) == "sleep", 15)  # the first has its turn
        second = subprocess.Popen([env.binary, "run", "s", "echo SECOND"], env=env.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(2)  # it waits for its turn
        second.send_signal(signal.SIGINT)
        out, err = second.communicate(timeout=20)
        assert (second.returncode, out, err) == (130, b"", b"korctl: run cancelled; nothing was typed\n")
        first.send_signal(signal.SIGINT)
        assert first.wait(30) == 130
    finally:
        for proc in (first, second):
            if proc and proc.poll() is None:
                proc.kill()
    time.sleep(0.5)
    assert b"SECOND" not in kor_wire.output_since(env.socket_path("s"), 0)


def test_a_run_that_gave_up_leaves_nothing_typed_behind(env):
    # The command ignores the interrupt that its run's time-out sends; the next run must not
    # leave its command waiting in the terminal to run once that command ends.
    env.open("s", "/bin/bash")
    assert env.korctl("run", "s", "true").returncode == 0
    r = env.korctl("run", "s", "bash -c 'trap \"\" INT; sleep 12'", "--timeout", "2")
    assert r.returncode == 124, r.stderr
    r = env.korctl("run", "s", "echo after''-ignore", "--timeout", "5")
    assert (r.returncode, r.stdout) == (126, b""), r.stderr
    assert wait_for(lambda: foreground(env) == "bash" and
                    kor_wire.status(env.socket_path("s"))["foregroundPid"] ==
                    kor_wire.status(env.socket_path("s"))["shellPid"], 40)
    r = env.korctl("run", "s", "echo back", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"back\r\n"), r.stderr
    assert b"after''-ignore" not in kor_wire.output_since(env.socket_path("s"), 0)


# (shell, a command that ends it, its output, the shell's exit status)
ENDINGS = [
    ("/bin/bash", "set -e; false; echo x", b"", 1),
    ("/usr/bin/zsh", "echo before; exit 3", b"before\r\n", 3),
    ("/usr/bin/fish", "echo before; exit 3", b"before\r\n", 3),
    ("/bin/dash", "echo before; exit 3", b"before\r\n", 3),
    ("/bin/bash --linger 0", "echo before; exit 3", b"before\r\n", 3),  # its daemon stays for the run
]


@pytest.mark.parametrize("shell,cmd,out,status", ENDINGS, ids=[os.path.basename(e[0]).replace(" --", "-") for e in ENDINGS])
def test_a_command_that_ends_the_shell_keeps_its_output_and_status(env, shell, cmd, out, status):
    env.open("s", *shell.split())
    assert env.korctl("run", "s", "true").returncode == 0
    r = env.korctl("run", "s", cmd, "--timeout", "30")
    # What follows the command's output is the shell's own leaving (a login shell's "logout",
    # fish resetting the terminal), never the command's.
    assert r.returncode == status and r.stdout.startswith(out) and b"x\r\n" not in r.stdout, (r.stdout, r.stderr)
    assert re.fullmatch(rb"korctl: session 's' ended during the run: shell exited with status %d \(\d+s ago\)\n"
                        % status, r.stderr), r.stderr


# open gives bash, zsh and fish prompt marks; the user's own prompt and prompt command stay.
PROMPTED = [
    ("/bin/bash", ".bash_profile", "PS1='mine> '\nPROMPT_COMMAND='echo pc-ran'\n", b"pc-ran"),
    ("/usr/bin/zsh", ".zshrc", "PS1='mine> '\nprecmd() { echo pc-ran }\n", b"pc-ran"),
    ("/usr/bin/fish", ".config/fish/config.fish", "function fish_prompt; echo -n 'mine> '; end\n", b""),
]


@pytest.mark.parametrize("shell,rc,text,hook_output", PROMPTED, ids=[os.path.basename(p[0]) for p in PROMPTED])
def test_a_shell_reading_input_at_its_own_command_is_busy(env, shell, rc, text, hook_output):
    """The shell marks its prompt, so a run never types into a `read` of the shell's own,
    which holds the terminal as the shell."""
    path = os.path.join(env.home, rc)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    env.open("s", shell)
    sock = env.socket_path("s")
    assert wait_for(lambda: kor_wire.status(sock)["prompt"] == "1", 15), kor_wire.status(sock)
    assert env.korctl("run", "s", "true").returncode == 0
    head = env.head("s")
    assert env.korctl("writeln", "s", "read x").returncode == 0
    assert wait_for(lambda: kor_wire.status(sock)["prompt"] == "0", 15)
    r = env.korctl("run", "s", "echo INJECTED", "--timeout", "3")
    assert (r.returncode, r.stdout) == (124, b""), r.stderr
    assert b"to finish an earlier command; nothing was typed" in r.stderr
    assert env.korctl("writeln", "s", "answer").returncode == 0
    r = env.korctl("run", "s", "echo $x", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"answer\r\n"), r.stderr
    assert b"INJECTED" not in kor_wire.output_since(sock, head)
    assert hook_output in kor_wire.output_since(sock, head)
    # The shell draws its prompt after the run's end line: wait for it.
    shown = lambda: env.korctl("screen", "s").stdout.rstrip()
    assert wait_for(lambda: shown().endswith(b"mine>"), 15), shown()


# A second or so of work in the shell itself (the shell keeps the terminal).
SHELL_LOOPS = [
    ("/bin/bash", "i=0; while [ $i -lt 150000 ]; do i=$((i+1)); done"),
    ("/usr/bin/zsh", "i=0; while [ $i -lt 150000 ]; do i=$((i+1)); done"),
    ("/usr/bin/fish", "for i in (seq 60000); set x $i; end"),
]


@pytest.mark.parametrize("shell,loop", SHELL_LOOPS, ids=[os.path.basename(p[0]) for p in SHELL_LOOPS])
def test_input_typed_ahead_runs_before_the_run(env, shell, loop):
    """A line typed while a command runs waits in the terminal for the next prompt: that prompt
    is not an untouched one, so a run waits for the typed line's command instead of typing
    behind it (fish's paste switches from it were taken for a parked frame). bash and zsh say so
    in their prompt mark, as the daemon may read the prompt only after the shell took the line."""
    env.open("s", shell)
    sock = env.socket_path("s")
    assert env.korctl("run", "s", "true").returncode == 0
    head = env.head("s")
    assert env.korctl("writeln", "s", loop).returncode == 0
    assert wait_for(lambda: b"\x1b]133;C" in kor_wire.output_since(sock, head), 15)  # the loop runs
    assert env.korctl("writeln", "s", "echo typed-ahead").returncode == 0
    r = env.korctl("run", "s", "echo mine", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"mine\r\n"), r.stderr
    out = kor_wire.output_since(sock, head)
    assert out.rindex(b"typed-ahead\r\n") < out.rindex(b"mine\r\n")  # its output, not its echo
    assert (re.search(rb"\x1b\]133;A;ahead;korctl=[0-9.]+\x07", out) is not None) == (not shell.endswith("fish"))


# A prompt that takes a while to draw after its mark (a slow hook of the user's; a loaded
# machine does the same): the run waits for the line editor to switch paste on, and a command
# of several lines goes in as one paste, not as an encoded line typed a key at a time (which
# zsh takes minutes over for 100 kB).
# (The hooks wait in the shell itself: a program in the foreground would hold the terminal.)
SLOW_PROMPTS = [
    ("/usr/bin/zsh", ".zshrc", "zmodload zsh/zselect; precmd() { zselect -t 40 }\n"),
    ("/bin/bash", ".bash_profile", 'exec 9<>"$HOME/never"; PROMPT_COMMAND=\'read -t 0.4 -u 9 _\'\n'),
]


@pytest.mark.parametrize("shell,rc,text", SLOW_PROMPTS, ids=[os.path.basename(p[0]) for p in SLOW_PROMPTS])
def test_a_prompt_slow_to_draw_is_pasted_into_once_its_editor_reads(env, shell, rc, text):
    with open(os.path.join(env.home, rc), "w") as f:
        f.write(text)
    os.mkfifo(os.path.join(env.home, "never"))
    env.open("s", shell)
    sock = env.socket_path("s")
    assert env.korctl("run", "s", "true", "--timeout", "30").returncode == 0
    start = kor_wire.sniff(sock)[0]
    r = env.korctl("run", "s", "echo one\necho two", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"one\r\ntwo\r\n"), r.stderr
    typed = b"".join(data for direction, data in kor_wire.sniff(sock, start)[2] if direction == ">")
    assert b"\x1b[200~echo one\necho two\x1b[201~" in typed, typed
