"""The session unit and the survival recipe under a real systemd. A container boots this
machine's own system (systemd-nspawn on an overlay of /, its changes on a tmpfs that goes with
the container's mount namespace); korctl is installed in it as scripts/install.sh installs it,
and a user with lingering, whose own service manager runs the unit, opens sessions there the
way the manual and the unit's comment tell."""
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

import pytest

from harness import BUILD, ROOT

pytestmark = pytest.mark.e2e

USER = "korunit"
UNIT_DOCS = "/usr/local/share/doc/korctl/examples"

# Mounts a tmpfs for the overlay's upper layer, installs the build into the overlaid root as
# scripts/install.sh installs it (prefix /usr/local; the container's own /tmp would hide a build
# tree there) and boots it. Runs in a private mount namespace (unshare -m), so every mount here
# goes when the container ends. Says "booting" once the root is ready; before that, exits 77
# when this machine cannot make it (no mount namespace, no overlay of /), 78 when the install
# fails.
BOOT = r"""
mount -t tmpfs -o mode=0755 tmpfs "$1" || exit 77
mkdir "$1/upper" "$1/work" "$1/root"
mount -t overlay overlay -o lowerdir=/,upperdir="$1/upper",workdir="$1/work" "$1/root" || exit 77
DESTDIR="$1/root" cmake --install "$3" --prefix /usr/local --strip >/dev/null || exit 78
echo booting
exec systemd-nspawn --quiet --boot --directory="$1/root" --machine="$2" --register=no --keep-unit \
  --link-journal=no --private-network --console=read-only
"""


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class Machine:
    """A booted container: run() runs a shell command in it, as root or as USER (in the user's
    home, with the user's service manager reachable, as after a login)."""

    def __init__(self, leader):
        self.leader = leader
        self.uid = None

    def run(self, script, user=None, cwd=None, timeout=60):
        argv = ["nsenter", "-t", str(self.leader), "-a"]
        if user:
            argv += ["runuser", "-u", user, "--", "env", "-i", f"HOME=/home/{user}", f"USER={user}",
                     f"LOGNAME={user}", f"XDG_RUNTIME_DIR=/run/user/{self.uid}", "LC_ALL=C.UTF-8",
                     "PATH=/usr/local/bin:/usr/bin:/bin"]
        script = f"cd {shlex.quote(cwd or (f'/home/{user}' if user else '/'))} && {script}"
        return subprocess.run(argv + ["sh", "-c", script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, text=True)

    def check(self, script, **kwargs):
        r = self.run(script, **kwargs)
        assert r.returncode == 0, f"{script}: exit {r.returncode}\n{r.stdout}"
        return r.stdout

    def until(self, script, what, timeout=60, **kwargs):
        """Runs script until it succeeds; its output then."""
        deadline = time.monotonic() + timeout
        while True:
            r = self.run(script, **kwargs)
            if r.returncode == 0:
                return r.stdout
            assert time.monotonic() < deadline, f"{what}: {script} still says\n{r.stdout}"
            time.sleep(0.2)


def leader(nspawn, log):
    """The container's PID 1 once it runs, or a skip when this machine cannot make the
    container's root (a machine that can, and then fails to boot it, is a fault to see)."""
    deadline = time.monotonic() + 60
    while True:
        if nspawn.poll() is not None:
            with open(log) as f:
                said = f.read().strip()
            if not said.startswith("booting") and nspawn.returncode != 78:
                pytest.skip(f"this machine cannot make a container's root: {said[-500:]}")
            pytest.fail(f"the container did not boot (exit {nspawn.returncode}): {said[-2000:]}")
        if comm(nspawn.pid) == "systemd-nspawn":
            found = [pid for pid in children(nspawn.pid) if comm(pid) == "systemd"]
            if found:
                return found[0]
        assert time.monotonic() < deadline, "the container's systemd did not start within 60 s"
        time.sleep(0.05)


def end(nspawn, name):
    """Powers the container off (systemd-nspawn turns SIGTERM into an orderly shutdown), and
    kills it if that takes too long."""
    if nspawn.poll() is None:
        nspawn.terminate()
        try:
            nspawn.wait(timeout=60)
        except subprocess.TimeoutExpired:
            nspawn.kill()
            nspawn.wait()
    # systemd-nspawn leaves its (empty) propagation directory when /run is not a tmpfs.
    try:
        os.rmdir(f"/run/systemd/nspawn/propagate/{name}")
    except OSError:
        pass


@pytest.fixture(scope="module")
def machine():
    if os.geteuid() != 0:
        pytest.skip("booting a container needs root")
    if not shutil.which("systemd-nspawn") or not os.path.exists("/usr/lib/systemd/systemd"):
        pytest.skip("systemd and systemd-nspawn are not installed (scripts/setup.sh installs them)")
    workdir = tempfile.mkdtemp(prefix="ksd", dir="/tmp")
    log = open(workdir + ".log", "w")
    name = f"korctl-test-{os.getpid()}"
    nspawn = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "bash", "-c", BOOT, "boot",
                               workdir, name, BUILD], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        m = Machine(leader(nspawn, log.name))
        m.until("state=$(systemctl is-system-running --wait); echo $state; "
                "test $state = running || test $state = degraded", "the container's boot", timeout=90)
        m.check(f"useradd --create-home --shell /bin/bash {USER}")
        m.uid = int(m.check(f"id -u {USER}"))
        yield m
    finally:
        end(nspawn, name)
        log.close()
        os.unlink(log.name)
        os.rmdir(workdir)


def manual_recipe():
    """The lines of the manual's NOTES block that keep a session across logout."""
    with open(os.path.join(ROOT, "man", "korctl.1.scd")) as f:
        notes = f.read().split("\n# NOTES\n", 1)[1]
    return re.search(r"^```\n(.*?)^```", notes, re.M | re.S).group(1).splitlines()


def unit_recipe(unit_text):
    """The commands of the unit's opening comment that install it and start a session."""
    block = re.search(r"^#\n((?:#   .*\n)+)", unit_text, re.M).group(1)
    return [re.split(r"\s{2,}#", line[4:], 1)[0].strip() for line in block.splitlines()]


@pytest.fixture(scope="module")
def lingering(machine):
    """USER with lingering on (the manual's line, as USER itself: polkit lets a user linger) and
    their service manager up."""
    enable, _ = manual_recipe()
    assert enable.startswith("loginctl enable-linger")
    machine.check(enable, user=USER)
    machine.until("systemctl --user is-system-running --wait", "USER's service manager", user=USER)
    return machine


def service(m, unit, *properties):
    out = m.check(f"systemctl --user show {unit} -p " + ",".join(properties), user=USER)
    return dict(line.split("=", 1) for line in out.splitlines())


@pytest.fixture(scope="module")
def unit(lingering):
    """The unit installed for USER as its opening comment says; the comment's start line."""
    text = lingering.check(f"cat {UNIT_DOCS}/korctl-session@.service")
    *install, start, run = unit_recipe(text)
    assert start == "systemctl --user start korctl-session@build" and run.startswith("korctl run build"), start
    for line in install:
        lingering.check(line, user=USER, cwd=UNIT_DOCS)
    return start


def test_unit_runs_a_session_and_stopping_it_ends_the_session(lingering, unit):
    """The unit's service is the session's daemon: korctl run works in it, an ended shell is
    reopened by a restart, and stopping the service ends the session."""
    m = lingering
    m.check(unit, user=USER)
    shown = service(m, "korctl-session@build", "ActiveState", "MainPID")
    assert shown["ActiveState"] == "active"
    assert m.check(f"ps -o comm= -p {shown['MainPID']}").strip() == "kor"
    assert m.check("korctl run build 'echo $KORCTL_SESSION in $PWD'", user=USER) == f"build in /home/{USER}\n"

    # A shell that exits leaves the ended record in its daemon; a restart gives a live shell.
    assert m.run("korctl run build 'exit 3'", user=USER).returncode == 3
    m.check("systemctl --user restart korctl-session@build", user=USER)
    assert m.check("korctl run build 'echo again'", user=USER) == "again\n"

    m.check("systemctl --user stop korctl-session@build", user=USER)
    assert service(m, "korctl-session@build", "ActiveState", "Result") == {"ActiveState": "inactive",
                                                                          "Result": "success"}
    assert m.run("korctl alive build", user=USER).returncode == 1
    assert m.run(f"pgrep -u {USER} -x kor", user=USER).returncode == 1, "a daemon outlived its service"


def test_recipe_keeps_the_session_after_open_returns(lingering):
    """The manual's systemd-run line leaves a session that outlives open; without its
    Type=forking the service ends when open returns and takes the session with it."""
    m = lingering
    _, recipe = manual_recipe()
    assert "-p Type=forking" in recipe and recipe.endswith("korctl open dev localhost"), recipe
    m.check(recipe, user=USER)
    assert m.check("korctl run dev 'echo alive'", user=USER) == "alive\n"
    assert service(m, "korctl-dev", "ActiveState")["ActiveState"] == "active"
    m.check("systemctl --user stop korctl-dev", user=USER)
    assert m.run("korctl alive dev", user=USER).returncode == 1

    bare = recipe.replace("-p Type=forking ", "").replace("dev", "bare")
    m.check(bare, user=USER)
    m.until("! systemctl --user -q is-active korctl-bare", "the bare recipe's service ending", user=USER)
    r = m.run("korctl run bare 'echo alive'", user=USER)
    assert r.returncode == 2 and "daemon terminated by signal 15" in r.stdout, r.stdout


def test_unit_session_outlives_the_login_that_started_it(lingering, unit):
    """Where logind ends a user's processes at logout, a session opened in the login ends with
    it, and the one the unit runs goes on."""
    m = lingering
    m.check("mkdir -p /etc/systemd/logind.conf.d && printf '[Login]\\nKillUserProcesses=yes\\n' "
            "> /etc/systemd/logind.conf.d/kill.conf && systemctl restart systemd-logind")
    login = m.check(f"runuser -l {USER} -c " + shlex.quote(
        f"echo login $XDG_SESSION_ID; {unit.replace('build', 'kept')}; korctl open plain localhost"))
    assert re.fullmatch(r"login \w+\n", login), login
    m.until("korctl alive plain; test $? = 1", "the login's session ending at logout", user=USER)
    r = m.run("korctl run plain true", user=USER)
    assert r.returncode == 2 and "daemon terminated by signal 15" in r.stdout, r.stdout
    assert m.check("korctl run kept 'echo alive'", user=USER) == "alive\n"
    m.check("systemctl --user stop korctl-session@kept", user=USER)
