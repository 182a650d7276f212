import glob
import os
import subprocess

import pytest

from harness import BUILD, ROOT, Env


@pytest.fixture
def env():
    """The tests' one private HOME, cleaned up (processes ended, files removed) afterwards."""
    e = Env.create()
    try:
        yield e
    finally:
        e.close()
    reports = e.sanitizer_reports()
    if reports:
        pytest.fail("sanitizer reports:\n" + reports[:20000])


@pytest.fixture(scope="session")
def installed(tmp_path_factory):
    """The build installed by the README's install command under a private prefix."""
    prefix = str(tmp_path_factory.mktemp("prefix"))
    subprocess.run([os.path.join(ROOT, "scripts", "install.sh"), prefix], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, KORCTL_BUILD=BUILD))
    return prefix


def libdir(prefix):
    (found,) = glob.glob(os.path.join(prefix, "lib", "*", "libkorctl.so.1"))
    return os.path.dirname(found)


@pytest.fixture
def lib_env(installed):
    """A private HOME whose environment finds the installed programs, library and module only."""
    e = Env.create()
    (site,) = glob.glob(os.path.join(installed, "lib", "python3*", "dist-packages"))
    e.env.update(PATH=os.path.join(installed, "bin") + ":/usr/bin:/bin", PYTHONPATH=site,
                 PKG_CONFIG_PATH=os.path.join(libdir(installed), "pkgconfig"), LD_LIBRARY_PATH=libdir(installed))
    e.prefix = installed
    try:
        yield e
    finally:
        e.close()
