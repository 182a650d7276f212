"""korctl history on a real shell: the runs the daemon keeps, oldest first, with their exit
statuses, output sizes and cursors, and the handles of those still going."""
import json

import pytest

from harness import validate

pytestmark = pytest.mark.e2e


def test_history_lists_runs_and_the_handles_of_those_going(env):
    env.open("s", "/bin/bash")
    assert env.korctl("history", "s").stdout == b""  # nothing run yet: nothing printed
    assert env.korctl("run", "s", "echo one; false").returncode == 1
    assert env.korctl("run", "s", "printf 'two\\nlines\\n'").returncode == 0
    handle = env.korctl("run", "s", "sleep 60", "--detach").stdout.decode().strip()

    runs = json.loads(env.korctl("history", "s", "--json").stdout)
    validate(runs, "history.schema.json")
    assert [(r["command"], r["state"], r["exitStatus"], r["outputBytes"]) for r in runs] == [
        ("echo one; false", "ended", 1, 5), ("printf 'two\\nlines\\n'", "ended", 0, 12), ("sleep 60", "running", None, None)]
    # An ended run's cursors frame its output exactly.
    second = runs[1]
    read = env.korctl("read", "s", "--cursor", str(second["outputCursor"])).stdout
    assert read[:second["endCursor"] - second["outputCursor"]] == b"two\r\nlines\r\n"
    assert runs[2]["handle"] == handle

    table = env.korctl("history", "s").stdout.decode().splitlines()
    assert table[0].split() == ["STARTED", "TOOK", "STATUS", "OUTPUT", "COMMAND"]
    assert [line.split()[2] for line in table[1:]] == ["1", "0", "running"]
    going = env.korctl("history", "s", "--running").stdout.decode().splitlines()
    assert len(going) == 3 and going[1].endswith("sleep 60") and going[2] == "handle " + handle
    assert [r["command"] for r in json.loads(env.korctl("history", "s", "--json", "--last", "1").stdout)] == ["sleep 60"]

    r = env.korctl("history", "nosuch")
    assert r.returncode == 1 and b"cannot reach session 'nosuch'" in r.stderr
    env.korctl("key", "s", "interrupt")
