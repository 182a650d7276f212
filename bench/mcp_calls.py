#!/usr/bin/python3
"""What a tool call of `korctl mcp` costs in a child process (as the server runs each one)
against on a thread, on one live bash session: build/mcp_call_bench calls session_info CALLS
times each way, alternately, and cancels a quiet wait parked in the daemon 20 times each way.
Then the whole round trip of session_info through a running `korctl mcp`, CALLS times one after
another, against `korctl info` started from a shell (a process per call, the command line's way).

usage: bench/mcp_calls.py [BUILD_DIR] [CALLS]"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
from harness import ROOT, Env  # noqa: E402  (the tests' private HOME and korctl runner)
from mcp_stdio import McpServer  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
CALLS = sys.argv[2] if len(sys.argv) > 2 else "1000"


def main():
    subprocess.run(["cmake", "--build", BUILD, "--target", "mcp_call_bench"], check=True, stdout=subprocess.DEVNULL)
    session = Env.create(BUILD, prefix="kc")
    try:
        session.open("b", "/bin/bash")
        load = os.getloadavg()[0]
        r = subprocess.run([os.path.join(BUILD, "mcp_call_bench"), "b", CALLS], env=session.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1800)
        assert r.returncode == 0, r.stderr
        print(r.stdout.decode().strip() + f" (load average {load:.1f})")
        calls = int(CALLS)
        server = McpServer(session)
        try:
            start = time.monotonic()
            for _ in range(calls):
                assert server.call("session_info", name="b")["isError"] is False
            served = (time.monotonic() - start) / calls
        finally:
            server.close()
        start = time.monotonic()
        for _ in range(calls // 10):
            subprocess.run(["/bin/sh", "-c", f"'{session.binary}' info b >/dev/null"], env=session.env, check=True)
        shell = (time.monotonic() - start) / (calls // 10)
        print(f"session_info through korctl mcp, {calls} one after another: {served * 1000:.2f} ms a call; "
              f"korctl info from a shell: {shell * 1000:.2f} ms a call (ratio {served / shell:.2f}; "
              f"load average {os.getloadavg()[0]:.1f})")
    finally:
        session.close()


if __name__ == "__main__":
    main()
