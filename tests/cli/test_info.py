from fakedaemon import Error, Reply


def test_info_prints_record_exactly_and_sends_empty_status_request(env):
    fake = env.fake("s", [Reply(b"headCursor=4096\nconnected=1")])
    r = env.korctl("info", "s")
    assert r.returncode == 0
    assert r.stdout == b"headCursor=4096\nconnected=1"
    assert fake.requests == [(4, b"")]


def test_info_error_reply_and_unreachable(env):
    env.fake("s", [Error("boom")])
    r = env.korctl("info", "s")
    assert (r.returncode, r.stdout, r.stderr) == (1, b"", b"korctl: boom\n")
    r = env.korctl("info", "nosuch")
    assert r.returncode == 1
    assert r.stderr == b"korctl: cannot reach session 'nosuch' (No such file or directory)\n"


# A record with every field the daemon writes, one line of each written twice (the first counts).
FULL_RECORD = (b"name=s\nhost=localhost\nstate=live\nconnected=1\npid=10\nshellPid=11\ncreated=100\n"
               b"lastActivity=200\nheadCursor=4096\ntailCursor=0\nscrollback=1048576\nrows=24\ncols=80\n"
               b"inputCursor=4000\nforeground=bash\nforegroundPid=11\nquietMs=5\nprompt=1\nlastStatus=0\n"
               b"paste=1\necho=1\nicanon=0\ncursorKeys=0\nkeypad=0\nwaitRead=1\nreadLimit=1\nwaitQuiet=1\n"
               b"login=done\nconnected=0\nfromANewerDaemon=x\n")


def test_info_json_has_one_type_per_field_as_the_listing_has(env):
    import json
    from harness import schema, validate
    from sessionfiles import status_handler
    env.fake("s", handler=status_handler(FULL_RECORD.decode()))
    info = json.loads(env.korctl("info", "s", "--json").stdout)
    validate(info, "info.schema.json")
    assert (info["connected"], info["readLimit"], info["waitQuiet"], info["echo"], info["prompt"]) == \
        (True, True, True, True, 1)
    assert info["fromANewerDaemon"] == "x"
    listed, = json.loads(env.korctl("sessions", "--json").stdout)
    validate([listed], "sessions.schema.json")
    shared = set(listed) & set(info)
    assert shared == {"name", "host", "state", "created", "lastActivity", "connected"}
    assert {k: listed[k] for k in shared} == {k: info[k] for k in shared}
    # and the schemas say the same of the fields both carry
    listing, record = schema("sessions.schema.json")["items"]["properties"], schema("info.schema.json")["properties"]
    for key in set(listing) & set(record) - {"state", "name"}:
        assert listing[key]["type"] == record[key]["type"], key
