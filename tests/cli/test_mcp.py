"""`korctl mcp` against the scripted daemon: the protocol's errors, tool errors as results,
lossless output, cancellation, end of input, secrets."""
import base64
import json
import signal
import time

import pytest

from fakedaemon import Reply, read_reply
from harness import wait_for
from mcp_stdio import McpServer


def status(head):
    return Reply(b"connected=1\nheadCursor=%d\n" % head)


@pytest.fixture
def mcp(env):
    servers = []

    def start(*args, **kwargs):
        server = McpServer(env, *args, **kwargs)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.kill()


def error_code(reply):
    assert "error" in reply and "result" not in reply, reply
    return reply["error"]["code"]


def text_of(result):
    return "\n".join(block["text"] for block in result["content"])


BAD_LINES = [
    (b"{not json\n", -32700, None),
    (b'{"jsonrpc":"2.0","id":2,"method":"ping","x":"\xff"}\n', -32700, None),  # not UTF-8
    (b'[{"jsonrpc":"2.0","id":3,"method":"ping"}]\n', -32600, None),         # batches are gone
    (b'{"jsonrpc":"2.0","id":null,"method":"ping"}\n', -32600, None),
    (b'{"id":4,"method":"ping"}\n', -32600, 4),
    (b'{"jsonrpc":"2.0","id":5,"method":"resources/list"}\n', -32601, 5),
    (b'{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"no_such_tool"}}\n', -32602, 6),
    (b'{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{}}}\n', -32602, 7),
    (b'{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"session_read","arguments":"s"}}\n', -32602, 8),
    (b'{"jsonrpc":"2.0","id":"' + b"x" * 300 + b'","method":"ping"}\n', -32600, None),  # an id too long to keep
]


def test_malformed_requests_get_json_rpc_errors_and_the_server_goes_on(mcp):
    server = mcp()
    for line, code, id in BAD_LINES:
        server.send_line(line)
        reply = server.receive(10)
        assert reply is not None, line
        assert (error_code(reply), reply["id"]) == (code, id), line
    server.send_line(b"\n   \n")  # empty lines are passed over
    server.notify("notifications/no_such_thing")  # unknown notifications get no answer
    assert server.request("ping")["result"] == {}
    assert server.close()[0] == 0


def test_requests_before_initialize_and_a_second_initialize(mcp):
    server = mcp(initialize=False)
    assert server.request("ping")["result"] == {}
    # Nesting far past any real message is refused; the server goes on (it once crashed).
    server.send_line(b'{"jsonrpc":"2.0","id":"deep","method":"ping","params":' + b"[" * 100000 + b"]" * 100000 + b"}\n")
    assert error_code(server.receive_for("deep")) == -32600
    assert server.request("ping", id="deep")["result"] == {}  # an answered id may come again
    assert error_code(server.request("tools/list")) == -32600
    params = {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "t", "version": "0"}}
    assert server.request("initialize", params)["result"]["protocolVersion"] == "2025-11-25"
    assert error_code(server.request("initialize", params)) == -32600
    names = [tool["name"] for tool in server.request("tools/list")["result"]["tools"]]
    assert {"session_open", "session_read", "session_kill"} <= set(names)


@pytest.mark.parametrize("version", ["2025-11-25", "2025-06-18"])
def test_arguments_that_do_not_fit_the_schema(mcp, version):
    """The current revision makes them tool errors the model can read; the one before, -32602."""
    server = mcp(version=version)
    cases = [({}, "missing argument 'name'"),
             ({"name": "s", "cursor": "0"}, "argument 'cursor' must be an integer"),
             ({"name": "s", "cursour": 0}, "unknown argument 'cursour'")]
    for arguments, problem in cases:
        reply = server.request("tools/call", {"name": "session_read", "arguments": arguments})
        if version == "2025-11-25":
            assert reply["result"]["isError"] is True
            assert problem in text_of(reply["result"])
        else:
            assert error_code(reply) == -32602 and problem in reply["error"]["message"]


def test_a_failing_tool_is_an_error_result_with_the_one_message(env, mcp):
    server = mcp()
    result = server.call("session_read", name="nosuch")
    assert result["isError"] is True and "structuredContent" not in result
    assert text_of(result).startswith("korctl: cannot reach session 'nosuch' (")
    assert text_of(result).count("\n") == 0
    env.fake("s")
    result = server.call("session_expect", name="s", pattern="(")
    assert result["isError"] is True and text_of(result).startswith("korctl: bad pattern: ")
    # session_open: kor's own words when it will not start, open's when the name is taken
    result = server.call("session_open", name="n", scrollback="bogus")
    assert result["isError"] is True and text_of(result).startswith("kor: invalid size 'bogus'")
    env.fake("h", handler=lambda kind, payload: Reply(b"connected=1\nhost=u@m.example\n"))
    result = server.call("session_open", name="h", host="me@elsewhere.example")
    assert result["isError"] is True and text_of(result) == (
        "korctl: session 'h' is connected to u@m.example, not me@elsewhere.example"
        " -- pick a different name (e.g. add a unique suffix)")


def test_output_that_is_not_utf8_is_carried_exactly(env, mcp):
    raw = b"ok\xff\x1b[1mb\xc3"
    env.fake("s", handler=lambda kind, payload: read_reply(len(raw), raw))
    server = mcp()
    data = server.call("session_read", name="s", raw=True)["structuredContent"]
    assert data["data"] == "ok\ufffd\x1b[1mb\ufffd"
    assert base64.b64decode(data["dataBase64"]) == raw
    assert (data["nextCursor"], data["gap"], data["truncated"]) == (len(raw), False, False)
    cleaned = server.call("session_read", name="s")["structuredContent"]  # cleaned by default
    assert base64.b64decode(cleaned["dataBase64"]) == b"ok\xffb\xc3"
    # Past maxBytes the head and the tail are kept; the note and omittedCursor say where the rest is.
    cut = server.call("session_read", name="s", maxBytes=4, raw=True)["structuredContent"]
    assert (cut["nextCursor"], cut["truncated"], cut["omittedBytes"], cut["omittedCursor"]) == (len(raw), True, 5, 2)
    assert cut["data"].startswith("ok\n[... 5 bytes of output left out here; session_read with cursor 2 reads them")
    assert base64.b64decode(cut["dataBase64"]).endswith(b"b\xc3")


def test_read_with_settle_gathers_output_until_it_is_quiet(env, mcp):
    fake = env.fake("s", [read_reply(2, b"ab"), read_reply(4, b"cd", gap=True)], handler=lambda kind, payload: read_reply(4))
    server = mcp()
    start = time.monotonic()
    data = server.call("session_read", name="s", settle=20)["structuredContent"]
    assert (data["data"], data["nextCursor"], data["gap"]) == ("abcd", 4, True)
    assert time.monotonic() - start < 15  # ended by the quiet, not the limit
    assert len(fake.requests) >= 4  # kept reading through the quiet period
    # A settle time under 1 ms is one read, as without it.
    fake.requests.clear()
    assert server.call("session_read", name="s", cursor=4, settle=0.0004)["structuredContent"]["nextCursor"] == 4
    assert len(fake.requests) == 1


def test_calls_run_side_by_side_and_a_cancelled_one_stops_without_an_answer(env, mcp):
    fake = env.fake("s", [status(0)], handler=lambda kind, payload: read_reply(0))
    server = mcp()
    waiting = server.start("tools/call", {"name": "session_expect", "arguments": {"name": "s", "pattern": "never"}})
    assert wait_for(lambda: 3 in fake.types() or 9 in fake.types(), 10)
    # A call that comes later is answered while the first still waits.
    assert server.call("session_write", name="s", text="x")["isError"] is False
    server.notify("notifications/cancelled", {"requestId": waiting, "reason": "test"})
    time.sleep(0.5)
    polls = fake.connections
    assert server.request("ping")["result"] == {}  # the next message: no answer for the cancelled call
    time.sleep(0.6)
    assert fake.connections == polls  # its process has stopped polling
    assert server.close()[0] == 0


# However the server ends (killed outright included), no call of it goes on.
@pytest.mark.parametrize("how", ["end of input", "SIGTERM", "SIGKILL"])
def test_the_server_ends_promptly_with_a_call_still_running(env, mcp, how):
    fake = env.fake("s", [status(0)], handler=lambda kind, payload: read_reply(0))
    server = mcp()
    server.start("tools/call", {"name": "session_expect", "arguments": {"name": "s", "pattern": "never"}})
    assert wait_for(lambda: len(fake.types()) >= 2, 10)
    start = time.monotonic()
    if how != "end of input":
        server.process.send_signal(getattr(signal, how))
    code, _ = server.close()
    assert time.monotonic() - start < 5
    assert code == {"end of input": 0, "SIGTERM": 128 + signal.SIGTERM, "SIGKILL": -signal.SIGKILL}[how]
    time.sleep(0.3)
    polls = fake.connections
    time.sleep(0.5)
    assert fake.connections == polls


def test_a_secret_goes_as_hidden_input_and_nowhere_else(env, mcp):
    fake = env.fake("s")
    server = mcp()
    result = server.call("session_write", name="s", text="hunter2", line=True, secret=True)
    assert result["structuredContent"] == {"name": "s", "hidden": True}
    assert server.call("session_write", name="s", text="ls")["structuredContent"]["hidden"] is False
    assert fake.requests == [(4, b""), (7, b"hunter2\n"), (1, b"ls")]
    server.call("session_write", name="nosuch", text="hunter2", secret=True)  # a failure says nothing of it
    out = server.pending
    code, err = server.close()
    assert code == 0 and b"hunter2" not in err and b"hunter2" not in out
    assert "hunter2" not in json.dumps(result)


def test_run_results_are_described_alike_for_mcp_and_the_command_line(mcp):
    """session_run's and session_result's output schemas name what run --json gives, with the
    same types: one description of a run's result, whichever way it is asked for."""
    from harness import schema
    tools = {tool["name"]: tool for tool in mcp().request("tools/list")["result"]["tools"]}
    documented = schema("run.schema.json")["properties"]
    for name in ("session_run", "session_result"):
        properties = tools[name]["outputSchema"]["properties"]
        assert set(properties) == set(documented) - {"messages"}, name
        for key, described in properties.items():
            assert described.get("type") == documented[key].get("type"), (name, key)


def test_listing_and_history_items_are_described_as_their_command_lines_give_them(mcp):
    from harness import schema
    tools = {tool["name"]: tool for tool in mcp().request("tools/list")["result"]["tools"]}
    for tool, document, extra in (("session_list", "sessions.schema.json", {"status", "up", "idle"}),
                                  ("session_history", "history.schema.json", set())):
        items = tools[tool]["outputSchema"]["properties"]["runs" if tool == "session_history" else "sessions"]
        properties = items["items"]["properties"]
        documented = schema(document)["items"]["properties"]
        assert set(properties) == set(documented) | extra, tool
        for key, described in documented.items():
            for rule in ("type", "enum", "const"):
                if rule in described:
                    assert properties[key].get(rule) == described[rule], (tool, key, rule)


def test_readme_lists_every_tool_with_arguments_and_fields_it_has(mcp):
    """The README's table of tools names each tool the server lists, and only arguments and
    result fields that the tool's schemas have."""
    import os
    import re
    from harness import ROOT

    def names(schema):
        found = set()
        if isinstance(schema, dict):
            for key, value in schema.get("properties", {}).items():
                found |= {key} | names(value)
            found |= names(schema.get("items"))
        return found

    tools = {tool["name"]: tool for tool in mcp().request("tools/list")["result"]["tools"]}
    with open(os.path.join(ROOT, "README.md")) as f:
        rows = re.findall(r"^\| `(session_[a-z]+)` \| (.*) \|$", f.read(), flags=re.M)
    assert sorted(tool for tool, _ in rows) == sorted(tools)
    for tool, text in rows:
        known = names(tools[tool]["inputSchema"]) | names(tools[tool]["outputSchema"])
        for word in re.findall(r"`([A-Za-z]+)`", text):
            assert word in known, (tool, word)
