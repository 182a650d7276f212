"""The client library as a program or a Python script gets it: the installed header, shared
library, pkg-config file, CMake package and Python module, each used from the installed tree
alone against real sessions."""
import glob
import os
import re
import signal
import subprocess
import textwrap
import time

import pytest

from conftest import libdir

pytestmark = pytest.mark.e2e

EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       "examples", "korctl_example.cpp")


def python(env, script, timeout=90, **kwargs):
    """Runs a script in the system's Python with the installed module; its CompletedProcess."""
    return subprocess.run(["/usr/bin/python3", "-c", textwrap.dedent(script)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env.env, cwd=env.home, timeout=timeout, **kwargs)


def passed(result):
    assert result.returncode == 0, (result.stdout, result.stderr)
    return result.stdout.decode()


def test_installed_interface_is_the_header_and_korctl_symbols(installed):
    """One header, nothing internal reachable from it; a versioned soname; only korctl::
    exported (the layers' symbols stay hidden)."""
    headers = [os.path.relpath(p, installed) for p in glob.glob(os.path.join(installed, "include", "**"), recursive=True)
               if os.path.isfile(p)]
    assert headers == ["include/korctl/korctl.h"]
    library = os.path.join(libdir(installed), "libkorctl.so.1")
    assert os.path.islink(library) and os.readlink(os.path.join(libdir(installed), "libkorctl.so")) == "libkorctl.so.1"
    assert "Library soname: [libkorctl.so.1]" in passed(subprocess.run(["readelf", "-d", library], stdout=subprocess.PIPE))
    symbols = passed(subprocess.run(["nm", "-D", "-C", "--defined-only", library], stdout=subprocess.PIPE))
    names = [line.split(" ", 2)[2] for line in symbols.splitlines() if line.split(" ")[1] != "A"]
    assert any(n.startswith("korctl::Session::run(") for n in names)
    assert [n for n in names if not n.startswith("korctl::")] == []


def test_example_builds_from_pkg_config_and_cmake_and_drives_a_session(lib_env, tmp_path):
    """The example program, compiled against the installed tree alone (pkg-config's flags, then
    CMake's find_package), opens a session, runs, expects, and sees the errors as values."""
    flags = passed(subprocess.run(["pkg-config", "--cflags", "--libs", "korctl"], stdout=subprocess.PIPE,
                                  env=lib_env.env)).split()
    assert [os.path.normpath(f[2:]) for f in flags if f.startswith("-I")] == [os.path.join(lib_env.prefix, "include")]
    binary = str(tmp_path / "example")
    passed(subprocess.run(["c++", "-std=c++17", "-Wall", "-Werror", EXAMPLE, "-o", binary, *flags],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=lib_env.env))
    project = tmp_path / "project"
    project.mkdir()
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.16)\nproject(use_korctl CXX)\nfind_package(korctl 7.1 REQUIRED)\n"
        f"add_executable(example {EXAMPLE})\ntarget_link_libraries(example PRIVATE korctl::korctl)\n")
    built = tmp_path / "built"
    passed(subprocess.run(["cmake", "-S", str(project), "-B", str(built), "-DCMAKE_PREFIX_PATH=" + lib_env.prefix],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=lib_env.env))
    passed(subprocess.run(["cmake", "--build", str(built)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=lib_env.env))
    for program, name in ((binary, "ex1"), (str(built / "example"), "ex2")):
        lib_env.opened.append(name)
        out = passed(subprocess.run([program, name, "/bin/bash"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env=lib_env.env, cwd=lib_env.home, timeout=90))
        assert out == (f"hello from {name}\r\nexit status 3\ntimed_out, printed so far: started\r\n"
                       "matched at cursor > 0\na key that does not exist: usage\nafter kill: ended\n")


def test_python_session_main_paths(lib_env):
    out = passed(python(lib_env, r"""
        import korctl
        with korctl.Session.open("py", shell="/bin/bash") as s:
            r = s.run("printf 'a\\nb\\n'; (exit 4)")
            assert (r.output, r.raw, r.exit_status, r.ended, r.handle) == ("a\r\nb\r\n", b"a\r\nb\r\n", 4, True, "")
            # The output's cursor reads the same bytes back; cursor is past them.
            c = s.read(r.output_cursor)
            assert c.data.startswith(r.raw) and r.cursor >= r.output_cursor + len(r.raw) and not c.gap
            assert s.read(r.output_cursor, strip=True).text.startswith("a\nb\n")
            assert s.info().last_status == 4 and s.info().shell_has_terminal
            # Opening a session that runs already leaves it running at the end of the block.
            with korctl.Session.open("py") as again:
                pid = again.info().pid
            assert s.info().pid == pid

            # A REPL driven pexpect-style: expect from where the input went in.
            s.sendline("python3 -q")
            s.expect(">>> ", timeout=20)
            s.sendline("6*7")
            m = s.expect(">>> ", after_input=True)
            assert m.text.replace("\r", "").endswith("6*7\n42\n>>> "), m.text
            assert "42" in str(s.screen()) and not s.screen().alternate
            s.send_keys("eof")
            s.expect(r"[$#] $", after_input=True)

            d = s.run("sleep 1; echo done", detach=True)
            assert not d.ended and d.handle
            r = s.result(d.handle, wait=20)
            assert (r.ended, r.output, r.exit_status) == (True, "done\r\n", 0)
            assert s.resize(30, 100) == (30, 100) and s.screen().cols == 100
            assert [e.name for e in korctl.sessions() if e.answered] == ["py"]
            # follow ends when the shell does, after everything it printed.
            head = s.info().head_cursor
            s.sendline("echo bye-$((6*7)); exit")
            assert "bye-42" in "".join(s.lines(head))
        print("ok")
    """))
    assert out == "ok\n"


def test_python_errors_are_exceptions_by_kind(lib_env):
    out = passed(python(lib_env, r"""
        import korctl
        def raised(call):
            try:
                call()
            except korctl.KorctlError as e:
                return e
            raise AssertionError("no exception")

        e = raised(lambda: korctl.Session("absent").run("true"))
        assert type(e) is korctl.Unreachable and e.session == "absent" and "absent" in str(e), e
        with korctl.Session.open("py", shell="/bin/bash") as s:
            e = raised(lambda: s.run("echo partial; sleep 30", timeout=1.5))
            assert isinstance(e, korctl.TimedOut) and isinstance(e, TimeoutError)
            assert e.result.output == "partial\r\n" and not e.result.ended, e.result
            e = raised(lambda: s.send_keys("enter", "no-such-key"))
            assert isinstance(e, korctl.UsageError) and isinstance(e, ValueError) and "no-such-key" in str(e)
            # At the shell's prompt the line editor would show a secret: refused, nothing typed.
            before = s.info().head_cursor
            e = raised(lambda: s.write_secret("hunter2"))
            assert type(e) is korctl.Refused and "echoes" in str(e)
            assert b"hunter2" not in s.read(before, settle=0.5).data
            e = raised(lambda: s.expect("never-shown", timeout=0.5))
            assert type(e) is korctl.TimedOut
            s.kill(10)
            e = raised(lambda: s.info())
            assert type(e) is korctl.Ended, e
        print("ok")
    """))
    assert out == "ok\n"


def test_python_waits_let_other_threads_run(lib_env):
    """A thread blocked in expect does not hold the interpreter: the main thread types what it
    waits for, and it returns at once."""
    out = passed(python(lib_env, r"""
        import threading, time, korctl
        with korctl.Session.open("py", shell="/bin/bash") as s:
            found = {}
            def wait():
                try:
                    found["match"] = korctl.Session("py").expect("MARK-42", timeout=60)
                except korctl.KorctlError as e:
                    found["error"] = e
            waiter = threading.Thread(target=wait)
            started = time.monotonic()
            waiter.start()
            time.sleep(0.3)  # the waiter is in its wait by now
            s.run("echo MARK-$((40+2))")
            waiter.join()
            assert "match" in found, found
            assert time.monotonic() - started < 50
        print("ok")
    """))
    assert out == "ok\n"


def test_ctrl_c_interrupts_a_wait(lib_env):
    """SIGINT to a script in a long expect raises KeyboardInterrupt there at once; with a
    handler of the script's own, the handler runs and the wait raises Cancelled."""
    script = textwrap.dedent(r"""
        import signal, time, korctl
        # (as an interactive Python has it, whatever the test runner's own SIGINT)
        signal.signal(signal.SIGINT, signal.default_int_handler)
        with korctl.Session.open("py", shell="/bin/bash") as s:
            print("waiting", flush=True)
            started = time.monotonic()
            try:
                s.expect("never-shown", timeout=120)
            except KeyboardInterrupt:
                print("interrupted after %.0f" % (time.monotonic() - started), flush=True)
            s.run("true")  # the session still serves calls
            handled = []
            signal.signal(signal.SIGINT, lambda number, frame: handled.append(number))
            print("waiting", flush=True)
            try:
                s.expect("never-shown", timeout=120)
            except korctl.Cancelled:
                print("cancelled, handled", handled, flush=True)
            # Ignored, SIGINT calls nothing off: the wait runs to its own end.
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            print("waiting", flush=True)
            try:
                s.expect("never-shown", timeout=2)
            except korctl.TimedOut:
                print("ignored", flush=True)
            print("ok")
    """)
    child = subprocess.Popen(["/usr/bin/python3", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=lib_env.env, cwd=lib_env.home)
    said = []
    try:
        for _ in range(3):
            line = child.stdout.readline()
            while line and line != b"waiting\n":
                said.append(line.decode().rstrip("\n"))
                line = child.stdout.readline()
            time.sleep(0.5)  # in its wait by now
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err.decode(errors="replace")
    said += out.decode().splitlines()
    assert re.match(r"interrupted after (\d+)$", said[0]), said
    assert int(said[0].split()[-1]) < 60
    assert said[1:] == ["cancelled, handled [%d]" % signal.SIGINT, "ignored", "ok"], said


def test_loading_the_module_leaves_the_programs_signal_handlers(lib_env):
    """Importing korctl installs no handler of its own: the interpreter's stay as they were, and
    Ctrl-C still raises KeyboardInterrupt (it used to abort Python with a crash report)."""
    out = passed(python(lib_env, r"""
        import os, signal, time
        def handled():
            return [line for line in open("/proc/self/status") if line.startswith(("SigCgt", "SigIgn"))]
        signal.signal(signal.SIGINT, signal.default_int_handler)
        before = handled()
        import korctl
        assert handled() == before, (before, handled())
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(5)
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
    """))
    assert out == "KeyboardInterrupt\n"


def test_type_stubs_cover_the_module(lib_env):
    """Every public name of the compiled module and its classes is in the stubs."""
    out = passed(python(lib_env, r"""
        import ast, inspect, os, korctl
        from korctl import _korctl
        stubs = ast.parse(open(os.path.join(os.path.dirname(korctl.__file__), "_korctl.pyi")).read())
        declared = {n.name: {m.name for m in n.body if isinstance(m, ast.FunctionDef)}
                    for n in stubs.body if isinstance(n, ast.ClassDef)}
        functions = {n.name for n in stubs.body if isinstance(n, ast.FunctionDef)}
        missing = []
        for name, value in vars(_korctl).items():
            if name.startswith("_"):
                continue
            if inspect.isclass(value):
                members = {m for m in dir(value) if not m.startswith("_")}
                missing += [f"{name}.{m}" for m in members - declared.get(name, set())]
            elif name not in functions:
                missing.append(name)
        assert not missing, missing
        assert os.path.exists(os.path.join(os.path.dirname(korctl.__file__), "py.typed"))
        print("ok")
    """))
    assert out == "ok\n"
