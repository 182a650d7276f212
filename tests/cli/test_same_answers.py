"""The same answers everywhere: one table of calls, each made through the command line, MCP
(`korctl mcp`), the C++ library (a program built against the installed tree) and the Python
module, on one session, with the same output, exit status, end, cursors and error messages."""
import base64
import json
import os
import re
import subprocess
import textwrap

import pytest

from mcp_stdio import McpServer

pytestmark = pytest.mark.e2e

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "library_answers.cpp")

# (what, call, arguments, what every front end must answer). READ stands for a cursor taken
# before the first call, so reads and expects from it see the same bytes through every front
# end (they run first, before any call adds output).
READ = "READ"
CASES = [
    ("read from a cursor", "read", {"cursor": READ}, {"error": None}),
    ("expect from a cursor", "expect", {"pattern": "y", "cursor": READ, "timeout": 10}, {"error": None}),
    ("expect that times out", "expect", {"pattern": "never-shown", "cursor": READ, "timeout": 0.5},
     {"error": "timed_out"}),
    ("output and status", "run", {"command": "printf 'x\\ny\\n'; (exit 3)"},
     {"output": b"x\r\ny\r\n", "status": 3, "ended": True, "error": None}),
    ("bytes that are not UTF-8", "run", {"command": "printf 'a\\377b'"},
     {"output": b"a\xffb", "status": 0, "ended": True, "error": None}),
    ("a blank command", "run", {"command": "  "}, {"output": b"", "status": 0, "ended": True, "error": None}),
    ("a run that times out", "run", {"command": "echo part; sleep 30", "timeout": 1.5},
     {"output": b"part\r\n", "ended": False, "error": "timed_out"}),
    ("no such session", "run", {"session": "absent", "command": "true"}, {"ended": False, "error": "unreachable"}),
]

PREFIX = re.compile(r"^korctl(?: [a-z]+)?: ", re.M)


def message(text):
    """Error lines as the library gives them: without the program's prefix."""
    return PREFIX.sub("", text.strip())


def through_cli(env, session, call, a):
    def korctl(*args):
        return env.korctl(*args, timeout=60)
    if call == "run":
        r = korctl("run", session, a["command"], "--timeout", str(a.get("timeout", 60)))
        error = r.stderr != b""
        answer = {"output": r.stdout, "ended": not error, "message": message(r.stderr.decode())}
        if not error:
            answer["status"] = r.returncode
        return answer
    if call == "read":
        r = korctl("read", session, "--cursor", str(a["cursor"]))
        return {"data": r.stdout, "cursor": int(re.search(rb"next-cursor: (\d+)", r.stderr).group(1)),
                "message": ""}
    r = korctl("expect", session, a["pattern"], "--cursor", str(a["cursor"]), "--timeout", str(a["timeout"]))
    if r.returncode != 0:
        return {"message": message(r.stderr.decode())}
    return {"text": r.stdout.rstrip(b"\n"), "cursor": int(re.search(rb"next-cursor: (\d+)", r.stderr).group(1)),
            "message": ""}


def through_mcp(server, session, call, a):
    def data(result, key):
        value = result.get(key + "Base64")
        return base64.b64decode(value) if value is not None else result.get(key, "").encode()
    if call == "run":
        # The tool's argument timeout is not the call's own time limit.
        result = server.request(
            "tools/call", {"name": "session_run", "arguments": {"name": session, "command": a["command"],
                                                                "timeout": a.get("timeout", 60), "raw": True}},
            90)["result"]
    elif call == "read":
        result = server.call("session_read", name=session, cursor=a["cursor"], raw=True)
    else:
        result = server.request("tools/call", {"name": "session_expect", "arguments": {
            "name": session, "pattern": a["pattern"], "cursor": a["cursor"], "timeout": a["timeout"]}}, 60)["result"]
    structured = result.get("structuredContent", {})
    error = bool(result.get("isError"))
    # The first block says what went wrong (a later one repeats the structured result).
    text = result["content"][0]["text"]
    answer = {"message": message(text) if error else ""}
    if call == "run":
        answer["output"] = data(structured, "output")
        answer["ended"] = not error and not structured.get("running", False)
        if not error:
            answer["status"] = structured["exitStatus"]
    elif call == "read":
        answer.update(data=data(structured, "data"), cursor=structured["nextCursor"])
    elif not error:
        answer.update(text=data(structured, "text").rstrip(b"\n"), cursor=structured["nextCursor"])
    return answer


def library_answer(printed, call):
    """The C++ program's and the Python script's JSON, as the other answers are."""
    got = json.loads(printed)
    answer = {"message": got["message"], "kind": got["error"]}
    if call == "run":
        answer.update(output=bytes.fromhex(got["output"]), ended=got["ended"])
        if got["error"] is None:
            answer["status"] = got["status"]
    elif call == "read":
        answer.update(data=bytes.fromhex(got["data"]), cursor=got["cursor"])
    elif got["error"] is None:
        answer.update(text=bytes.fromhex(got["text"]).rstrip(b"\n"), cursor=got["cursor"])
    return answer


def arguments(call, a):
    if call == "run":
        return [a["command"], str(a.get("timeout", 60))]
    if call == "read":
        return [str(a["cursor"])]
    return [a["pattern"], str(a["cursor"]), str(a["timeout"])]


def through_cpp(env, program, session, call, a):
    r = subprocess.run([program, session, call, *arguments(call, a)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env.env, timeout=90)
    assert r.returncode == 0, r.stderr
    return library_answer(r.stdout, call)


PYTHON_DRIVER = textwrap.dedent("""
    import json, sys, korctl
    name, call, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    s = korctl.Session(name)
    out = {"error": None, "message": ""}
    try:
        if call == "run":
            try:
                r = s.run(args[0], timeout=float(args[1]))
            except korctl.KorctlError as e:
                out.update(error=e.kind, message=e.message)
                r = e.result
            out.update(output=(r.raw if r else b"").hex(), status=r.exit_status if r else -1,
                       ended=bool(r and r.ended))
        elif call == "read":
            c = s.read(int(args[0]))
            out.update(data=c.data.hex(), cursor=c.next_cursor)
        else:
            m = s.expect(args[0], cursor=int(args[1]), timeout=float(args[2]))
            out.update(text=m.text.encode().hex(), cursor=m.cursor)
    except korctl.KorctlError as e:
        out.update(error=e.kind, message=e.message)
    print(json.dumps(out))
""")


def through_python(env, session, call, a):
    r = subprocess.run(["/usr/bin/python3", "-c", PYTHON_DRIVER, session, call, *arguments(call, a)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env.env, timeout=90)
    assert r.returncode == 0, r.stderr
    return library_answer(r.stdout, call)


def test_every_front_end_answers_alike(lib_env, tmp_path):
    program = str(tmp_path / "answers")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "korctl"], stdout=subprocess.PIPE,
                           env=lib_env.env, check=True).stdout.decode().split()
    subprocess.run(["c++", "-std=c++17", DRIVER, "-o", program, *flags], check=True, env=lib_env.env)
    session = lib_env.open("same", "/bin/bash")
    cursor = lib_env.head(session)
    lib_env.korctl("run", session, "printf 'x\\ny\\n'")
    server = McpServer(lib_env)
    try:
        differences = []
        for what, call, a, want in CASES:
            a = {k: (cursor if v == READ else v) for k, v in a.items()}
            name = a.get("session", session)
            answers = {"cli": through_cli(lib_env, name, call, a), "mcp": through_mcp(server, name, call, a),
                       "c++": through_cpp(lib_env, program, name, call, a),
                       "python": through_python(lib_env, name, call, a)}
            # Every front end agrees with the C++ library on everything it reports (the error's
            # kind is the libraries' own), and the answer is the one wanted.
            reference = answers["c++"]
            assert reference["kind"] == want["error"], (what, reference)
            assert answers["python"]["kind"] == reference["kind"], (what, answers["python"])
            assert (reference["message"] != "") == (want["error"] is not None), (what, reference)
            for key, value in want.items():
                if key != "error":
                    assert reference[key] == value, (what, key, reference)
            for front, answer in answers.items():
                for key, value in answer.items():
                    if key != "kind" and value != reference.get(key):
                        differences.append((what, front, key, value, reference.get(key)))
        assert differences == [], "\n".join(map(repr, differences))
    finally:
        server.kill()
