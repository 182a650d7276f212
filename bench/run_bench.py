#!/usr/bin/python3
"""korctl run on a live bash session of kor.

1. Latency: the median wall time of `korctl run NAME true` (framing cached) against its floors,
   the time the shell itself takes to answer the same frame (typed over the wire and watched with
   1 ms polls) and `korctl --version` (starting the program), and against tmux's recipe for the same (send-keys, wait-for, capture-pane on a
   bash session of a private tmux server), measured alternately in one run. The run waits for
   the daemon to find the session quiet (or at its prompt) before typing, and no longer.
2. Throughput: `run` of `seq LINES` (3,000,000 by default, about 21 MB before the terminal's
   CR LF) against the same output through a bare pseudo-terminal read by bench/pty_drain.c, in
   turn (medians of 5), and against the time it takes to reach the daemon (typed with writeln,
   timed until the head cursor has passed all of it); and korctl's own CPU time.

usage: bench/run_bench.py [BUILD_DIR] [LINES] [RUNS]"""
import os
import random
import shutil
import subprocess
import tempfile
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
from harness import ROOT, Env  # noqa: E402  (the tests' private HOME and korctl runner)
import kor_wire  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
LINES = int(sys.argv[2]) if len(sys.argv) > 2 else 3000000
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 40


def timed_run(session, cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    r = session.korctl("run", "b", cmd, "--timeout", "600", timeout=700)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return r, wall, cpu


def loop_time(session, words, count):
    """The wall time of one of `count` back-to-back runs of words, in one shell loop."""
    script = 'for i in $(seq %d); do "$@" >/dev/null || exit 1; done' % count
    t0 = time.monotonic()
    subprocess.run(["/bin/bash", "-c", script, "loop"] + words, env=session.env, cwd=session.home, check=True)
    return (time.monotonic() - t0) / count


class Tmux:
    """A private tmux server with one bash session, for the reference recipe."""
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="kt", dir="/tmp")
        self.env = dict(os.environ, TMUX_TMPDIR=self.tmp)
        self.env.pop("TMUX", None)
        self.base = ["tmux", "-L", "kb", "-f", "/dev/null"]
        subprocess.run(self.base + ["new-session", "-d", "-s", "b", "/bin/bash --norc"], env=self.env, check=True)
        subprocess.run(self.base + ["set-option", "-g", "history-limit", "200000"], env=self.env, check=True)
        time.sleep(0.5)

    def recipe(self):
        """run true the tmux way: type it with a signal after it, wait for the signal, capture."""
        t0 = time.monotonic()
        subprocess.run(self.base + ["send-keys", "-t", "b", "true; tmux wait-for -S kdone", "Enter"], env=self.env,
                       check=True)
        subprocess.run(self.base + ["wait-for", "kdone"], env=self.env, check=True, timeout=30)
        subprocess.run(self.base + ["capture-pane", "-p", "-t", "b"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        return time.monotonic() - t0

    def seq(self, lines):
        """run seq the tmux way: the signal after it, then the whole history captured."""
        t0 = time.monotonic()
        subprocess.run(self.base + ["send-keys", "-t", "b", f"seq 1 {lines}; tmux wait-for -S kdone", "Enter"],
                       env=self.env, check=True)
        subprocess.run(self.base + ["wait-for", "kdone"], env=self.env, check=True, timeout=60)
        subprocess.run(self.base + ["capture-pane", "-p", "-t", "b", "-S", "-"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        return time.monotonic() - t0

    def close(self):
        subprocess.run(self.base + ["kill-server"], env=self.env, capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)


def answer_time(session):
    """How long the shell takes to answer run's pasted frame for `true`, read with 1 ms polls."""
    path = session.socket_path("b")
    word = "KORCTL_%08x" % random.getrandbits(32)
    start = int(kor_wire.status(path)["headCursor"])
    t0 = time.monotonic()
    kor_wire.send(path, f"\x1b[200~ echo {word}\n eval 'true'\n echo {word}:$?\x1b[201~\r".encode())
    while (word + ":0\r\n").encode() not in kor_wire.output_since(path, start):
        time.sleep(0.001)
    answered = time.monotonic() - t0
    time.sleep(0.2)  # the prompt after it
    return answered


def latency(session):
    r, _, _ = timed_run(session, "true")  # detection, written to .framing
    assert r.returncode == 0, r.stderr
    tmux = Tmux() if shutil.which("tmux") else None
    walls, answers, recipes, starts = [], [], [], []
    # run and --version are each timed back to back, ten at a time in one shell loop (no Python
    # between them), in blocks that take turns; a program started right after a pause takes up to
    # three times as long, and timed one by one between the other figures --version read
    # 2-3 ms where it takes 1.
    try:
        for _ in range(max(RUNS // 4, 2)):
            starts.append(loop_time(session, [session.binary, "--version"], 10))
            walls.append(loop_time(session, [session.binary, "run", "b", "true"], 10))
            if tmux:
                tmux.recipe()  # (the first after a pause)
                for _ in range(5):
                    recipes.append(tmux.recipe())
            for _ in range(3):
                answers.append(answer_time(session))
    finally:
        if tmux:
            tmux.close()
    median = statistics.median(walls)
    floor = statistics.median(answers)
    print(f"run true: median {median * 1000:.1f} ms over {len(walls)} loops of 10 (min {min(walls) * 1000:.1f}, "
          f"max {max(walls) * 1000:.1f}); floor {floor * 1000:.1f} ms (the shell answering the same frame): "
          f"ratio {median / floor:.2f}; load {os.getloadavg()[0]:.2f}")
    start = statistics.median(starts)
    print(f"  korctl --version (the start-up floor): median {start * 1000:.1f} ms; "
          f"ratio run/--version {median / start:.2f} (target <= 2.0)")
    if recipes:
        reference = statistics.median(recipes)
        print(f"  tmux send-keys + wait-for + capture-pane: median {reference * 1000:.1f} ms; "
              f"ratio run/recipe {median / reference:.2f} (target <= 1.0)")


def medium_output(session, lines=100000, runs=5):
    """run 'seq 1 100000' beside tmux's recipe for it, alternately."""
    tmux = Tmux() if shutil.which("tmux") else None
    walls, recipes = [], []
    try:
        for _ in range(runs):
            r, wall, _ = timed_run(session, f"seq 1 {lines}")
            assert r.returncode == 0, r.stderr
            walls.append(wall)
            if tmux:
                recipes.append(tmux.seq(lines))
    finally:
        if tmux:
            tmux.close()
    line = f"run 'seq 1 {lines}': median {statistics.median(walls) * 1000:.1f} ms"
    if recipes:
        line += (f"; tmux send-keys + wait-for + capture-pane -S -: {statistics.median(recipes) * 1000:.1f} ms; "
                 f"ratio {statistics.median(walls) / statistics.median(recipes):.2f}")
    print(line)


def drain_time(drain, lines):
    """The floor: the same output through a bare pseudo-terminal read by a C program."""
    t0 = time.monotonic()
    subprocess.run([drain, f"seq {lines}", "24", "80"], stdout=subprocess.PIPE, check=True)
    return time.monotonic() - t0


def throughput(session, runs=5):
    expected = sum(len(str(i)) + 2 for i in range(1, LINES + 1))  # digits + CR LF
    # References: how long the output takes to reach the daemon, and through a bare pty drain.
    time.sleep(0.5)
    start = session.head("b")
    t0 = time.monotonic()
    session.korctl("writeln", "b", f"seq {LINES}")
    while session.head("b") - start < expected:
        time.sleep(0.005)
    reach = time.monotonic() - t0
    walls, cpus, drains = [], [], []
    directory = tempfile.mkdtemp(prefix="kb", dir="/tmp")
    try:
        drain = os.path.join(directory, "pty_drain")
        subprocess.run(["cc", "-O2", "-o", drain, os.path.join(ROOT, "bench", "pty_drain.c"), "-lutil"], check=True)
        for _ in range(runs):
            time.sleep(0.5)
            r, wall, cpu = timed_run(session, f"seq {LINES}")
            assert r.returncode == 0, r.stderr
            assert len(r.stdout) == expected, (len(r.stdout), expected)
            walls.append(wall)
            cpus.append(cpu)
            drains.append(drain_time(drain, LINES))
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    wall, drain = statistics.median(walls), statistics.median(drains)
    print(f"run seq {LINES}: {expected / 1e6:.1f} MB in {wall:.2f} s (median of {runs}); bare pty drain {drain:.2f} s:"
          f" ratio {wall / drain:.2f} (target <= 1.2); output reaches the daemon in {reach:.2f} s (ratio"
          f" {wall / reach:.2f}); korctl CPU {statistics.median(cpus):.2f} s (target < 0.3)")


def main():
    session = Env.create(BUILD, prefix="kb")
    try:
        session.open("b", "/bin/bash")
        latency(session)
        medium_output(session)
        throughput(session)
    finally:
        session.close()


if __name__ == "__main__":
    main()
