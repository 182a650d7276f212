// korctl mcp driven by a client nobody here wrote: the official MCP SDK's client starts it over
// stdio, lists the tools and calls them on live sessions of the real kor daemon; every result
// with structured content is checked against the tool's outputSchema by the SDK itself (a
// mismatch makes callTool throw). The Inspector's command-line mode lists the tools too.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.KORCTL_BUILD ?? path.join(here, "..", "..", "build");
const korctl = path.join(build, "korctl");
const shells = ["/bin/bash", "/bin/dash"].filter((shell) => fs.existsSync(shell));

// A private short HOME (socket paths are limited) for each client.
const homes = [];
function makeHome() {
  const home = fs.mkdtempSync("/tmp/km");
  homes.push(home);
  return home;
}

// Ends every process whose environment carries one of our HOMEs, then removes them.
after(() => {
  for (const pid of fs.readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    if (Number(pid) === process.pid) continue;
    let environ;
    try {
      environ = fs.readFileSync(`/proc/${pid}/environ`);
    } catch {
      continue;
    }
    if (homes.some((home) => environ.includes(Buffer.from(`HOME=${home}\0`)))) {
      try {
        process.kill(Number(pid), "SIGKILL");
      } catch {}
    }
  }
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

async function connect(home) {
  const transport = new StdioClientTransport({
    command: korctl,
    args: ["mcp"],
    env: { ...process.env, HOME: home, LC_ALL: "C.UTF-8", ASAN_OPTIONS: "detect_leaks=0" },
    stderr: "pipe",
  });
  let log = "";
  transport.stderr?.on("data", (chunk) => (log += chunk));
  const client = new Client({ name: "korctl-tests", version: "1.0.0" });
  await client.connect(transport);
  const { tools } = await client.listTools(); // the SDK keeps each outputSchema to check results
  return { client, tools, log: () => log };
}

// A tool call that must succeed; returns its structured content.
async function call(client, name, args, options) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
  assert.ok(result.structuredContent, `${name} gave no structured content`);
  assert.deepEqual(JSON.parse(result.content.at(-1).text), result.structuredContent);
  return result.structuredContent;
}

async function failingCall(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} should fail: ${JSON.stringify(result)}`);
  return { text: result.content.map((block) => block.text).join("\n"), structured: result.structuredContent };
}

test("every tool is listed with its input and output schemas", async () => {
  const { client, tools } = await connect(makeHome());
  const names = tools.map((tool) => tool.name).sort();
  assert.deepEqual(names, [
    "session_expect", "session_history", "session_info", "session_key", "session_kill", "session_list", "session_open", "session_read",
    "session_resize", "session_result", "session_run", "session_screen", "session_wait", "session_write",
  ]);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.equal(tool.outputSchema.type, "object", tool.name);
    assert.ok(tool.description.length > 20, tool.name);
  }
  assert.deepEqual(await call(client, "session_list", {}), { sessions: [] });
  await client.close();
});

for (const shell of shells) {
  test(`the core loop on a live ${path.basename(shell)} session`, async () => {
    const { client, log } = await connect(makeHome());
    const opened = await call(client, "session_open", { name: "s", shell, size: "30x100" });
    assert.deepEqual(opened, { name: "s", host: "localhost", started: true });
    assert.equal((await call(client, "session_open", { name: "s" })).started, false);
    const listed = await call(client, "session_list", {});
    assert.deepEqual(listed.sessions.map((row) => [row.name, row.status]), [["s", "connected"]]);

    // run: the command's output and exit status, nothing of the prompt or the echo; as the
    // terminal showed it, or its exact bytes with raw.
    const ran = await call(client, "session_run", { name: "s", command: "echo one; printf 'tw\\157\\n'; sh -c 'exit 3'" });
    assert.deepEqual({ ...ran, cursor: undefined }, { output: "one\ntwo\n", running: false, end: "ran", exitStatus: 3, timedOut: false, cursor: undefined, ended: false });
    const exact = await call(client, "session_run", { name: "s", command: "printf 'a\\r\\nb\\n'", raw: true });
    assert.equal(exact.output, "a\r\r\nb\r\n");
    // Its cursor is past the command's output: a read from there shows none of it.
    const after = await call(client, "session_read", { name: "s", cursor: ran.cursor });
    assert.ok(ran.cursor > 0 && !after.data.includes("two"), JSON.stringify([ran, after]));
    const bold = await call(client, "session_run", { name: "s", command: "printf '\\033[1mbold\\033[0m\\n10%%\\r100%%\\n'" });
    assert.equal(bold.output, "bold\n100%\n");
    // A run that times out is an error result saying whether its command got an interrupt (not
    // where the shell would take it for typed text); after one the shell serves the next run.
    const late = await client.callTool({ name: "session_run", arguments: { name: "s", command: "sleep 30", timeout: 1 } });
    assert.equal(late.isError, true, JSON.stringify(late));
    assert.equal(late.structuredContent.timedOut, true);
    if (!/; interrupt sent/.test(late.content[0].text)) await call(client, "session_key", { name: "s", keys: ["interrupt"] });
    assert.equal((await call(client, "session_run", { name: "s", command: "echo back", timeout: 20 })).output, "back\n");

    // A cancelled run interrupts its command: the next run is served at once, not after the sleep.
    const controller = new AbortController();
    const running = client.callTool({ name: "session_run", arguments: { name: "s", command: "sleep 30; echo slept" } },
                                    undefined, { signal: controller.signal });
    await new Promise((resolve) => setTimeout(resolve, 800));
    controller.abort("test");
    await assert.rejects(running);
    const next = await call(client, "session_run", { name: "s", command: "echo next", timeout: 15 });
    assert.equal(next.output, "next\n");

    // writeln, then expect with afterInput: the answer is found even when it came before the expect.
    await call(client, "session_write", { name: "s", text: "echo quick''answer", line: true });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal((await call(client, "session_expect", { name: "s", pattern: "quickanswer", afterInput: true,
                                                         timeout: 20 })).matched, true);

    // read with cursors: a second read from the first's nextCursor sees only what came after.
    const first = await call(client, "session_read", { name: "s" });
    await call(client, "session_write", { name: "s", text: "echo one''$((40+2))", line: true });
    const found = await call(client, "session_expect", { name: "s", pattern: "one42", exact: true,
                                                         cursor: first.nextCursor, timeout: 20 });
    assert.equal(found.matched, true);
    const later = await call(client, "session_read", { name: "s", cursor: first.nextCursor });
    assert.match(later.data, /one42\n/);
    assert.ok(later.nextCursor > first.nextCursor);
    const rest = await call(client, "session_read", { name: "s", cursor: later.nextCursor });
    assert.equal(rest.data.includes("one42"), false, JSON.stringify([later, rest]));

    // Bytes that are not UTF-8 come back exactly, in base64 beside the readable text.
    await call(client, "session_write", { name: "s", text: "printf 'x\\377y\\n'", line: true });
    await call(client, "session_expect", { name: "s", pattern: "x.y", cursor: rest.nextCursor, timeout: 20 });
    const raw = await call(client, "session_read", { name: "s", cursor: rest.nextCursor });
    assert.ok(raw.data.includes("x\ufffdy"));
    assert.ok(Buffer.from(raw.dataBase64, "base64").includes(Buffer.from([0x78, 0xff, 0x79])));

    // A long command stopped with the interrupt key; the shell answers again afterwards.
    const before = (await call(client, "session_read", { name: "s" })).nextCursor;
    await call(client, "session_write", { name: "s", text: "sleep 30; echo slept", line: true });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const interrupted = (await call(client, "session_read", { name: "s" })).nextCursor;
    assert.equal((await call(client, "session_key", { name: "s", keys: ["interrupt"] })).bytes, 1);
    // The next line goes in once the shell is back at its prompt: typed earlier, the terminal
    // may echo it before the prompt, or the interrupt may flush it.
    await call(client, "session_expect", { name: "s", pattern: "# ", exact: true, cursor: interrupted, timeout: 20 });
    await call(client, "session_write", { name: "s", text: "echo after''-interrupt", line: true });
    const back = await call(client, "session_expect", { name: "s", pattern: "after-interrupt", cursor: before,
                                                        timeout: 10 });
    assert.doesNotMatch(back.text, /^slept$/m);  // the typed line holds the word, the output does not

    const screen = await call(client, "session_screen", { name: "s" });
    assert.equal(screen.rows, 30);
    assert.equal(screen.cols, 100);
    assert.ok(screen.lines.some((line) => line === "after-interrupt"), JSON.stringify(screen.lines));

    // A wait that is cancelled stops; the session serves the next call at once.
    const stopWaiting = new AbortController();
    const waiting = client.callTool({ name: "session_expect", arguments: { name: "s", pattern: "never-shown" } },
                                    undefined, { signal: stopWaiting.signal });
    setTimeout(() => stopWaiting.abort("test"), 300);
    await assert.rejects(waiting);
    assert.equal((await call(client, "session_screen", { name: "s" })).rows, 30);

    assert.deepEqual(await call(client, "session_kill", { name: "s" }), { name: "s", ended: true });
    const gone = await failingCall(client, "session_read", { name: "s" });
    assert.match(gone.text, /session 's' ended/);
    await client.close();
    assert.equal(log().includes("error"), false, log());
  });
}

test("the terminal's state: who has it, waits for the prompt, size, and secrets only where hidden", async () => {
  const { client } = await connect(makeHome());
  await call(client, "session_open", { name: "t", shell: "/bin/bash" });
  // An agent's session by default: pagers print; asked otherwise, the login shell's own.
  assert.equal((await call(client, "session_run", { name: "t", command: "echo \"$PAGER $GIT_PAGER\"" })).output, "cat cat\n");
  await call(client, "session_open", { name: "plain", shell: "/bin/bash", agentEnvironment: false });
  assert.equal((await call(client, "session_run", { name: "plain", command: "echo \"[$GIT_PAGER]\"" })).output, "[]\n");
  await call(client, "session_kill", { name: "plain" });
  const idle = await call(client, "session_info", { name: "t" });
  assert.equal(idle.shellHasTerminal, true, JSON.stringify(idle));
  assert.equal(idle.echoesInput, true);  // readline echoes what is typed at the prompt
  assert.equal(typeof idle.status.headCursor, "number");

  // At the shell's prompt a secret would show: refused, nothing typed.
  const before = (await call(client, "session_read", { name: "t" })).nextCursor;
  const refused = await failingCall(client, "session_write", { name: "t", text: "hunter2", line: true, secret: true });
  assert.match(refused.text, /echoes input.*nothing sent/);
  // At a prompt that hides input it is typed.
  await call(client, "session_write", { name: "t", text: "read -rs P; echo \"len=${#P}\"", line: true });
  await call(client, "session_wait", { name: "t", idle: 0.3, timeout: 20 });
  assert.equal((await call(client, "session_info", { name: "t" })).echoesInput, false);
  await call(client, "session_write", { name: "t", text: "hunter2", line: true, secret: true });
  await call(client, "session_expect", { name: "t", pattern: "len=7", cursor: before, timeout: 20 });
  const shown = await call(client, "session_read", { name: "t", cursor: before, raw: true });
  assert.ok(!shown.data.includes("hunter2"), shown.data);

  // A program started in the session has the terminal: python3 in the foreground.
  await call(client, "session_write", { name: "t", text: "python3 -q", line: true });
  await call(client, "session_expect", { name: "t", pattern: ">>> ", cursor: before, timeout: 20 });
  const busy = await call(client, "session_info", { name: "t" });
  assert.equal(busy.foreground, "python3", JSON.stringify(busy));
  assert.equal(busy.shellHasTerminal, false);
  // session_wait with untilPrompt waits until the shell has it again.
  await call(client, "session_write", { name: "t", text: "import time; time.sleep(1.5); exit()", line: true });
  const back = await call(client, "session_wait", { name: "t", idle: 0.3, timeout: 30, untilPrompt: true });
  assert.equal(back.shellHasTerminal, true, JSON.stringify(back));
  assert.equal(back.foreground, "bash");

  assert.deepEqual(await call(client, "session_resize", { name: "t", rows: 40, cols: 120 }), { rows: 40, cols: 120 });
  assert.equal((await call(client, "session_screen", { name: "t" })).cols, 120);
  const gaveUp = await failingCall(client, "session_wait", { name: "t", idle: 5, timeout: 0.5 });
  assert.equal(gaveUp.structured.timedOut, true);
  await client.close();
});

test("50 MB of output keeps the connection: a bounded result, and the cursor that reads the rest", async () => {
  const { client } = await connect(makeHome());
  await call(client, "session_open", { name: "big", shell: "/bin/bash" });
  // Lines of 100 characters, numbered, so any part tells where it is: 500,000 lines, 50 MB.
  const command = "seq -f '%099.0f' 1 500000";
  const ran = await call(client, "session_run", { name: "big", command, wait: 600 }, { timeout: 600000 });
  assert.equal(ran.exitStatus, 0);
  assert.ok(ran.output.length < 40000, `${ran.output.length} characters`);
  assert.ok(ran.output.startsWith("1".padStart(99, "0") + "\n"));
  assert.ok(ran.output.endsWith("500000".padStart(99, "0") + "\n"));
  assert.ok(ran.omittedBytes > 49000000, JSON.stringify(ran.omittedBytes));
  // The cursor reads on where the head ended: the next line whole.
  const headLines = ran.output.split("\n[")[0].trim().split("\n");
  const next = Number(headLines.at(-1)) + 1;
  const rest = await call(client, "session_read", { name: "big", cursor: ran.omittedCursor, maxBytes: 262144 });
  assert.ok(rest.data.startsWith(String(next).padStart(99, "0") + "\n"), rest.data.slice(0, 120));
  assert.ok(rest.data.length < 300000 && rest.truncated);
  // A read of all of it at once is bounded the same way.
  const all = await call(client, "session_read", { name: "big" });
  assert.ok(all.data.length < 40000 && all.truncated && all.omittedBytes > 49000000);
  await client.close();
});

test("a long command: progress while it runs, running with a handle before 60 s, collected later exactly", async () => {
  const { client } = await connect(makeHome());
  await call(client, "session_open", { name: "long", shell: "/bin/bash" });
  const progress = [];
  const started = Date.now();
  // Longer than the default wait (30 s) and than a host's own request time-out (60 s): it runs on.
  const ran = await call(client, "session_run", { name: "long", command: "echo begun; sleep 90; echo finished; (exit 4)" },
                         { onprogress: (note) => progress.push(note) });
  const took = Date.now() - started;
  assert.ok(took < 60000, `${took} ms`);
  assert.equal(ran.running, true);
  assert.equal(ran.output, "begun\n");
  assert.ok(progress.length >= 5, JSON.stringify(progress));  // every few seconds
  assert.ok(progress.some((note) => /begun/.test(note.message ?? "")), JSON.stringify(progress));
  assert.ok(progress.every((note, i) => i === 0 || note.progress > progress[i - 1].progress));
  // Collected as an agent would: calls that each stay well within the host's time-out.
  let done = ran;
  for (let calls = 0; done.running && calls < 5; ++calls)
    done = await call(client, "session_result", { name: "long", handle: ran.handle, wait: 30 });
  assert.deepEqual([done.running, done.output, done.exitStatus], [false, "begun\nfinished\n", 4]);
  await client.close();
});

test("a result says what happened: cursors for every omission, what is no longer kept, a shell that ended", async () => {
  const { client } = await connect(makeHome());
  // dash frames with marker lines: progress shows the command's own last line, never the frame's.
  await call(client, "session_open", { name: "r", shell: "/bin/dash", scrollback: "200K" });
  const notes = [];
  const quiet = await call(client, "session_run", { name: "r", command: "sleep 3; echo last-line; sleep 3", wait: 20 },
                           { onprogress: (note) => notes.push(note.message ?? "") });
  assert.equal(quiet.output, "last-line\n");
  assert.ok(notes.length >= 2 && notes.every((note) => !/KORCTL/.test(note)), JSON.stringify(notes));
  assert.ok(notes.some((note) => /: last-line$/.test(note)), JSON.stringify(notes));

  // A run that times out left out the middle of its output: the cursor reads it.
  const late = await failingCall(client, "session_run", { name: "r", command: "seq 100000 100999; sleep 30", timeout: 2,
                                                          maxBytes: 1000 });
  assert.equal(late.structured.timedOut, true);
  assert.ok(late.structured.omittedBytes > 5000, JSON.stringify(late.structured));
  const middle = await call(client, "session_read", { name: "r", cursor: late.structured.omittedCursor, raw: true, maxBytes: 20 });
  const headLines = late.structured.output.split("\n[")[0].trim().split("\n");
  assert.ok(middle.data.startsWith(String(Number(headLines.at(-1)) + 1)), JSON.stringify([headLines.at(-1), middle.data]));
  await call(client, "session_wait", { name: "r", idle: 0.3, timeout: 40, untilPrompt: true });

  // More output than the session keeps (200 KiB), in pieces the run keeps up with: the result
  // says how much of what it left out is gone, and the read from its cursor starts at the oldest
  // byte kept.
  const pieces = "for i in $(seq 30); do seq $((i*10000)) $((i*10000+2999)); sleep 0.1; done";
  const big = await call(client, "session_run", { name: "r", command: pieces, wait: 120 });
  assert.ok(big.omittedGoneBytes > 300000 && big.omittedGoneBytes < big.omittedBytes, JSON.stringify({ ...big, output: "" }));
  assert.match(big.output, /those before cursor \d+ are no longer kept/);
  const kept = await call(client, "session_read", { name: "r", cursor: big.omittedCursor, maxBytes: 20 });
  assert.equal(kept.gap, true);

  // A command that ends the shell: the result says the session ended and why; the session is no
  // longer at its prompt.
  const exited = await call(client, "session_run", { name: "r", command: "exit 3" });
  assert.deepEqual([exited.exitStatus, exited.ended], [3, true]);
  assert.match(exited.endedReason, /3/);
  const info = await call(client, "session_info", { name: "r" });
  assert.deepEqual([info.ended, info.atPrompt, info.shellHasTerminal], [true, false, false]);
  const ordinary = await call(client, "session_open", { name: "k", shell: "/bin/bash" });
  assert.equal((await call(client, "session_run", { name: "k", command: "true" })).ended, false);
  // A shell killed from outside while it sat at its marked prompt.
  const pid = (await call(client, "session_info", { name: "k" })).status.shellPid;
  process.kill(pid, "SIGKILL");
  await call(client, "session_wait", { name: "k", idle: 0.2, timeout: 20, untilPrompt: true });
  const killed = await call(client, "session_info", { name: "k" });
  assert.deepEqual([killed.ended, killed.atPrompt], [true, false], JSON.stringify(killed));
  assert.ok(ordinary.started);
  await client.close();
});

test("what an agent had to fake: open's cwd and env, the listing's fields, text and keys at once, runs going", async () => {
  const home = makeHome();
  const { client } = await connect(home);
  const dir = fs.mkdtempSync(path.join(home, "w"));
  await call(client, "session_open", { name: "a", shell: "/bin/bash", cwd: dir, env: ["GREETING=hello there"] });
  assert.equal((await call(client, "session_run", { name: "a", command: "pwd; echo \"$GREETING\"" })).output,
               `${dir}\nhello there\n`);
  const [row] = (await call(client, "session_list", {})).sessions;
  assert.deepEqual([row.name, row.state, row.connected, row.status, typeof row.created], ["a", "live", true, "connected", "number"]);

  // Text and keys in one input; Shift-Tab and ctrl-c as other tools spell them.
  assert.equal((await call(client, "session_key", { name: "a", text: "echo typed''-here", keys: ["enter"] })).bytes, 18);
  await call(client, "session_expect", { name: "a", pattern: "typed-here", afterInput: true, timeout: 20 });
  assert.equal((await call(client, "session_key", { name: "a", keys: ["shift-tab", "ctrl-c"] })).bytes, 4);
  await call(client, "session_wait", { name: "a", idle: 0.3, timeout: 20 });

  // The runs the session keeps: one still going has the handle that collects it.
  const going = await call(client, "session_run", { name: "a", command: "sleep 30; echo late", wait: 0.5 });
  const { runs } = await call(client, "session_history", { name: "a" });
  assert.deepEqual(runs.map((run) => [run.command, run.state, run.exitStatus]),
                   [["pwd; echo \"$GREETING\"", "ended", 0], ["sleep 30; echo late", "running", null]]);
  const stillGoing = (await call(client, "session_history", { name: "a", running: true })).runs;
  assert.deepEqual(stillGoing.map((run) => run.handle), [going.handle]);
  const bogus = await failingCall(client, "session_result", { name: "a", handle: "nonsense" });
  assert.match(bogus.text, /session_run/);
  assert.doesNotMatch(bogus.text, /--detach/);
  const stopped = await call(client, "session_result", { name: "a", handle: going.handle, interrupt: true, wait: 20 });
  assert.equal(stopped.running, false);

  // A run left running says when its program waits for input, and which program it is.
  const asking = await call(client, "session_run", { name: "a", command: "read -p 'name? ' x; echo \"got $x\"", wait: 1 });
  assert.deepEqual([asking.running, asking.foreground, asking.waitingForInput, asking.output], [true, "bash", true, "name? "]);
  await call(client, "session_write", { name: "a", text: "bob", line: true });
  const answered = await call(client, "session_result", { name: "a", handle: asking.handle, wait: 20 });
  assert.equal(answered.output, "name? bob\ngot bob\n");  // the answer's echo, then the command's output
  await client.close();
});

test("a client that goes away mid-run leaves the session at its prompt", async () => {
  const home = makeHome();
  const first = await connect(home);
  await call(first.client, "session_open", { name: "g", shell: shells[0] });
  const running = first.client.callTool({ name: "session_run", arguments: { name: "g", command: "sleep 30; echo slept" } });
  running.catch(() => {});  // never answered: the connection closes under it
  await new Promise((resolve) => setTimeout(resolve, 800));
  await first.client.close();
  const second = await connect(home);
  const next = await call(second.client, "session_run", { name: "g", command: "echo again", timeout: 15 });
  assert.equal(next.output, "again\n");
  await call(second.client, "session_kill", { name: "g" });
  await second.client.close();
});

test("tool failures are error results with the command's message", async () => {
  const { client } = await connect(makeHome());
  assert.match((await failingCall(client, "session_read", { name: "nosuch" })).text, /cannot reach session 'nosuch'/);
  await call(client, "session_open", { name: "f", shell: shells[0] });
  assert.match((await failingCall(client, "session_expect", { name: "f", pattern: "(" })).text, /bad pattern/);
  const late = await failingCall(client, "session_expect", { name: "f", pattern: "never", timeout: 0.3 });
  assert.deepEqual(late.structured, { matched: false });
  assert.match(late.text, /timed out waiting for \/never\//);
  assert.match((await failingCall(client, "session_key", { name: "f", keys: ["nokey"] })).text, /unknown key 'nokey'/);
  assert.match((await failingCall(client, "session_read", { name: "f", cursor: "0" })).text, /must be an integer/);
  await call(client, "session_kill", { name: "f" });
  await client.close();
});

test("the Inspector's command-line mode lists the tools", async () => {
  const home = makeHome();
  const inspector = path.join(here, "node_modules", ".bin", "mcp-inspector");
  const { stdout } = await promisify(execFile)(inspector, ["--cli", korctl, "mcp", "--method", "tools/list"], {
    env: { ...process.env, HOME: home, ASAN_OPTIONS: "detect_leaks=0" },
    timeout: 60000,
  });
  const names = JSON.parse(stdout).tools.map((tool) => tool.name);
  assert.ok(names.includes("session_open") && names.includes("session_kill"), stdout);
});
