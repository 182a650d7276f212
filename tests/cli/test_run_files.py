"""run's files in the control directory: a framing cache that is not the user's own is not
trusted, and a read-only control directory does not stop runs."""
import os
import shutil
import subprocess

import pytest

from harness import KORCTL

pytestmark = [pytest.mark.e2e]

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


@pytest.mark.parametrize("plant", ["others-writable", "foreign"])
def test_a_framing_cache_that_is_not_ours_is_replaced(env, plant):
    env.open("v", "/bin/dash")  # a shell without korctl's hooks: its traits are detected
    assert env.korctl("run", "v", "true").returncode == 0
    cache = os.path.join(env.control, "v.framing")
    os.unlink(cache)
    with open(cache, "w") as f:
        f.write("0 9 9\n")  # says the shell shows OSC 133 marks, which it does not
    os.chmod(cache, 0o666)
    if plant == "foreign":
        os.chown(cache, 65534, 65534)
    r = env.korctl("run", "v", "echo ok; (exit 4)")
    assert (r.returncode, r.stdout) == (4, b"ok\r\n"), r.stderr
    st = os.lstat(cache)
    assert (st.st_uid, st.st_mode & 0o777) == (os.geteuid(), 0o600)


def in_read_only_control_dir(env, *args):
    """korctl ARGS with the control directory mounted read-only for it alone."""
    control = env.control
    script = (f"mount --bind {control} {control} && mount -o remount,bind,ro {control} && "
              f'exec "$@"')
    return subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", KORCTL, *args], env=env.env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def test_runs_work_on_a_read_only_control_directory(env):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("needs root for a mount namespace")
    env.open("s", "/bin/bash")
    assert env.korctl("run", "s", "true").returncode == 0  # the lock file and the framing cache exist
    r = in_read_only_control_dir(env, "run", "s", "echo ro; (exit 3)")
    if b"Operation not permitted" in r.stderr and b"mount" in r.stderr:
        pytest.skip("no mount namespace here")
    assert (r.returncode, r.stdout, r.stderr) == (3, b"ro\r\n", b"")
    # no lock file can be made: run says so and runs without taking turns
    os.unlink(os.path.join(env.control, "s.runlock"))
    r = in_read_only_control_dir(env, "run", "s", "echo still")
    assert (r.returncode, r.stdout) == (0, b"still\r\n"), r.stderr
    assert r.stderr.startswith(b"korctl run: warning: no lock file for session 's' (")
    assert b"Read-only file system" in r.stderr
