#!/usr/bin/python3
"""Memory per session, the session daemon beside tmux: what a session costs idle, and how much it
grows once its shell has printed 1 MiB of output (13,108 lines of 80 bytes). Each round starts a
fresh kor session and a fresh tmux server with one session, both on /bin/sh at 24x80, and measures
the process that keeps the session (the kor daemon; the tmux server) before and after the print,
once its output has gone quiet. Rounds alternate; medians are printed.

Both keep every line: kor retains its whole output (64 MiB by default), and tmux is given a
history limit that holds the 13,108 lines ("tmux, 2000 lines" is tmux's default history, which
keeps only the newest 2,000 and is shown for reference). Memory is the resident set (VmRSS) and
the private part of it (Private_Clean + Private_Dirty from smaps_rollup), which leaves out the
shared libraries that further sessions would share. The idle daemon's Private_Dirty alone (what
every further session costs in memory no other process shares) is printed beside its target of
200 KiB, with where it lies: heap, the program's own data, the libraries' data, stacks, other
anonymous memory.

usage: bench/session_memory.py [BUILD_DIR] [ROUNDS]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
import kor_wire  # noqa: E402  (the tests' control-protocol client)
from harness import ROOT, Env  # noqa: E402  (the tests' private HOME and korctl runner)

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
LINES = 13108  # of 80 bytes with CR LF: 1 MiB of output
PRINT = "seq -f '%%078g' 1 %d; echo E''ND" % LINES


def memory_kib(pid):
    """(resident, private) KiB of a process."""
    rss = private = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
    return rss, private


def dirty_by_place(pid):
    """Private_Dirty KiB of a process, by kind of mapping."""
    places, place = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                path = fields[5] if len(fields) > 5 else ""
                place = ("heap" if path == "[heap]" else "stack" if path == "[stack]" else
                         "program" if os.path.basename(path) in ("kor", "korctl") else
                         "libraries" if path.startswith("/") else "anonymous")
            elif fields[0] == "Private_Dirty:":
                places[place] = places.get(place, 0) + int(fields[1])
    return places


def settle(seconds=1.0):
    time.sleep(seconds)


def kor_round():  # (kor_round.dirty: each round's idle Private_Dirty by place)
    env = Env.create(BUILD, prefix="km")
    try:
        env.open("m", "/bin/sh", "--size", "24x80")
        path = env.socket_path("m")
        pid = int(kor_wire.status(path)["pid"])
        kor_wire.wait_quiet(path, 500, 20000)
        settle(2.5)  # (the daemon gives free memory back once it has been quiet a second)
        idle = memory_kib(pid)
        kor_round.dirty.append(dirty_by_place(pid))
        kor_wire.send(path, PRINT.encode() + b"\n")
        deadline = time.monotonic() + 60
        while b"END" not in kor_wire.wait_quiet(path, 500, 20000, 64)[3] and time.monotonic() < deadline:
            pass
        settle()
        return idle, memory_kib(pid)
    finally:
        env.close()


def tmux_round(history):
    home = tempfile.mkdtemp(prefix="tm", dir="/tmp")
    env = dict(os.environ, HOME=home, TMUX_TMPDIR=home)
    env.pop("TMUX", None)

    def tmux(*args):
        return subprocess.run(["tmux", "-L", "bench", "-f", "/dev/null", *args], env=env, check=True,
                              stdout=subprocess.PIPE).stdout.decode()

    try:
        tmux("set", "-g", "history-limit", str(history), ";", "new-session", "-d", "-s", "m", "-x", "80", "-y",
             "24", "/bin/sh")
        pid = int(tmux("display", "-p", "#{pid}").strip())
        settle()
        idle = memory_kib(pid)
        tmux("send-keys", "-t", "m", PRINT, "Enter")
        deadline = time.monotonic() + 60
        while "END" not in tmux("capture-pane", "-p", "-t", "m") and time.monotonic() < deadline:
            time.sleep(0.1)
        settle()
        return idle, memory_kib(pid)
    finally:
        try:
            tmux("kill-server")
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(home, ignore_errors=True)


def main():
    if not shutil.which("tmux"):
        sys.exit("session_memory: tmux is not installed")
    runs = {"korctl": [], "tmux": [], "tmux, 2000 lines": []}
    kor_round.dirty = []
    # A program just built is still dirty in the page cache, and its mapped pages would count as
    # the daemon's own dirty memory until they are written out.
    os.sync()
    for _ in range(ROUNDS):
        runs["korctl"].append(kor_round())
        runs["tmux"].append(tmux_round(LINES + 1000))
        runs["tmux, 2000 lines"].append(tmux_round(2000))
    print(f"memory per session, medians of {ROUNDS} rounds (KiB)")
    print(f"{'':18} {'idle RSS':>9} {'idle private':>13} {'+1 MiB RSS':>11} {'+1 MiB private':>15}")
    growth = {}
    for name, rounds in runs.items():
        idle_rss = statistics.median(r[0][0] for r in rounds)
        idle_private = statistics.median(r[0][1] for r in rounds)
        grew_rss = statistics.median(r[1][0] - r[0][0] for r in rounds)
        grew_private = statistics.median(r[1][1] - r[0][1] for r in rounds)
        growth[name] = grew_rss
        print(f"{name:18} {idle_rss:9.0f} {idle_private:13.0f} {grew_rss:11.0f} {grew_private:15.0f}")
    if growth["tmux"] > 0:
        print(f"growth after 1 MiB, korctl / tmux: {growth['korctl'] / growth['tmux']:.2f}")
    places = sorted({place for round in kor_round.dirty for place in round})
    dirty = {place: statistics.median(r.get(place, 0) for r in kor_round.dirty) for place in places}
    print("idle daemon Private_Dirty: %.0f KiB (target 200): " % statistics.median(sum(r.values()) for r in kor_round.dirty) +
          ", ".join(f"{place} {value:.0f}" for place, value in dirty.items()))


if __name__ == "__main__":
    main()
