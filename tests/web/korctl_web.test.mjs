// korctl web in a real browser: Debian's headless Chromium, driven by puppeteer-core, against
// live sessions of the real kor daemon. The page's terminal must show what `korctl screen`
// shows; taking over must type into the shell and show in every viewer; the server must give
// nothing to a request without the token, from another site or to another host name.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.KORCTL_BUILD ?? path.join(here, "..", "..", "build");
const korctlPath = path.join(build, "korctl");
// Screenshots the tests take, for a person to look at (the README's picture is one).
const shots = process.env.KORCTL_WEB_SHOTS ?? fs.mkdtempSync("/tmp/kws");
fs.mkdirSync(shots, { recursive: true });

const home = fs.mkdtempSync("/tmp/kw");
const env = { ...process.env, HOME: home, LC_ALL: "C.UTF-8", ASAN_OPTIONS: "detect_leaks=0" };
delete env.KORCTL_SESSION;
let server;
let url;  // the address korctl web printed, token included
let origin;
let browser;
const profile = fs.mkdtempSync("/tmp/kwb");  // the browser's own files

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function korctl(...args) {
  const { stdout } = await promisify(execFile)(korctlPath, args, { env, cwd: home, timeout: 60000 });
  return stdout;
}

// korctl with text on its standard input.
function korctlWithInput(input, ...args) {
  return new Promise((resolve, reject) => {
    const child = execFile(korctlPath, args, { env, cwd: home, timeout: 60000 }, (error, stdout) =>
      error ? reject(error) : resolve(stdout));
    child.stdin.end(input);
  });
}

async function until(what, predicate, timeout = 20000) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await predicate();
    if (last) return last;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} (last seen: ${JSON.stringify(last)})`);
}

before(async () => {
  server = spawn(korctlPath, ["web", "--port", "0"], { env, cwd: home, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  server.stderr.on("data", (chunk) => (log += chunk));
  url = await new Promise((resolve, reject) => {
    let out = "";
    server.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(out.split("\n")[0]);
    });
    server.on("exit", (code) => reject(new Error(`korctl web ended (${code}): ${log}`)));
  });
  origin = new URL(url).origin;
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    protocolTimeout: 30000,
    userDataDir: profile,
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

// Ends the server, the browser and every process that carries our HOME, then removes it.
after(async () => {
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
});

// A page that has been let in (the token's first visit sets its cookie), open at a session.
async function viewer(session, { width = 1000, height = 600, slowListing = 0 } = {}) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.error("page error:", error.message));
  if (slowListing) {
    // The sessions' table answers late (a loaded server): it must not touch the session's page.
    await page.setRequestInterception(true);
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === "/api/sessions") setTimeout(() => request.continue(), slowListing);
      else request.continue();
    });
    page.listingAnswered = page.waitForResponse((response) => new URL(response.url()).pathname === "/api/sessions");
  }
  await page.setViewport({ width, height });
  await page.goto(url);
  await page.goto(`${origin}/#session=${encodeURIComponent(session)}`);
  await page.waitForFunction(() => window.korctlView && window.korctlView.redraws > 0, { timeout: 20000 });
  return page;
}

// The rows of the page's terminal, trailing blanks trimmed (a program that writes blanks leaves
// cells that the terminal does not count as empty).
async function pageRows(page) {
  const rows = await page.evaluate(() => {
    const term = window.korctlView.term;
    const buffer = term.buffer.active;
    const rows = [];
    for (let i = 0; i < term.rows; i++) rows.push(buffer.getLine(buffer.viewportY + i).translateToString(true));
    return rows;
  });
  return rows.map((row) => row.trimEnd());
}

async function screenRows(session) {
  return (await korctl("screen", session)).split("\n").slice(0, -1).map((row) => row.trimEnd());
}

// The page shows what korctl screen shows, both asked until they agree (the program may still
// be drawing).
async function sameScreen(page, session, shot) {
  let rows;
  let screen;
  await until(`${session}'s page to show its screen`, async () => {
    screen = await screenRows(session);
    rows = await pageRows(page);
    return JSON.stringify(rows) === JSON.stringify(screen);
  }).catch(() => assert.deepEqual(rows, screen));
  await page.bringToFront();
  await page.screenshot({ path: path.join(shots, shot) });
  return screen;
}

async function open(session, ...extra) {
  await korctl("open", session, "localhost", "--shell", "/bin/bash", ...extra);
}

const statusText = (page) => page.$eval("#status", (element) => element.textContent);

test("the page's terminal shows the screen of a shell, of vim and of htop", async () => {
  await open("shell");
  await korctl("run", "shell", "printf '\\033[1;31mred\\033[0m plain\\n'; seq 1 30");
  const page = await viewer("shell");
  const screen = await sameScreen(page, "shell", "shell.png");
  assert.ok(screen.includes("30"), screen.join("\n"));

  await korctl("writeln", "shell", "vim -N -u NONE notes.txt");
  await until("vim", async () => (await screenRows("shell")).some((row) => row.includes("notes.txt")));
  await korctl("write", "shell", "ihello from vim\x1b");
  await until("the text in vim", async () => (await screenRows("shell"))[0] === "hello from vim");
  await sameScreen(page, "shell", "vim.png");
  await korctl("write", "shell", ":q!\r");
  await until("the shell again", async () => /^foreground=bash$/m.test(await korctl("info", "shell")));

  await korctl("writeln", "shell", "htop -d 100");
  await until("htop", async () => (await screenRows("shell")).some((row) => /F10\s*Quit/.test(row)));
  await sameScreen(page, "shell", "htop.png");
  await korctl("write", "shell", "q");
  await until("the shell again", async () => /^foreground=bash$/m.test(await korctl("info", "shell")));
  await page.close();
});

test("taking over types into the shell, and another viewer sees it and who has it", async () => {
  await open("both");
  const first = await viewer("both");
  const second = await viewer("both", { width: 700, height: 400 });
  assert.equal(await statusText(first), "read-only");

  // Keys of a viewer that has not taken over go nowhere. (A page in a tab behind another draws
  // no frames, and a click waits for one: each is brought to the front first.)
  await second.bringToFront();
  await second.click("#terminal");
  await second.keyboard.type("echo not-$((1+1))\n");

  await first.bringToFront();
  await first.click("#take");
  await until("the take-over", async () => (await statusText(first)).startsWith("you have taken over"));
  await until("the second viewer to be told", async () => /viewer \d+ has taken over/.test(await statusText(second)));
  await first.keyboard.type("echo typed-$((6*7))");
  await first.keyboard.press("Enter");
  await until("the typed command's output", async () => (await korctl("read", "both", "--strip")).includes("typed-42"));
  assert.ok(!(await korctl("read", "both", "--strip")).includes("not-2"));
  // The session's timeline says that the browser typed it.
  assert.match(await korctl("record", "both", "--input"), /"m", "input from web \(pid \d+\)"/);
  await until("the second viewer to show it", async () => (await pageRows(second)).some((row) => row === "typed-42"));

  // The session follows the size of the one who has it; every viewer draws it at that size.
  const info = await korctl("info", "both");
  const size = JSON.stringify([Number(/^rows=(\d+)/m.exec(info)[1]), Number(/^cols=(\d+)/m.exec(info)[1])]);
  assert.notEqual(size, "[24,80]");
  const termSize = (page) => page.evaluate(() => JSON.stringify([window.korctlView.term.rows, window.korctlView.term.cols]));
  await until("the viewers' size", async () => (await termSize(first)) === size && (await termSize(second)) === size);
  await first.screenshot({ path: path.join(shots, "taken-over.png") });
  await second.bringToFront();
  await second.screenshot({ path: path.join(shots, "second-viewer.png") });

  await first.bringToFront();
  await first.click("#take");  // release
  await until("the release", async () => (await statusText(second)) === "read-only");
  await first.close();
  await second.close();
});

test("a secret typed with writeln --secret never reaches a page", async () => {
  await open("secret");
  const page = await viewer("secret");
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  const frames = [];
  cdp.on("Network.webSocketFrameReceived", ({ response }) =>
    frames.push(response.opcode === 2 ? Buffer.from(response.payloadData, "base64").toString("latin1") : response.payloadData));
  await korctl("writeln", "secret", "read -s -p 'pass: ' pw; echo; echo \"got ${#pw} bytes\"");
  await until("the prompt", async () => (await korctl("read", "secret")).includes("pass: "));
  await korctlWithInput("hunter2-sesame\n", "writeln", "secret", "--secret");
  await until("the answer on the page", async () => (await pageRows(page)).some((row) => row === "got 14 bytes"));
  assert.ok(frames.length > 0);
  assert.ok(!frames.some((frame) => frame.includes("hunter2")), "the secret reached the page");
  const listing = await page.evaluate(async () => (await fetch("/api/sessions")).text());
  assert.ok(!listing.includes("hunter2"));
  await page.close();
});

test("an ended session shows its last screen and its output", async () => {
  await open("gone");
  await korctl("run", "gone", "echo last-words");
  await korctl("writeln", "gone", "exit 3");
  await until("the end", async () => (await korctl("info", "gone")).includes("state=ended"));
  const page = await viewer("gone", { slowListing: 1500 });
  await sameScreen(page, "gone", "ended.png");
  await page.listingAnswered;
  let shown;
  await until("the ended state", async () => (shown = await statusText(page)).startsWith("ended: shell exited with status 3"))
    .catch((error) => assert.fail(`${error.message}; the page's status: ${JSON.stringify(shown)}`));
  await until("the output", async () => (await page.$eval("#output", (element) => element.textContent)).includes("last-words"));
  assert.equal(await page.$eval("#take", (element) => element.hidden), true);
  await page.close();
});

test("the sessions' table lists every session with its state and program", async () => {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 400 });
  await page.goto(url);
  assert.equal(new URL(page.url()).search, "", "the token stays out of the address");
  await korctl("writeln", "shell", "sleep 300");
  await until("the listing", async () => {
    const rows = await page.$$eval("#sessions tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    const shell = rows.find((row) => row[0] === "shell");
    return shell && shell[1] === "live" && shell[3] === "sleep" && rows.some((row) => row[0] === "gone" && row[1].startsWith("ended"));
  });
  await page.screenshot({ path: path.join(shots, "sessions.png") });
  await korctl("key", "shell", "interrupt");
  await page.close();
});

// ---- what the server refuses

function request(target, headers = {}) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = http.request({ hostname, port, path: target, headers: { Host: `${hostname}:${port}`, ...headers } }, (response) => {
      let body = "";
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    req.on("upgrade", (response, socket) => {
      socket.destroy();
      resolve({ status: response.statusCode, headers: response.headers, body: "" });
    });
    req.on("error", reject);
    req.end();
  });
}

test("without the token, from another site or to another host name, nothing is given", async () => {
  const token = new URL(url).searchParams.get("token");
  const { port } = new URL(origin);
  const cookie = { Cookie: `korctl_web_${port}=${token}` };
  const upgrade = { Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==" };

  assert.equal((await request("/api/sessions", cookie)).status, 200);
  const wrong = token.replace(/^./, (c) => (c === "0" ? "1" : "0"));
  const refused = [
    ["no token", "/api/sessions", {}],
    ["a wrong token", "/api/sessions", { Cookie: `korctl_web_${port}=${wrong}` }],
    ["a wrong token in the address", `/?token=${wrong}`, {}],
    ["a wrong bearer token", "/api/sessions", { Authorization: `Bearer ${wrong}` }],
    ["no token on the WebSocket", "/ws?session=shell", { ...upgrade, Origin: origin }],
  ];
  for (const [what, target, headers] of refused) {
    const started = Date.now();
    const response = await request(target, headers);
    assert.equal(response.status, 403, what);
    assert.ok(!response.body.includes("shell") && !response.body.includes("both"), what);
    if (what.includes("wrong")) assert.ok(Date.now() - started >= 900, `${what} costs time`);
  }

  const foreign = [
    ["a foreign Origin", "/api/sessions", { ...cookie, Origin: "http://evil.example" }, 403],
    ["a foreign Origin on the WebSocket", "/ws?session=shell", { ...cookie, ...upgrade, Origin: "http://evil.example" }, 403],
    ["a WebSocket without an Origin", "/ws?session=shell", { ...cookie, ...upgrade }, 403],
    ["a cross-site fetch", "/api/sessions", { ...cookie, "Sec-Fetch-Site": "cross-site" }, 403],
    ["another host name (DNS rebinding)", "/api/sessions", { ...cookie, Host: `evil.example:${port}` }, 400],
  ];
  for (const [what, target, headers, status] of foreign) {
    const response = await request(target, headers);
    assert.equal(response.status, status, what);
    assert.ok(!response.body.includes("shell"), what);
  }
  const ok = await request("/ws?session=shell", { ...cookie, ...upgrade, Origin: origin });
  assert.equal(ok.status, 101);

  // The page itself: the strict policy, and no script in it.
  const page = await request("/", cookie);
  assert.match(page.headers["content-security-policy"], /script-src 'self';/);
  assert.doesNotMatch(page.headers["content-security-policy"], /unsafe-eval|script-src[^;]*unsafe-inline/);
  assert.doesNotMatch(page.body, /<script(?![^>]*\ssrc=)[^>]*>/);
  assert.doesNotMatch(page.body, /\son[a-z]+=/i);
});
