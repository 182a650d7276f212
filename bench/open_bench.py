#!/usr/bin/python3
"""Times `korctl open NAME localhost --shell /bin/sh` against `tmux new-session -d -s NAME
/bin/sh` (into a tmux server that already runs, as a second session is; and, for reference, the
first session, which starts the server), one of each in turn, RUNS times (default 40); prints
the medians, the ratio korctl / tmux, and the load average before and after. `open` returns
once the session's login shell has run its set-up line (tmux does not wait for its shell), so
the start of that login shell (`/bin/sh -l -c true`, its profile included) is timed beside them
as the floor `open` waits on. Each session is
ended before the next one opens.

usage: bench/open_bench.py [BUILD_DIR] [RUNS]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
from harness import ROOT, Env  # noqa: E402  (the tests' private HOME and korctl runner)

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 40


def timed(command, env):
    start = time.monotonic()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic() - start) * 1000


def main():
    if not shutil.which("tmux"):
        sys.exit("open_bench: tmux is not installed")
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    env = Env.create(BUILD, prefix="ko")
    tmux_dir = tempfile.mkdtemp(prefix="to", dir="/tmp")
    tmux = ["tmux", "-S", os.path.join(tmux_dir, "s"), "-f", "/dev/null"]
    tmux_env = dict(os.environ, HOME=env.home)
    times = {"korctl open": [], "tmux new-session -d": [], "tmux, first session": [], "login shell start": []}
    try:
        subprocess.run(tmux + ["new-session", "-d", "-s", "keep", "/bin/sh"], env=tmux_env, check=True)
        for i in range(RUNS):
            name = "o%d" % i
            times["korctl open"].append(timed([env.binary, "open", name, "localhost", "--shell", "/bin/sh"], env.env))
            env.korctl("kill", name, "--wait")
            times["tmux new-session -d"].append(timed(tmux + ["new-session", "-d", "-s", name, "/bin/sh"], tmux_env))
            subprocess.run(tmux + ["kill-session", "-t", name], env=tmux_env, check=True)
            times["login shell start"].append(timed(["/bin/sh", "-l", "-c", "true"], env.env))
        subprocess.run(tmux + ["kill-server"], env=tmux_env, check=True)
        for i in range(max(RUNS // 4, 3)):  # (a socket of its own each: a server going away holds its own)
            first = ["tmux", "-S", os.path.join(tmux_dir, "f%d" % i), "-f", "/dev/null"]
            times["tmux, first session"].append(timed(first + ["new-session", "-d", "-s", "f", "/bin/sh"], tmux_env))
            subprocess.run(first + ["kill-server"], env=tmux_env, check=True)
            time.sleep(0.05)
    finally:
        subprocess.run(tmux + ["kill-server"], env=tmux_env, stderr=subprocess.DEVNULL)
        shutil.rmtree(tmux_dir, ignore_errors=True)
        env.close()
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, value in medians.items():
        print(f"{name:22} {value:7.2f} ms  (min {min(times[name]):.2f}, {len(times[name])} runs)")
    print("korctl open / tmux new-session -d: %.2f" % (medians["korctl open"] / medians["tmux new-session -d"]))
    print("korctl open - login shell start: %.2f ms" % (medians["korctl open"] - medians["login shell start"]))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
