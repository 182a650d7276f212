#!/usr/bin/python3
"""Output ingestion side by side, one table: the session daemon, tmux and the bare pty drain
(bench/pty_drain.c) take the same file printed by cat, for plain lines (seq), coloured lines
(ls --color-like SGR), UTF-8 lines (compiler-style quoted text) and vim-like full-screen
redraws, at 24x80, 50x200 and 100x300. Rates are MiB/s of wall time until the screen shows the
end; CPU is the server's (daemon or tmux server) per MiB. For each cell one daemon and one tmux
server are started and kept; each round prints the file through each of them and through the
drain in turn (the order rotating from round to round, a pause before each), and each figure is the median of ROUNDS rounds, 15 unless told (the drain's own rate, like
the daemon's, swings by 2x from run to run on a 2-core machine, with where the scheduler puts cat
and the kernel's pty worker; five rounds left the medians 20% apart from one run to the next). The daemon is waited on with a waiting read for the last byte, never polled. The
load average is printed before and after.

usage: bench/ingest_table.py [BUILD_DIR] [SIZE_MIB] [ROUNDS] [KIND...]  (KIND: a word of a kind's name)"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
import kor_wire as kw  # noqa: E402
from harness import ROOT, Env  # noqa: E402

# The command line's, when run as a script (bench/record_ingest.py imports the kinds and sessions).
BUILD = os.path.join(ROOT, "build")
SIZE = 16 << 20
ROUNDS = 15
SIZES = [(24, 80), (50, 200), (100, 300)]
ONLY = []


def plain(i, rows, cols):
    return b"%d\r\n" % i


def coloured(i, rows, cols):
    return (b"\x1b[0m\x1b[01;34mdir%d\x1b[0m  \x1b[01;32mprog.sh\x1b[0m  \x1b[01;36mlink\x1b[0m  file%d.txt\r\n"
            % (i, i))


def utf8(i, rows, cols):
    return ("src/main.c:%d:9: warning: unused variable \u2018x%d\u2019 [-Wunused-variable] \u2014 see \u2018%d\u2019\r\n"
            % (i, i, i)).encode()


def redraw(i, rows, cols):
    """One vim-like screen: every row placed, coloured number column, text, erase to the end."""
    out = [b"\x1b[H"]
    for r in range(1, rows):
        out.append(b"\x1b[%d;1H\x1b[33m%4d \x1b[m%s\x1b[K" % (r, r + i, b"int x = %d; // line %d" % (r * i, r)))
    out.append(b"\x1b[%d;1H\x1b[7m\"file.c\" %d lines\x1b[m\x1b[K\x1b[1;6H" % (rows, i))
    return b"".join(out)


KINDS = [("plain lines (seq)", plain), ("coloured lines", coloured), ("UTF-8 lines", utf8),
         ("full-screen redraws", redraw)]


def make_file(kind, rows, cols, directory):
    path = os.path.join(directory, "data")
    with open(path, "wb") as f:
        total, i = 0, 0
        while total < SIZE:
            chunk = b"".join(kind(i + k, rows, cols) for k in range(200))
            f.write(chunk)
            total += len(chunk)
            i += 200
    # Raw mode on the terminal: the bytes reach the screen as written.
    return path, os.path.getsize(path)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class KorSession:
    """One daemon (of build, default BUILD; kor options extra), its shell on a raw terminal, kept
    for every round of a cell."""

    def __init__(self, rows, cols, build=None, extra=()):
        self.env = Env.create(build or BUILD, prefix="kt")
        self.env.open("b", "/bin/sh", *extra)
        self.sock = self.env.socket_path("b")
        kw.resize(self.sock, rows, cols)
        self.pid = int(kw.status(self.sock)["pid"])
        kw.send(self.sock, b"stty raw -echo\n")
        time.sleep(0.5)

    def run(self, path, size):
        start = int(kw.status(self.sock)["headCursor"])
        t0, c0 = time.monotonic(), cpu_seconds(self.pid)
        kw.send(self.sock, b"cat " + path.encode() + b"\n")
        # A waiting read for the last byte: answered the moment it arrives, with no polling
        # that would take the daemon's time while it ingests.
        while kw.limited_read(self.sock, kw.READ, start + size - 1, 1, 60000)[0] < start + size:
            pass
        kw.screen(self.sock, timeout=600)  # drawn to the end
        return time.monotonic() - t0, cpu_seconds(self.pid) - c0

    def close(self):
        self.env.close()


class TmuxSession:
    """One tmux server with one pane on a raw terminal, kept for every round of a cell."""

    def __init__(self, rows, cols, directory):
        self.sock = os.path.join(directory, "tmux")
        self.tmux = ["tmux", "-S", self.sock, "-f", "/dev/null"]
        subprocess.run(self.tmux + ["new-session", "-d", "-x", str(cols), "-y", str(rows), "sh"], check=True)
        self.pid = int(subprocess.run(self.tmux + ["display", "-p", "#{pid}"], capture_output=True, check=True).stdout)
        subprocess.run(self.tmux + ["send-keys", "stty raw -echo", "Enter"], check=True)
        time.sleep(0.5)

    def run(self, path, size):
        t0, c0 = time.monotonic(), cpu_seconds(self.pid)
        # (a line feed: the terminal is raw, so Enter would not end the line)
        subprocess.run(self.tmux + ["send-keys", f"cat {path}; tmux -S {self.sock} wait-for -S done", "C-j"], check=True)
        subprocess.run(self.tmux + ["wait-for", "done"], check=True)
        subprocess.run(self.tmux + ["capture-pane", "-p"], capture_output=True, check=True)
        return time.monotonic() - t0, cpu_seconds(self.pid) - c0

    def close(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)


def drain_run(drain, path, rows, cols):
    t0 = time.monotonic()
    subprocess.run([drain, f"stty raw -echo; cat {path}", str(rows), str(cols)], stdout=subprocess.PIPE, check=True)
    return time.monotonic() - t0


def main():
    global BUILD, SIZE, ROUNDS, ONLY
    BUILD = sys.argv[1] if len(sys.argv) > 1 else BUILD
    SIZE = (int(sys.argv[2]) << 20) if len(sys.argv) > 2 else SIZE
    ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else ROUNDS
    ONLY = sys.argv[4:]
    directory = tempfile.mkdtemp(prefix="kt", dir="/tmp")
    try:
        drain = os.path.join(directory, "pty_drain")
        subprocess.run(["cc", "-O2", "-o", drain, os.path.join(ROOT, "bench", "pty_drain.c"), "-lutil"], check=True)
        print(f"{SIZE >> 20} MiB per run, medians of {ROUNDS}; MiB/s (CPU ms per MiB); load {os.getloadavg()}")
        print(f"| work | size | korctl | tmux | floor (C pty drain) | korctl/tmux rate | korctl/tmux CPU | korctl/floor |")
        print("|---|---|---|---|---|---|---|---|")
        spreads = []
        for name, kind in KINDS:
            if ONLY and not any(word in name for word in ONLY):
                continue
            for rows, cols in SIZES:
                path, size = make_file(kind, rows, cols, directory)
                mib = size / (1 << 20)
                kor, tmux = KorSession(rows, cols), TmuxSession(rows, cols, directory)
                runs = []
                try:
                    for round_ in range(ROUNDS):
                        # Each takes its turn first, second and last: what runs just before (tmux's
                        # server still drawing, say) changes how fast the next one goes.
                        turns = [lambda: kor.run(path, size), lambda: tmux.run(path, size),
                                 lambda: (drain_run(drain, path, rows, cols),)]
                        measured = [None] * 3
                        for k in range(3):
                            which = (round_ + k) % 3
                            time.sleep(0.2)
                            measured[which] = turns[which]()
                        runs.append((*measured[0], *measured[1], *measured[2]))
                finally:
                    kor.close()
                    tmux.close()
                kt, kc, tt, tc, ft = (statistics.median(r[k] for r in runs) for k in range(5))
                print(f"| {name} | {rows}x{cols} | {mib / kt:.1f} ({1000 * kc / mib:.1f}) | {mib / tt:.1f} ({1000 * tc / mib:.1f})"
                      f" | {mib / ft:.1f} | {tt / kt:.2f} | {kc / tc if tc else float('nan'):.2f} | {ft / kt:.2f} |", flush=True)
                spreads.append(f"{name} {rows}x{cols}: korctl {mib / max(r[0] for r in runs):.0f}-{mib / min(r[0] for r in runs):.0f},"
                               f" drain {mib / max(r[4] for r in runs):.0f}-{mib / min(r[4] for r in runs):.0f};"
                               f" korctl/floor round by round: median {statistics.median(r[4] / r[0] for r in runs):.2f}")
        print(f"load {os.getloadavg()}")
        print("spread of the rounds, MiB/s (slowest-fastest), and the ratio within each round (the two measured"
              " back to back, under the same conditions):")
        for line in spreads:
            print("  " + line)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
