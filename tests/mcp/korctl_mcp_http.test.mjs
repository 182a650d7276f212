// korctl web's MCP over Streamable HTTP, driven by the official SDK's Streamable HTTP client:
// the same tools and results as `korctl mcp` on stdio, a bearer token required, MCP sessions of
// their own, progress and cancellation.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.KORCTL_BUILD ?? path.join(here, "..", "..", "build");
const korctl = path.join(build, "korctl");
const home = fs.mkdtempSync("/tmp/kh");
const env = { ...process.env, HOME: home, LC_ALL: "C.UTF-8", ASAN_OPTIONS: "detect_leaks=0" };
delete env.KORCTL_SESSION;
let server;
let endpoint;
let token;

before(async () => {
  server = spawn(korctl, ["web", "--port", "0"], { env, cwd: home, stdio: ["ignore", "pipe", "ignore"] });
  const url = await new Promise((resolve) => {
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(out.split("\n")[0]);
    });
  });
  endpoint = new URL("/mcp", url);
  token = new URL(url).searchParams.get("token");
});

after(() => {
  server?.kill("SIGTERM");
  for (const pid of fs.readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    if (Number(pid) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`).includes(Buffer.from(`HOME=${home}\0`))) process.kill(Number(pid), "SIGKILL");
    } catch {}
  }
  fs.rmSync(home, { recursive: true, force: true });
});

async function connect(bearer = token) {
  const transport = new StreamableHTTPClientTransport(endpoint, {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
  });
  const client = new Client({ name: "korctl-http-tests", version: "1.0.0" });
  await client.connect(transport);
  return { client, transport };
}

async function call(client, name, args, options) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
  return result.structuredContent;
}

test("the tools and their results are those of korctl mcp on stdio", async () => {
  const { client, transport } = await connect();
  assert.match(transport.sessionId, /^[0-9a-f]{32}$/);
  const stdio = new Client({ name: "korctl-tests", version: "1.0.0" });
  await stdio.connect(new StdioClientTransport({ command: korctl, args: ["mcp"], env }));
  assert.deepEqual((await client.listTools()).tools, (await stdio.listTools()).tools);
  await stdio.close();

  assert.deepEqual(await call(client, "session_open", { name: "h", shell: "/bin/bash" }), { name: "h", host: "localhost", started: true });
  const ran = await call(client, "session_run", { name: "h", command: "echo over-http; (exit 3)" });
  assert.deepEqual([ran.output, ran.exitStatus], ["over-http\n", 3]);
  const failed = await client.callTool({ name: "session_read", arguments: { name: "nosuch" } });
  assert.equal(failed.isError, true);
  await transport.terminateSession();
  await client.close();
});

test("progress comes while a run runs, and a cancelled run interrupts its command", async () => {
  const { client } = await connect();
  await call(client, "session_open", { name: "p", shell: "/bin/bash" });
  const progress = [];
  const ran = await call(client, "session_run", { name: "p", command: "echo begun; sleep 7; echo done" },
                         { onprogress: (note) => progress.push(note) });
  assert.equal(ran.output, "begun\ndone\n");
  assert.ok(progress.length >= 2 && progress.some((note) => /begun/.test(note.message ?? "")), JSON.stringify(progress));

  const controller = new AbortController();
  const running = client.callTool({ name: "session_run", arguments: { name: "p", command: "sleep 60; echo slept" } },
                                  undefined, { signal: controller.signal });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  controller.abort("test");
  await assert.rejects(running);
  const started = Date.now();
  assert.equal((await call(client, "session_run", { name: "p", command: "echo next", timeout: 20 })).output, "next\n");
  assert.ok(Date.now() - started < 20000);
  await client.close();
});

test("without the bearer token or with an unknown session, nothing is served", async () => {
  await assert.rejects(connect("0".repeat(64)), /forbidden/);
  const initialize = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list" });
  const post = (headers) => fetch(endpoint, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream", ...headers },
    body: initialize,
  });
  assert.equal((await post({})).status, 403);  // no token, no origin: not the page, not an agent
  assert.equal((await post({ Authorization: `Bearer ${token}` })).status, 400);  // no Mcp-Session-Id
  assert.equal((await post({ Authorization: `Bearer ${token}`, "Mcp-Session-Id": "f".repeat(32) })).status, 404);
  assert.equal((await post({ Authorization: `Bearer ${token}`, Origin: "http://evil.example" })).status, 403);
});
