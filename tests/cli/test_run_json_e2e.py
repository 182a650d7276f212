"""run --json and result --json on a real shell: one object that tells a script what happened,
korctl's failure apart from the command's, checked against the shipped schema."""
import base64
import json

import pytest

from harness import validate

pytestmark = pytest.mark.e2e


def run_json(env, *args, timeout=60):
    r = env.korctl(*args, "--json", timeout=timeout)
    result = json.loads(r.stdout)
    validate(result, "run.schema.json")
    return r.returncode, result


@pytest.fixture
def dash(env):
    env.open("s", "/bin/dash")
    assert env.korctl("run", "s", "true", "--timeout", "30").returncode == 0
    return env


# Runs that exit alike without --json (2, 2, 124, 124) and that the object tells apart.
@pytest.mark.parametrize("args, status, end, exit_status, message", [
    (["run", "s", "ls /nonexistent"], 2, "ran", 2, None),
    (["run", "nosuch", "ls"], 2, "failed", 2, "cannot reach session 'nosuch'"),
    (["run", "s", "timeout 0.1 sleep 5"], 124, "ran", 124, None),
    (["run", "s", "sleep 5", "--timeout", "0.5"], 124, "timedOut", 124, "run timed out after 0.5s"),
], ids=["command-failed", "no-session", "command-timed-out", "run-timed-out"])
def test_the_object_tells_korctls_failure_from_the_commands(dash, args, status, end, exit_status, message):
    code, result = run_json(dash, *args)
    assert (code, result["end"], result["exitStatus"], result["ended"]) == (status, end, exit_status, False), result
    if message:
        assert any(message in line for line in result["messages"]), result
    else:
        assert result["messages"] == []
    if end == "timedOut":
        assert result["timedOut"] is True
        assert dash.korctl("wait", "s", "--idle", "0.3", "--timeout", "30").returncode == 0


def test_output_exact_cut_with_cursors_detached_collected_and_a_shell_that_ended(dash):
    code, result = run_json(dash, "run", "s", r"printf 'x\377y\n'; exit 3")
    assert (code, result["end"], result["exitStatus"], result["ended"]) == (3, "ran", 3, True), result
    assert base64.b64decode(result["outputBase64"]) == b"x\xffy\r\n"  # exactly, as the terminal gave it
    assert "ended during the run" in result["endedReason"] + " ".join(result["messages"])

    dash.open("t", "/bin/dash")
    code, result = run_json(dash, "run", "t", "seq 10000 12000", "--max-bytes", "100")
    assert code == 0 and result["omittedBytes"] > 10000, result
    rest = dash.korctl("read", "t", "--cursor", str(result["omittedCursor"])).stdout
    head = result["output"].split("\n[")[0].split()
    assert rest.startswith(str(int(head[-1]) + 1).encode()), (head[-1], rest[:20])

    code, result = run_json(dash, "run", "t", "sleep 1; echo done; exit 4", "--detach")
    assert (code, result["running"], result["end"]) == (0, True, "running"), result
    code, collected = run_json(dash, "result", "t", result["handle"], "--timeout", "30")
    assert (code, collected["end"], collected["exitStatus"], collected["output"]) == (4, "ran", 4, "done\r\n")


def test_a_run_going_on_says_whether_its_program_waits_for_input(env):
    env.open("s", "/bin/bash")
    code, result = run_json(env, "run", "s", "sleep 2; less /etc/passwd", "--detach")
    handle = result["handle"]
    code, result = run_json(env, "result", "s", handle, "--timeout", "0.5")
    assert (code, result["running"], result["waitingForInput"]) == (124, True, False), result
    code, result = run_json(env, "result", "s", handle, "--timeout", "4")
    assert (code, result["foreground"], result["waitingForInput"]) == (124, "less", True), result
    assert env.korctl("key", "s", "q").returncode == 0
    code, result = run_json(env, "result", "s", handle, "--timeout", "20")
    assert (code, result["end"], result["exitStatus"]) == (0, "ran", 0), result
