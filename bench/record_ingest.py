#!/usr/bin/python3
"""What the timeline and the audit log cost the daemon's ingestion, and how big a recording is.

Ingestion: the same file is printed by cat through three daemons, kept for all the rounds of a
kind, in turn (the order rotating from round to round): one of BASE_BUILD, a build of the same
code without the timeline (the commit before it), one of BUILD, and one of BUILD writing an
audit log (kor --audit) to /tmp. For plain lines, coloured lines and full-screen redraws (the
kinds of bench/ingest_table.py) at 24x80; each figure is the median of ROUNDS rounds (9 unless
told), and the ratios are those of the medians and, in brackets, the median of the ratios
within each round (the runs measured back to back, under the same conditions).

Size: output printed in pieces of 4 KiB, each its own burst, recorded with korctl record: the
recording's bytes against the output's, for plain and for coloured lines.

usage: bench/record_ingest.py BUILD BASE_BUILD [SIZE_MIB] [ROUNDS]
  e.g. git worktree add /tmp/base HEAD~1 && /tmp/base/scripts/build.sh /tmp/base/build
       bench/record_ingest.py build /tmp/base/build"""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
import ingest_table as table  # noqa: E402  (the kinds of output and the sessions that print them)
import kor_wire as kw  # noqa: E402
from harness import Env  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
BASE = os.path.abspath(sys.argv[2])
table.SIZE = (int(sys.argv[3]) if len(sys.argv) > 3 else 16) << 20
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 else 9
KINDS = [k for k in table.KINDS if not k[0].startswith("UTF-8")]


def ingestion(directory):
    print(f"ingestion: {table.SIZE >> 20} MiB per run, medians of {ROUNDS}, MiB/s; load {os.getloadavg()}")
    print("| work | without timeline | timeline | timeline + audit log | timeline/without | audit/without |")
    print("|---|---|---|---|---|---|")
    for number, (name, kind) in enumerate(KINDS):
        audit = os.path.join(directory, f"audit{number}.cast")
        path, size = table.make_file(kind, 24, 80, directory)
        mib = size / (1 << 20)
        sessions = [table.KorSession(24, 80, BASE), table.KorSession(24, 80, BUILD),
                    table.KorSession(24, 80, BUILD, ["--audit", audit])]
        runs = []
        try:
            for round_ in range(ROUNDS):
                measured = [None] * 3
                for k in range(3):
                    which = (round_ + k) % 3
                    time.sleep(0.2)
                    measured[which] = sessions[which].run(path, size)[0]
                runs.append(measured)
                with open(audit, "rb") as f:  # keep the header only: the log's size is no part of the measure
                    os.truncate(audit, len(f.readline()))
        finally:
            for session in sessions:
                session.close()
        base, timed, audited = (statistics.median(r[k] for r in runs) for k in range(3))
        within = [statistics.median(r[0] / r[k] for r in runs) for k in (1, 2)]
        print(f"| {name} | {mib / base:.1f} | {mib / timed:.1f} | {mib / audited:.1f} | {base / timed:.2f}"
              f" ({within[0]:.2f}) | {base / audited:.2f} ({within[1]:.2f}) |", flush=True)
    print(f"load {os.getloadavg()}")


def recording_size(directory):
    print("recording size, output in pieces of 4 KiB (each its own burst):")
    for name, kind in KINDS[:2]:
        data = b"".join(kind(i, 24, 80) for i in range(20000))
        pieces = 256
        path = os.path.join(directory, "piece")
        env = Env.create(BUILD, prefix="kr")
        try:
            env.open("b", "/bin/sh")
            sock = env.socket_path("b")
            kw.send(sock, b"stty raw -echo\n")
            time.sleep(0.5)
            start = int(kw.status(sock)["headCursor"])
            for i in range(pieces):
                with open(path, "wb") as f:
                    f.write(data[i * 4096:(i + 1) * 4096])
                kw.send(sock, b"cat " + path.encode() + b"\n")
                target = start + (i + 1) * 4096
                while kw.limited_read(sock, kw.READ, target - 1, 1, 10000)[0] < target:
                    pass
                time.sleep(0.005)
            output = int(kw.status(sock)["headCursor"]) - start  # the pieces and the shell's prompts
            cast = os.path.join(directory, "r.cast")
            r = env.korctl("record", "b", cast, "--cursor", str(start), "--overwrite")
            assert r.returncode == 0, r.stderr
            recorded = os.path.getsize(cast)
            with open(cast, "rb") as f:
                header = len(f.readline())
        finally:
            env.close()
        print(f"  {name}: output {output} bytes, recording {recorded} bytes (header {header}):"
              f" {(recorded - header) / output:.3f} of the output plus the header")


def main():
    directory = tempfile.mkdtemp(prefix="kri", dir="/tmp")
    try:
        ingestion(directory)
        recording_size(directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
