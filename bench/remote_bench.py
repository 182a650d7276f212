#!/usr/bin/python3
"""Sessions that live on their host (open --on), over private sshd instances on loopback ports,
against bare ssh over the same kind of connection, in one run:

1. `korctl run r true` over a warm shared connection against `ssh -S SOCKET host true` over
   the same connection (median of RUNS);
2. the first command to a host (no shared connection yet) against a fresh `ssh host true`
   (median of 5);
3. a dropped link: the time from killing the shared connection to the first successful
   `korctl run r true` after it (median of 5);
4. `read --follow` across DROPS drops while SIZE MB of output go by: bytes lost or repeated;
5. HOSTS hosts (one sshd each): one command on every host at once, total time against one
   host's.

usage: bench/remote_bench.py [BUILD_DIR] [RUNS] [SIZE_MB] [HOSTS]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "cli"))
from harness import ROOT, Env, kill_processes_with_home, wait_for  # noqa: E402
from sshd import Sshd, drop_links  # noqa: E402  (the tests' private sshd)

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
SIZE_MB = float(sys.argv[3]) if len(sys.argv) > 3 else 100
HOSTS = int(sys.argv[4]) if len(sys.argv) > 4 else 20
DROPS = 10


def check(env, *args, input=None):
    r = env.korctl(*args, timeout=300, input=input)
    if r.returncode != 0:
        raise SystemExit(f"korctl {' '.join(args)}: {r.returncode} {r.stderr.decode()}")
    return r


def head(env, name):
    """The session's head cursor, as the host's daemon reports it."""
    fields = dict(line.split("=", 1) for line in check(env, "info", name).stdout.decode().splitlines() if "=" in line)
    return int(fields["headCursor"])


def timed(action):
    start = time.monotonic()
    action()
    return time.monotonic() - start


def drop(env):
    if not drop_links(env.control):
        raise SystemExit("no link to drop")


def ssh_words(server, client, options=(), command=()):
    user, rest = server.host().split("@")
    address, port = rest.rsplit(":", 1)
    return [os.path.join(client, "ssh"), "-p", port, *options, f"{user}@{address}", *command]


def open_on(env, name, server, remote_home):
    check(env, "open", name, "--on", server.host(), "--korctl", f"HOME={remote_home} {env.binary}",
          "--shell", "/bin/bash")


def main():
    server = Sshd(shells=("/bin/bash",))
    env = Env.create(BUILD, prefix="kb")
    remote_home = tempfile.mkdtemp(prefix="kbr", dir="/tmp")
    servers = []
    try:
        client = server.client("bench")
        env.env["PATH"] = client + ":" + env.env["PATH"]
        open_on(env, "r", server, remote_home)
        check(env, "run", "r", "true")  # the framing found and cached at the host

        # 1. warm: korctl run true against ssh true over one shared connection
        mux = os.path.join(env.home, "mux")
        master = subprocess.Popen(ssh_words(server, client, ["-M", "-S", mux, "-N"]), stdin=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(mux), 20)
        bare = statistics.median(timed(lambda: subprocess.run(ssh_words(server, client, ["-S", mux], ["true"]),
                                                              check=True, stdin=subprocess.DEVNULL))
                                 for _ in range(RUNS))
        master.terminate()
        master.wait()
        warm = statistics.median(timed(lambda: check(env, "run", "r", "true")) for _ in range(RUNS))
        print(f"1. run true over a warm shared connection: {warm * 1000:.0f} ms; bare ssh true over one: "
              f"{bare * 1000:.0f} ms; ratio {warm / bare:.2f} (target <= 2)")

        # 2. first command to a host against a fresh ssh
        firsts, freshes = [], []
        for _ in range(5):
            drop(env)
            firsts.append(timed(lambda: check(env, "run", "r", "true")))
            freshes.append(timed(lambda: subprocess.run(ssh_words(server, client, command=["true"]), check=True,
                                                        stdin=subprocess.DEVNULL)))
        first, fresh = statistics.median(firsts), statistics.median(freshes)
        print(f"2. first command to a host: {first * 1000:.0f} ms; fresh ssh true: {fresh * 1000:.0f} ms; "
              f"ratio {first / fresh:.2f} (target <= 1.5)")

        # 3. drop to the next success
        recoveries = []
        for _ in range(5):
            check(env, "run", "r", "true")
            start = time.monotonic()
            drop(env)
            while env.korctl("run", "r", "true", timeout=60).returncode != 0:
                pass
            recoveries.append(time.monotonic() - start)
        print(f"3. dropped link to the next successful run: median {statistics.median(recoveries) * 1000:.0f} ms "
              f"(max {max(recoveries) * 1000:.0f} ms)")

        # 4. read --follow across drops
        start_cursor = head(env, "r")
        out_path = os.path.join(env.home, "followed")
        with open(out_path, "wb") as out:
            follow = subprocess.Popen([env.binary, "read", "r", "--follow", "--cursor", str(start_cursor)],
                                      env=env.env, stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            lines = int(SIZE_MB * 1e6 / 100)
            # Paced (20 ms after every 200 kB) so that the drops fall while it streams.
            check(env, "writeln", "r", f"awk 'BEGIN {{ for (i = 0; i < {lines}; i++) {{ printf \"%098d\\n\", i; "
                                       f"if (i % 2000 == 0) {{ fflush(); system(\"sleep 0.02\") }} }} }}'; echo follow-done")
            began = time.monotonic()
            for i in range(DROPS):
                time.sleep(max(0.5, SIZE_MB / 100))
                drop(env)
            check(env, "expect", "r", "\\nfollow-done", "--cursor", str(start_cursor), "--timeout", "600")
            end_cursor = head(env, "r")
            wait_for(lambda: os.path.getsize(out_path) >= end_cursor - start_cursor, 600, 0.2)
            took = time.monotonic() - began
            follow.kill()
            follow.wait()
        followed = open(out_path, "rb").read()[: end_cursor - start_cursor]
        # Each line as the terminal gave it; the first may follow the end of a bracketed paste.
        numbers = [int(line[-98:]) for line in followed.replace(b"\r", b"").split(b"\n")
                   if len(line) >= 98 and line[-98:].isdigit()]
        expected = list(range(lines))
        lost = len(set(expected) - set(numbers))
        if lost:
            print("   lost:", sorted(set(expected) - set(numbers))[:10])
        repeated = len(numbers) - len(set(numbers))
        print(f"4. read --follow across {DROPS} drops, {end_cursor - start_cursor} bytes in {took:.1f} s: "
              f"{lost} lines lost, {repeated} repeated, in order: {numbers == expected}")

        # 5. many hosts at once
        check(env, "kill", "r", "--wait")
        for i in range(HOSTS):
            servers.append(Sshd(shells=("/bin/bash",)))
        known = os.path.join(env.home, "known_hosts")
        with open(known, "w") as f:
            for s in servers:
                for port in s.ports.values():
                    f.write(f"[127.0.0.1]:{port} {s.host_key[0]} {s.host_key[1]}\n")
        config = os.path.join(env.home, "ssh_config")
        with open(config, "w") as f:
            f.write(f"Host *\n  UserKnownHostsFile {known}\n  StrictHostKeyChecking yes\n  LogLevel ERROR\n")
            for i, s in enumerate(servers):
                f.write(f"Match host 127.0.0.1 exec \"test %p = {s.ports['/bin/bash']}\"\n"
                        f"  IdentityFile {s.dir}/id_key\n  IdentitiesOnly yes\n")
        wrapper_dir = os.path.join(env.home, "bin")
        os.makedirs(wrapper_dir)
        with open(os.path.join(wrapper_dir, "ssh"), "w") as f:
            f.write(f'#!/bin/sh\nexec /usr/bin/ssh -F {config} "$@"\n')
        os.chmod(os.path.join(wrapper_dir, "ssh"), 0o755)
        env.env["PATH"] = wrapper_dir + ":" + env.env["PATH"]
        for i, s in enumerate(servers):
            open_on(env, f"h{i}", s, remote_home)
            check(env, "run", f"h{i}", "true")
        one = statistics.median(timed(lambda: check(env, "run", "h0", "echo 0")) for _ in range(5))
        start = time.monotonic()
        runs = [subprocess.Popen([env.binary, "run", f"h{i}", f"echo {i}"], env=env.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, stdin=subprocess.DEVNULL) for i in range(HOSTS)]
        results = [(p.communicate(timeout=120)[0], p.returncode) for p in runs]
        total = time.monotonic() - start
        exact = all(results[i] == (f"{i}\r\n".encode(), 0) for i in range(HOSTS))
        # The same over bare ssh on the same shared connections: on one machine the hosts share its
        # cores, so this, not one host's time, is what a parallel run can come near.
        def bare(i):
            port = servers[i].ports["/bin/bash"]
            return [os.path.join(wrapper_dir, "ssh"), "-o", "ControlMaster=no",
                    "-o", "ControlPath=" + os.path.join(env.control, "ssh", "%C"), "-p", str(port),
                    f"{servers[i].user}@127.0.0.1", f"echo {i}"]
        start = time.monotonic()
        bares = [subprocess.Popen(bare(i), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL) for i in range(HOSTS)]
        bare_exact = all(p.communicate(timeout=120)[0] == f"{i}\n".encode() for i, p in enumerate(bares))
        bare_total = time.monotonic() - start
        print(f"5. {HOSTS} hosts, one command on each at once: {total * 1000:.0f} ms in all, one host's "
              f"{one * 1000:.0f} ms, ratio {total / one:.2f}; every result exact: {exact}; bare ssh on each at once "
              f"over the same connections {bare_total * 1000:.0f} ms (exact: {bare_exact}), ratio "
              f"{total / bare_total:.2f}; {os.cpu_count()} cores for all hosts and this side")
        started = time.monotonic()
        listing = check(env, "sessions").stdout.decode().count("connected")
        print(f"   sessions lists {listing} connected remote sessions in {(time.monotonic() - started) * 1000:.0f} ms")
        for i in range(HOSTS):
            env.korctl("kill", f"h{i}", timeout=60)
    finally:
        kill_processes_with_home(remote_home)
        subprocess.run(["rm", "-rf", remote_home])
        for s in servers + [server]:
            s.cleanup()
        env.close()


if __name__ == "__main__":
    main()
