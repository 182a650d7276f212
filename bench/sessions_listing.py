#!/usr/bin/python3
"""Times `korctl sessions` against `tmux ls` with the same number of live sessions (200, then
1,000), each session a local /bin/sh, side by side on the same machine, one run of each
in turn.

usage: bench/sessions_listing.py [BUILD_DIR] [RUNS]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
from harness import ROOT, Env  # noqa: E402  (the tests' private HOME and korctl runner)

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
COUNTS = (200, 1000)
KOR = os.path.join(BUILD, "kor")


def start_kor(env, names):
    def one(name):
        subprocess.run([KOR, "--ctl", "--name", name, "--shell", "/bin/sh", "--scrollback", "64K", "localhost"],
                       env=env.env, cwd=env.home, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(one, names))


def start_tmux(tmux, names):
    for name in names:
        subprocess.run(tmux + ["new-session", "-d", "-s", name, "/bin/sh"], check=True)


def timed(command, env, expect_lines):
    start = time.monotonic()
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
    spent = time.monotonic() - start
    lines = r.stdout.count(b"\n")
    assert r.returncode == 0 and lines == expect_lines, (command, lines, r.stderr[-500:])
    return spent * 1000


def summary(times):
    return statistics.median(times), min(times), max(times)


def main():
    env = Env.create(BUILD, prefix="kl")
    tmux_dir = tempfile.mkdtemp(prefix="tl", dir="/tmp")
    tmux = ["tmux", "-S", os.path.join(tmux_dir, "s"), "-f", "/dev/null"]
    tmux_env = dict(os.environ, HOME=env.home)
    started = 0
    try:
        print(f"live sessions (each a local /bin/sh), {RUNS} runs, median (min-max) in ms:")
        for count in COUNTS:
            names = [f"s{i:04d}" for i in range(started, count)]
            start_kor(env, names)
            start_tmux(tmux, names)
            started = count
            time.sleep(3)  # the new shells settle
            ours, theirs = [], []
            for _ in range(RUNS):  # one of each in turn, so both see the same machine
                ours.append(timed([env.binary, "sessions"], env.env, count + 1))
                theirs.append(timed(tmux + ["ls"], tmux_env, count))
            ours, theirs = summary(ours), summary(theirs)
            print(f"  {count:5d}: korctl sessions {ours[0]:7.1f} ({ours[1]:.1f}-{ours[2]:.1f})   "
                  f"tmux ls {theirs[0]:7.1f} ({theirs[1]:.1f}-{theirs[2]:.1f})   ratio {ours[0] / theirs[0]:.2f}")
    finally:
        subprocess.run(tmux + ["kill-server"], stderr=subprocess.DEVNULL)
        shutil.rmtree(tmux_dir, ignore_errors=True)
        env.close()


if __name__ == "__main__":
    main()
