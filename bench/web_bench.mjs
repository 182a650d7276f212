#!/usr/bin/env node
// korctl web's measures, each a ratio within one run:
//   echo      keystroke to echo on the page (typed in the page's terminal, through the server,
//             seen in its buffer) against `korctl attach` in a terminal (script(1)'s pty),
//             median of KEYS keys each;
//   flood     100 MiB of output shown to a page: the server's CPU per MiB against the daemon's,
//             and how soon after the flood the page shows the session's screen;
//   viewers   the daemon's own throughput (how long `cat` of 64 MiB takes in the session,
//             the terminal drained by the daemon alone) with 20 WebSocket viewers of the
//             session against none, alternately, ROUNDS rounds.
// usage: bench/web_bench.mjs [echo|flood|viewers ...]  (KORCTL_BUILD names the build tree)
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "tests", "web", "package.json"));
const puppeteer = require("puppeteer-core");
const WebSocket = require("ws");

const build = process.env.KORCTL_BUILD ?? path.join(here, "..", "build");
const korctlPath = path.join(build, "korctl");
const KEYS = Number(process.env.KEYS ?? 40);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const parts = process.argv.slice(2).length ? process.argv.slice(2) : ["echo", "flood", "viewers"];

const home = fs.mkdtempSync("/tmp/kwb");
const env = { ...process.env, HOME: home, LC_ALL: "C.UTF-8" };
delete env.KORCTL_SESSION;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const korctl = async (...args) => (await promisify(execFile)(korctlPath, args, { env, cwd: home, maxBuffer: 1 << 26 })).stdout;

async function until(predicate, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await predicate()) return true;
    await sleep(20);
  }
  throw new Error("timed out");
}

// CPU seconds a process has used (user + system, all its threads).
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(")")[1].trim().split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}
const daemonPid = async (name) => Number(/^pid=(\d+)/m.exec(await korctl("info", name))[1]);

let server;
let url;
let browser;
const profile = fs.mkdtempSync("/tmp/kwbc");  // the browser's own files

async function startServer() {
  server = spawn(korctlPath, ["web", "--port", "0"], { env, cwd: home, stdio: ["ignore", "pipe", "inherit"] });
  url = await new Promise((resolve) => {
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(out.split("\n")[0]);
    });
  });
}

async function page(session) {
  browser ??= await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    userDataDir: profile,
    protocolTimeout: 300000,
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const p = await browser.newPage();
  await p.setViewport({ width: 1000, height: 600 });
  await p.goto(url);
  await p.goto(`${new URL(url).origin}/#session=${session}`);
  await p.waitForFunction(() => window.korctlView && window.korctlView.redraws > 0);
  return p;
}

async function open(name) {
  await korctl("open", name, "localhost", "--shell", "/bin/bash");
  await korctl("run", name, "PS1='$ '; stty -ixon");
}

// ---- echo

async function attachEcho(name) {
  const attach = spawn("script", ["-q", "-c", `'${korctlPath}' attach ${name} --tail --no-resize`, "/dev/null"],
                       { env, cwd: home, stdio: ["pipe", "pipe", "ignore"] });
  let seen = "";
  attach.stdout.on("data", (chunk) => (seen += chunk.toString("latin1")));
  await until(() => seen.includes("detach]"));
  await sleep(500);
  const times = [];
  for (let i = 0; i < KEYS; i++) {
    const key = String.fromCharCode(97 + (i % 26));
    const from = seen.length;
    const t0 = process.hrtime.bigint();
    attach.stdin.write(key);
    await until(() => seen.indexOf(key, from) >= 0, 10000);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (i % 20 === 19) attach.stdin.write("\x15");  // ^U: the line stays short
    await sleep(30);
  }
  attach.stdin.write("\x15\x1d");
  attach.kill();
  return times;
}

async function pageEcho(name) {
  const p = await page(name);
  await p.click("#take");
  await p.waitForFunction(() => window.korctlView.holding);
  await sleep(500);
  const times = await p.evaluate(async (keys) => {
    const term = window.korctlView.term;
    const cursorRowText = () => term.buffer.active.getLine(term.buffer.active.baseY + term.buffer.active.cursorY).translateToString(true);
    const times = [];
    for (let i = 0; i < keys; i++) {
      const key = String.fromCharCode(97 + (i % 26));
      const before = cursorRowText();
      const t0 = performance.now();
      await new Promise((resolve) => {
        const done = term.onWriteParsed(() => {
          if (cursorRowText() === before + key) {
            done.dispose();
            resolve();
          }
        });
        term.input(key);  // as if typed: the terminal's onData sends it
      });
      times.push(performance.now() - t0);
      if (i % 20 === 19) {
        term.input("\x15");
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    term.input("\x15");
    return times;
  }, KEYS);
  await p.click("#take");
  await p.close();
  return times;
}

async function echo() {
  await open("echo");
  const attach = await attachEcho("echo");
  const web = await pageEcho("echo");
  const a = median(attach);
  const w = median(web);
  console.log(`echo: keystroke to echo, median of ${KEYS}: attach ${a.toFixed(2)} ms, page ${w.toFixed(2)} ms; ` +
              `ratio ${(w / a).toFixed(2)} (target at most 1.5)`);
}

// ---- flood

function writeText(file, mib) {
  const lines = [];
  for (let i = 0; lines.join("").length < 1 << 16; i++)
    lines.push(`${String(i).padStart(6)} \x1b[3${i % 8}m${"korctl web flood ".repeat(1 + (i % 6))}\x1b[0m\r\n`);
  const block = lines.join("");
  const fd = fs.openSync(file, "w");
  for (let written = 0; written < mib * 1048576; written += block.length) fs.writeSync(fd, block);
  fs.closeSync(fd);
  return fs.statSync(file).size;
}

async function flood() {
  await open("flood");
  const file = path.join(home, "flood.txt");
  const bytes = writeText(file, 100);
  const p = await page("flood");
  const kor = await daemonPid("flood");
  const serverBefore = cpuSeconds(server.pid);
  const korBefore = cpuSeconds(kor);
  const started = Date.now();
  await korctl("writeln", "flood", `cat ${file}; echo flood-done`);
  await until(async () => (await korctl("screen", "flood")).includes("flood-done"), 600000);
  const flooded = Date.now();
  const screen = (await korctl("screen", "flood")).split("\n").slice(0, -1).map((row) => row.trimEnd());
  await until(async () => {
    const rows = await p.evaluate(() => {
      const term = window.korctlView.term;
      const rows = [];
      for (let i = 0; i < term.rows; i++) rows.push(term.buffer.active.getLine(term.buffer.active.viewportY + i).translateToString(true).trimEnd());
      return rows;
    });
    return JSON.stringify(rows) === JSON.stringify(screen);
  }, 120000);
  const shown = Date.now();
  const serverCpu = cpuSeconds(server.pid) - serverBefore;
  const korCpu = cpuSeconds(kor) - korBefore;
  const mib = bytes / 1048576;
  const redraws = await p.evaluate(() => window.korctlView.redraws);
  console.log(`flood: ${mib.toFixed(0)} MiB in ${((flooded - started) / 1000).toFixed(1)} s; CPU per MiB: server ` +
              `${((serverCpu / mib) * 1000).toFixed(2)} ms, daemon ${((korCpu / mib) * 1000).toFixed(2)} ms; ratio ` +
              `${(serverCpu / korCpu).toFixed(2)} (target at most 2); the page showed the final screen ` +
              `${((shown - flooded) / 1000).toFixed(1)} s after the flood, drawn the screen ${redraws} times`);
  await p.close();
}

// ---- viewers

// A viewer without a browser: it takes every frame and acknowledges the output at once.
function plainViewer(session) {
  const { host } = new URL(url);
  const token = new URL(url).searchParams.get("token");
  const port = new URL(url).port;
  const socket = new WebSocket(`ws://${host}/ws?session=${session}`, {
    headers: { Origin: `http://${host}`, Cookie: `korctl_web_${port}=${token}` },
  });
  socket.on("message", (data, binary) => {
    if (binary) socket.send(JSON.stringify({ t: "ack", bytes: data.length }));
  });
  return new Promise((resolve, reject) => {
    socket.on("open", () => resolve(socket));
    socket.on("error", reject);
  });
}

async function drainTime(session, file) {
  const took = path.join(home, "took");
  fs.rmSync(took, { force: true });
  await korctl("writeln", session, `s=$(date +%s%N); cat ${file}; e=$(date +%s%N); clear; echo $(( (e - s) / 1000000 )) > ${took}`);
  await until(() => fs.existsSync(took) && fs.readFileSync(took, "utf8").endsWith("\n"), 600000);
  await sleep(500);
  return Number(fs.readFileSync(took, "utf8"));
}

async function viewers() {
  await open("busy");
  const file = path.join(home, "busy.txt");
  const bytes = writeText(file, 64);
  const alone = [];
  const watched = [];
  for (let round = 0; round < ROUNDS; round++) {
    alone.push(await drainTime("busy", file));
    const sockets = await Promise.all(Array.from({ length: 20 }, () => plainViewer("busy")));
    await sleep(1000);
    watched.push(await drainTime("busy", file));
    for (const socket of sockets) socket.close();
    await sleep(1000);
  }
  const a = median(alone);
  const w = median(watched);
  const mib = bytes / 1048576;
  console.log(`viewers: the daemon drains ${mib.toFixed(0)} MiB in ${a} ms alone, ${w} ms with 20 viewers ` +
              `(medians of ${ROUNDS}: ${alone.join(", ")} / ${watched.join(", ")}); throughput ` +
              `${(mib / (a / 1000)).toFixed(0)} and ${(mib / (w / 1000)).toFixed(0)} MiB/s, a drop of ` +
              `${(100 * (1 - a / w)).toFixed(1)}% (target at most 10%)`);
}

try {
  await startServer();
  for (const part of parts) await { echo, flood, viewers }[part]();
} finally {
  await browser?.close();
  server?.kill("SIGTERM");
  for (const pid of fs.readdirSync("/proc").filter((entry) => /^\d+$/.test(entry))) {
    if (Number(pid) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`).includes(Buffer.from(`HOME=${home}\0`))) process.kill(Number(pid), "SIGKILL");
    } catch {}
  }
  fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
}
