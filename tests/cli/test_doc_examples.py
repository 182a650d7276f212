"""Every command example of the README and of korctl(1)'s EXAMPLES runs, block by block, against
real local sessions in a private HOME. A line that needs what a test cannot have (another host, a
person at a terminal, a server left running) runs in the equivalent form the table below gives,
or is skipped there with its reason; a new example nobody placed runs as written, and one the
table names but the documents no longer hold fails the table's check."""
import os
import re
import subprocess

import pytest

from harness import BUILD, ROOT

pytestmark = pytest.mark.e2e

# Interactive front ends get a terminal from script(1) and Ctrl-] after a second.
PRELUDE = r"""
set -e -o pipefail
interactive() { (sleep 1; printf '\035'; sleep 5) | script -qec "$1" /dev/null >/dev/null; }
on_terminal() { script -qec "$1" /dev/null </dev/null >/dev/null; }
# A prompt that hides its input, as sudo's does (root is asked nothing): echo is off before it shows.
hidden_prompt() { korctl writeln dev "python3 -c 'import getpass; print(len(getpass.getpass(\"[sudo] pass\" + \"word: \")))'"; }
"""


def skip(reason):
    return ("skip", reason)


ADAPTED = {
    # README
    "scripts/demo.sh": skip("sets up and builds the tree: the test command itself does that"),
    "scripts/test.sh": skip("the command this test runs under"),
    "scripts/install.sh": skip("the installed-tree tests run the install (test_install.py)"),
    "korctl attach dev": "interactive 'korctl attach dev'",
    "korctl expect dev 'Password:'": "korctl expect dev 'notes' --after-input --timeout 10",  # vim's file
    "korctl open dev --on me@build01": skip("another host: test_remote_e2e.py runs every command over sshd"),
    "korctl run dev 'make test'#remote": skip("a remote session: test_remote_e2e.py"),
    "korctl result dev HANDLE": skip("a run whose link dropped: test_remote_e2e.py collects one"),
    "korctl open box --on box --via 'docker exec -i box sh -c'": skip("a container host: test_remote_e2e.py"),
    "korctl open prod admin@prod --audit ~/audit/": "korctl open prod localhost --audit ~/audit/",
    "korctl web": skip("a server that runs until stopped: test_web.py starts it and fetches its address"),
    # korctl(1)
    "korctl read dev --follow --strip": "timeout -s INT 3 korctl read dev --follow --strip || test $? = 124",
    "korctl wait dev --idle 30 --timeout 3600": "korctl wait dev --idle 1 --timeout 60",
    "korctl observe dev --tail": "interactive 'korctl observe dev --tail'",
    "korctl observe dev --redraw": "interactive 'korctl observe dev --redraw'",
    "korctl writeln dev 'sudo -v'": "hidden_prompt",
    "korctl writeln dev --secret": "echo hunter2 | korctl writeln dev --secret && korctl expect dev 7 --after-input --timeout 10",
    'printf \'%s\\n\' "$PW" | korctl writeln dev --secret':
        "hidden_prompt; korctl expect dev password --after-input\n" + 'printf \'%s\\n\' "$PW" | korctl writeln dev --secret',
    "korctl open db admin@db.example": skip("a password login: test_ssh_e2e.py answers one in secret"),
    "korctl writeln db --secret": skip("the password of that login"),
    "korctl run db 'uptime'": skip("a session on that host"),
    "asciinema play dev.cast": "on_terminal 'asciinema play --idle-time-limit 0.1 dev.cast'",
    "korctl record dev --follow --input > live.cast":
        "timeout 2 korctl record dev --follow --input > live.cast || test $? = 124",
    "korctl record dev --follow --input > live.cast &": "timeout 2 korctl record dev --follow --input > live.cast || test $? = 124",
    "korctl open prod admin@prod.example --audit ~/audit/": "korctl open prod localhost --audit ~/audit/",
}


def command_of(line):
    """The line without its trailing comment (a '#' after two spaces, as the documents write them)."""
    return re.split(r"\s{2,}#", line, 1)[0].strip()


def blocks():
    """[(where, language, [lines])]: README.md's code blocks and korctl(1)'s EXAMPLES."""
    found = []
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    for match in re.finditer(r"^```(\w*)\n(.*?)^```", readme, re.M | re.S):
        line = readme.count("\n", 0, match.start()) + 1
        found.append((f"README.md:{line}", match.group(1), match.group(2).splitlines()))
    for page in ("korctl.1.scd", "kor.1.scd"):
        with open(os.path.join(ROOT, "man", page)) as f:
            text = f.read()
        if "\n# EXAMPLES\n" not in text:
            continue
        start = text.index("\n# EXAMPLES\n")
        examples = text[start:].split("\n# SEE ALSO", 1)[0]
        for match in re.finditer(r"^```\n(.*?)^```", examples, re.M | re.S):
            line = text.count("\n", 0, start + match.start()) + 2
            found.append((f"{page}:{line}", "sh", match.group(1).splitlines()))
    return found


NOT_COMMANDS = {"json": "configuration for an agent host: tests/mcp start the server as it says"}


def script_of(lines, used=None):
    """The block as a shell script, each line as written or in its adapted form; the table's
    keys it met go into used."""
    out = []
    for line in lines:
        command = command_of(line)
        key = command
        if key == "korctl run dev 'make test'" and "--on" in "\n".join(lines):
            key += "#remote"
        adapted = ADAPTED.get(key, command)
        if key in ADAPTED and used is not None:
            used.add(key)
        if isinstance(adapted, tuple):
            continue
        out.append(adapted)
    return "\n".join(out)


def project(home):
    """A project for the examples to work on: a Makefile with test and all, a long job, a git
    checkout in src; in HOME, where the sessions' login shells start."""
    os.makedirs(os.path.join(home, "src"))
    with open(os.path.join(home, "Makefile"), "w") as f:
        f.write("all:\n\t@echo built\ntest:\n\t@echo 3 passed\n")
    with open(os.path.join(home, "build-everything.sh"), "w") as f:
        f.write("#!/bin/sh\nfor i in 1 2 3; do echo step $i; done\n")
    os.chmod(os.path.join(home, "build-everything.sh"), 0o755)
    subprocess.run(["git", "init", "-q", os.path.join(home, "src")], check=True)


def open_sessions(env):
    """Sessions dev (bash) and py (python3 at its prompt), for the examples that use them."""
    for name in ("dev", "py"):
        r = env.korctl("open", name, "localhost", "--shell", "/bin/bash", timeout=30)
        assert r.returncode == 0, r.stderr.decode()
        env.opened.append(name)
    env.opened.append("prod")
    assert env.korctl("run", "py", "exec python3 -q", "--detach").returncode == 0
    # From the oldest byte: the prompt may come before expect starts, and nothing else shows ">>> ".
    assert env.korctl("expect", "py", ">>> ", "--exact", "--from-start", "--timeout", "20").returncode == 0


@pytest.mark.parametrize("where,language,lines", blocks(), ids=[b[0] for b in blocks()])
def test_example_block_runs(request, where, language, lines):
    if language in NOT_COMMANDS:
        pytest.skip(NOT_COMMANDS[language])
    if language == "python":  # the installed module, as its users have it
        env = request.getfixturevalue("lib_env")
        script = "\n".join(lines)
        command = ["/usr/bin/python3", "-c", script]
    else:
        assert language == "sh", f"{where}: a ```{language} block nobody placed"
        env = request.getfixturevalue("env")
        script = script_of(lines)
        if not script.strip():
            pytest.skip("every line has its reason in ADAPTED")
        env.env.update(PATH=os.path.abspath(BUILD) + ":" + env.env["PATH"], PW="hunter2")
        command = ["bash", "-c", PRELUDE + script]
    project(env.home)
    if language == "sh":
        open_sessions(env)
    env.opened.append("dev")
    r = subprocess.run(command, cwd=env.home, env=env.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    assert r.returncode == 0, f"{where} failed ({r.returncode}):\n{script}\n--- stderr:\n{r.stderr.decode()[-3000:]}"


def test_every_adapted_example_is_still_in_the_documents():
    used = set()
    for where, language, lines in blocks():
        if language == "sh":
            script_of(lines, used)
    assert set(ADAPTED) - used == set()
