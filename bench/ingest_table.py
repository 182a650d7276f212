#!/usr/bin/python3
"""Output ingestion side by side, one table: the session daemon, tmux and the bare pty drain
(bench/pty_drain.c) take the same file printed by cat, for plain lines (seq), coloured lines
(ls --color-like SGR), UTF-8 lines (compiler-style quoted text) and vim-like full-screen
redraws, at 24x80, 50x200 and 100x300. Rates are MiB/s of wall time until the screen shows the
end; CPU is the server's (daemon or tmux server) per MiB. Each cell is the median of ROUNDS
runs, the three taking turns; the load average is printed before and after.

usage: bench/ingest_table.py [BUILD_DIR] [SIZE_MIB] [ROUNDS]"""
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

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
SIZE = (int(sys.argv[2]) if len(sys.argv) > 2 else 16) << 20
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
SIZES = [(24, 80), (50, 200), (100, 300)]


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


def kor_run(path, size, rows, cols):
    env = Env.create(BUILD, prefix="kt")
    try:
        env.open("b", "/bin/sh")
        sock = env.socket_path("b")
        kw.resize(sock, rows, cols)
        pid = int(kw.status(sock)["pid"])
        kw.send(sock, b"stty raw -echo\n")
        time.sleep(0.5)
        start = int(kw.status(sock)["headCursor"])
        t0, c0 = time.monotonic(), cpu_seconds(pid)
        kw.send(sock, b"cat " + path.encode() + b"\n")
        while int(kw.status(sock)["headCursor"]) < start + size:
            time.sleep(0.005)
        kw.screen(sock, timeout=600)  # drawn to the end
        return time.monotonic() - t0, cpu_seconds(pid) - c0
    finally:
        env.close()


def tmux_run(path, size, rows, cols, directory):
    sock = os.path.join(directory, "tmux")
    tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-x", str(cols), "-y", str(rows), "sh"], check=True)
    try:
        pid = int(subprocess.run(tmux + ["display", "-p", "#{pid}"], capture_output=True, check=True).stdout)
        subprocess.run(tmux + ["send-keys", "stty raw -echo", "Enter"], check=True)
        time.sleep(0.5)
        t0, c0 = time.monotonic(), cpu_seconds(pid)
        # (a line feed: the terminal is raw, so Enter would not end the line)
        subprocess.run(tmux + ["send-keys", f"cat {path}; tmux -S {sock} wait-for -S done", "C-j"], check=True)
        subprocess.run(tmux + ["wait-for", "done"], check=True)
        subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, check=True)
        return time.monotonic() - t0, cpu_seconds(pid) - c0
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)


def drain_run(drain, path, rows, cols):
    t0 = time.monotonic()
    subprocess.run([drain, f"stty raw -echo; cat {path}", str(rows), str(cols)], stdout=subprocess.PIPE, check=True)
    return time.monotonic() - t0


def main():
    directory = tempfile.mkdtemp(prefix="kt", dir="/tmp")
    try:
        drain = os.path.join(directory, "pty_drain")
        subprocess.run(["cc", "-O2", "-o", drain, os.path.join(ROOT, "bench", "pty_drain.c"), "-lutil"], check=True)
        print(f"{SIZE >> 20} MiB per run, medians of {ROUNDS}; MiB/s (CPU ms per MiB); load {os.getloadavg()}")
        print(f"| work | size | korctl | tmux | floor (C pty drain) | korctl/tmux rate | korctl/tmux CPU | korctl/floor |")
        print("|---|---|---|---|---|---|---|---|")
        for name, kind in KINDS:
            for rows, cols in SIZES:
                path, size = make_file(kind, rows, cols, directory)
                mib = size / (1 << 20)
                runs = []
                for _ in range(ROUNDS):
                    runs.append((*kor_run(path, size, rows, cols), *tmux_run(path, size, rows, cols, directory),
                                 drain_run(drain, path, rows, cols)))
                kt, kc, tt, tc, ft = (statistics.median(r[k] for r in runs) for k in range(5))
                print(f"| {name} | {rows}x{cols} | {mib / kt:.1f} ({1000 * kc / mib:.1f}) | {mib / tt:.1f} ({1000 * tc / mib:.1f})"
                      f" | {mib / ft:.1f} | {tt / kt:.2f} | {kc / tc if tc else float('nan'):.2f} | {ft / kt:.2f} |", flush=True)
        print(f"load {os.getloadavg()}")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
