"""What an agent driving korctl from the command line relies on, on a live bash session: output
cleaned as the terminal showed it, a bound on how much a run prints, and runs that outlast the
call that started them."""
import re

import pytest

pytestmark = pytest.mark.e2e


@pytest.fixture
def shell(env):
    env.open("s", "/bin/bash")
    return "s"


def test_clean_output_shows_the_last_state_of_each_line(env, shell):
    cmd = r"printf '\033[32mgreen\033[0m\n10%%\r50%%\r100%%\n\033(Bplain\033=\n'"
    r = env.korctl("run", shell, cmd, "--clean", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"green\n100%\nplain\n"), r.stderr
    r = env.korctl("read", shell, "--clean")
    assert r.returncode == 0 and b"\r" not in r.stdout and b"\x1b" not in r.stdout
    assert b"\n100%\n" in r.stdout
    r = env.korctl("run", shell, "true", "--clean", "--strip")
    assert r.returncode == 2 and b"do not go together" in r.stderr


def test_max_bytes_keeps_head_and_tail_and_says_where_the_rest_is(env, shell):
    r = env.korctl("run", shell, "seq 1 200000; exit_with() { return $1; }; exit_with 3", "--max-bytes", "2000",
                   "--clean", "--timeout", "60")
    assert r.returncode == 3, r.stderr
    out = r.stdout.decode()
    assert out.startswith("1\n2\n3\n") and out.endswith("199999\n200000\n")
    assert len(r.stdout) < 2300
    note = re.search(r"\[\.\.\. (\d+) bytes of output left out here; korctl read s --cursor (\d+) shows them", out)
    assert note, out
    left_out, cursor = int(note.group(1)), int(note.group(2))
    # The cursor reads on exactly where the head ended (raw output: CR LF line ends).
    head_lines = out[:note.start()].splitlines()
    rest = env.korctl("read", shell, "--cursor", str(cursor), "--clean").stdout.decode()
    assert rest.startswith(str(int(head_lines[-1]) + 1) + "\n"), rest[:50]
    total_raw = sum(len(str(i)) + 2 for i in range(1, 200001))
    assert left_out < total_raw and left_out > total_raw - 2100
    # Without the option every byte is printed.
    assert len(env.korctl("run", shell, "seq 1 20000", "--timeout", "60").stdout) == sum(
        len(str(i)) + 2 for i in range(1, 20001))


def test_a_detached_run_is_collected_later_by_another_process(env, shell):
    r = env.korctl("run", shell, "echo begun; sleep 4; printf 'tail\\n'; (exit 7)", "--detach")
    assert r.returncode == 0, r.stderr
    handle = r.stdout.decode().strip()
    assert re.fullmatch(r"\d+-(?:[om][pt]-[0-9a-f]{8}|h[pt]-[0-9a-f]{8}-\d+\.\d+)", handle), handle
    early = env.korctl("result", shell, handle, "--timeout", "0.2")
    assert early.returncode == 124 and early.stdout == b"" and b"still running" in early.stderr
    done = env.korctl("result", shell, handle, "--timeout", "30")
    assert (done.returncode, done.stdout) == (7, b"begun\r\ntail\r\n"), done.stderr
    # The handle stays good while the output is retained: collected again, the same result.
    again = env.korctl("result", shell, handle, "--timeout", "0", "--clean")
    assert (again.returncode, again.stdout) == (7, b"begun\ntail\n")
    # --interrupt stops a command that would run on.
    long = env.korctl("run", shell, "sleep 60", "--detach").stdout.decode().strip()
    stopped = env.korctl("result", shell, long, "--interrupt", "--timeout", "20")
    assert stopped.returncode == 130, stopped.stderr
    assert env.korctl("run", shell, "echo next", "--timeout", "20").stdout == b"next\r\n"
    bad = env.korctl("result", shell, "12-xx-zz")
    assert bad.returncode == 2 and bad.stderr.startswith(b"korctl result: '12-xx-zz' is not a run's handle")


# The end of an interrupted frame: bash prints it; zsh drops the rest of the paste and a typed
# frame's end line (dash) is flushed with the terminal's input, so the shell back at its prompt
# tells that the command ended.
@pytest.mark.parametrize("path", ["/bin/bash", "/bin/dash", "/usr/bin/zsh"], ids=["bash", "dash", "zsh"])
@pytest.mark.parametrize("started", [True, False], ids=["running", "just-typed"])
def test_result_interrupt_ends_the_run_with_130_on_every_shell(env, path, started):
    open(env.home + "/.zshrc", "w").close()  # no new-user menu
    env.open("i", path)
    handle = env.korctl("run", "i", "echo begun; sleep 60; echo never", "--detach").stdout.decode().strip()
    if started:
        assert env.korctl("result", "i", handle, "--timeout", "1").returncode == 124
    stopped = env.korctl("result", "i", handle, "--interrupt", "--timeout", "20")
    assert stopped.returncode == 130, (stopped.stderr, env.korctl("read", "i").stdout)
    assert b"never" not in stopped.stdout and (not started or stopped.stdout.startswith(b"begun\r\n"))
    after = env.korctl("run", "i", "echo next", "--timeout", "20")
    assert (after.returncode, after.stdout) == (0, b"next\r\n"), (after.stderr, env.korctl("read", "i").stdout)


def test_open_agent_env_keeps_pagers_from_waiting_and_the_caller_s_own_settings_win(env):
    env.open("a", "/bin/bash", "--agent-env", "--env", "NO_COLOR=0")
    r = env.korctl("run", "a", 'echo "$PAGER $GIT_PAGER $MANPAGER $SYSTEMD_PAGER $NO_COLOR"', "--timeout", "20")
    assert r.stdout == b"cat cat cat cat 0\r\n", r.stderr
    # git log prints through cat and returns at once instead of opening a pager.
    r = env.korctl("run", "a", "cd $(mktemp -d) && git init -q && git -c user.name=t -c user.email=t@t commit -q "
                   "--allow-empty -m first-commit && git log --format=%s", "--timeout", "30")
    assert (r.returncode, r.stdout) == (0, b"first-commit\r\n"), r.stderr
