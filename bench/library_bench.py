#!/usr/bin/python3
"""The Python module against its peers, in one run (ratios; lower is better for korctl):

1. run("true") N times (default 200) from Python, against `korctl run NAME true` in a shell
   loop, and against libtmux's recipe for one command's result: send-keys, then capture-pane
   until a marker the command prints shows (tmux on a private socket, the same shell).
2. 1,000 expect round trips with a python3 REPL: sendline("i+1") and expect(">>> ",
   after_input=True) on a session, against pexpect driving the same REPL directly (without
   its default 50 ms pause before each line it sends).

Targets: run at most 0.5x the shell loop and 0.3x libtmux; expect at most 2x pexpect.
usage: bench/library_bench.py [BUILD_DIR] [N]"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
from harness import ROOT, Env  # noqa: E402  (the tests' private HOME and korctl runner)

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
N = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ROUND_TRIPS = 1000
sys.path.insert(0, os.path.join(BUILD, "python"))
import korctl  # noqa: E402  (the module of the build tree)
import libtmux  # noqa: E402
import pexpect  # noqa: E402


def timed(work):
    started = time.monotonic()
    work()
    return time.monotonic() - started


def run_python(s):
    for _ in range(N):
        r = s.run("true")
        assert r.exit_status == 0 and r.ended


def run_shell_loop(env):
    subprocess.run(["bash", "-c", f'for i in $(seq {N}); do "$1" run lib true || exit 1; done', "loop",
                    env.binary], env=env.env, check=True)


def run_libtmux(env):
    server = libtmux.Server(socket_name="korctl-bench-%d" % os.getpid())
    try:
        session = server.new_session("bench", window_command="bash --norc --noprofile")
        pane = session.attached_window.attached_pane
        for i in range(N):
            marker = f"done-{i}-"
            pane.send_keys(f"true; echo {marker}$?")
            while not any(line.startswith(marker) for line in pane.capture_pane()):
                time.sleep(0.005)
    finally:
        server.kill_server()


def expect_korctl(s):
    s.sendline("python3 -q")
    s.expect(">>> ", timeout=30)
    for i in range(ROUND_TRIPS):
        s.sendline(f"{i}+1")
        s.expect(">>> ", after_input=True)
    s.send_keys("eof")


def expect_pexpect():
    child = pexpect.spawn("python3", ["-q"], encoding="utf-8", env=dict(os.environ, TERM="dumb"))
    child.delaybeforesend = None  # pexpect's 50 ms pause before each line would be measured otherwise
    child.expect(">>> ")
    for i in range(ROUND_TRIPS):
        child.sendline(f"{i}+1")
        child.expect(">>> ")
    child.sendeof()
    child.wait()


def main():
    env = Env.create(BUILD)
    os.environ["HOME"] = env.home  # the module finds sessions under HOME, as korctl does
    try:
        env.open("lib", "/bin/bash")
        s = korctl.Session("lib")
        s.run("true")  # the shell's traits are found once, for all
        python = timed(lambda: run_python(s))
        loop = timed(lambda: run_shell_loop(env))
        tmux = timed(lambda: run_libtmux(env))
        print(f"run true x{N}: python {python * 1000 / N:.2f} ms, korctl loop {loop * 1000 / N:.2f} ms, "
              f"libtmux {tmux * 1000 / N:.2f} ms")
        print(f"  ratio vs korctl loop {python / loop:.2f} (target <= 0.5), vs libtmux {python / tmux:.2f} "
              f"(target <= 0.3)")
        ours = timed(lambda: expect_korctl(s))
        theirs = timed(expect_pexpect)
        print(f"expect x{ROUND_TRIPS} with a python3 REPL: korctl {ours:.2f} s, pexpect {theirs:.2f} s, "
              f"ratio {ours / theirs:.2f} (target <= 2)")
    finally:
        env.close()


if __name__ == "__main__":
    main()
