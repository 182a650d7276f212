#!/usr/bin/python3
"""The daemon's answers while its screen model is busy: at 500x1000 a shell prints N (default
2000) of each of the model's worst cases (alignment fills ESC # 8, alternate screen toggles,
whole-screen erases); meanwhile status requests are timed from request to reply, and then the
time until the screen shows the end of the print.

usage: bench/model_busy.py [BUILD_DIR] [N]"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
import kor_wire as kw  # noqa: E402
from harness import ROOT, Env  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
CASES = [("alignment fills", r"\033#8"), ("alternate screen toggles", r"\033[?1049h\033[?1049l"),
         ("whole-screen erases", r"\033[2J")]


def answer_time(path, timeout):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(timeout)
        s.connect(path)
        start = time.monotonic()
        s.sendall(struct.pack(">BI", kw.STATUS, 0))
        try:
            kind, length = struct.unpack(">BI", kw.recv_exact(s, 5))
            kw.recv_exact(s, length)
        except (socket.timeout, TimeoutError):
            return None
        return time.monotonic() - start


def run(name, unit):
    env = Env.create(BUILD, prefix="kb")
    try:
        env.open("b", "/bin/sh")
        path = env.socket_path("b")
        kw.resize(path, 500, 1000)
        kw.send(path, b"stty -echo\n")
        time.sleep(0.5)
        t0 = time.monotonic()
        kw.send(path, f"printf '{unit}%.0s' $(seq {COUNT}); printf '\\033[H\\033[2KEND\\n'\n".encode())
        ended = []

        def watch():  # screen requests (each waits for the model) until the end shows
            while time.monotonic() - t0 < 600:
                kind, body = kw.exchange(path, kw.SCREEN, b"\0", 60)
                if kind != kw.ERROR and b"END" in body[17:40]:
                    ended.append(time.monotonic() - t0)
                    return

        watcher = threading.Thread(target=watch)
        watcher.start()
        times = []
        while watcher.is_alive():
            times.append(answer_time(path, 600))
            time.sleep(0.02)
        times.sort()
        print(f"  {name:26} {COUNT} x {len(unit.encode().decode('unicode_escape')):2d} bytes: status answered in"
              f" median {1000 * times[len(times) // 2]:7.1f} ms, worst {1000 * times[-1]:8.1f} ms"
              f" ({len(times)} requests); screen shows the end after {ended[0] if ended else -1:5.1f} s")
    finally:
        env.close()


def main():
    print(f"status requests while the screen model (500x1000) takes {COUNT} of each worst case:")
    for name, unit in CASES:
        run(name, unit)


if __name__ == "__main__":
    main()
