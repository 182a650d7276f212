// korctl web's page: the sessions' table, and one session in a live terminal (xterm.js). The
// terminal always has the session's size and is scaled to fit this window; it only types into
// the session once this viewer has taken it over, and then the session follows its size.
"use strict";

(() => {
  // The page's policy lets in only style elements that carry its nonce; the terminal makes its
  // own, so every style element made here is given it.
  const nonce = document.querySelector('meta[name="korctl-style-nonce"]').content;
  const createElement = Document.prototype.createElement;
  Document.prototype.createElement = function (tag, options) {
    const element = createElement.call(this, tag, options);
    if (String(tag).toLowerCase() === "style") element.nonce = nonce;
    return element;
  };

  const $ = (id) => document.getElementById(id);
  const fontSize = 14;
  let listTimer = null;
  let view = null;  // the open session's state

  function formatIdle(seconds) {
    if (seconds < 60) return `${seconds}s`;
    if (seconds < 3600) return `${Math.floor(seconds / 60)}m${seconds % 60}s`;
    if (seconds < 86400) return `${Math.floor(seconds / 3600)}h${Math.floor((seconds % 3600) / 60)}m`;
    return `${Math.floor(seconds / 86400)}d${Math.floor((seconds % 86400) / 3600)}h`;
  }

  function cell(row, text, className) {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  // ---- the sessions' table

  // A listing that answers after a session was opened is dropped: the status line is the
  // session's by then (an ended session's reason would be wiped out).
  async function refreshList() {
    let sessions;
    try {
      const response = await fetch("/api/sessions", { credentials: "same-origin" });
      if (!response.ok) throw new Error(String(response.status));
      sessions = await response.json();
    } catch (error) {
      if (!view) $("status").textContent = "cannot reach korctl web";
      return;
    }
    if (view) return;
    $("status").textContent = "";
    const body = $("sessions").tBodies[0];
    body.replaceChildren();
    for (const session of sessions) {
      const row = body.insertRow();
      const name = cell(row, "");
      if (session.viewable) {
        const link = document.createElement("a");
        link.href = "#session=" + encodeURIComponent(session.name);
        link.textContent = session.name;
        name.append(link);
      } else {
        name.textContent = session.name;
      }
      const state = session.state === "ended" && session.endedReason ? `ended: ${session.endedReason}` : session.state;
      cell(row, state, session.state);
      cell(row, session.host ?? "-");
      cell(row, session.foreground || "-");
      cell(row, session.idleSeconds === undefined ? "-" : formatIdle(session.idleSeconds));
      cell(row, session.rows ? `${session.cols}×${session.rows}` : "-");
    }
    $("no-sessions").hidden = sessions.length > 0;
  }

  function showList() {
    closeSession();
    document.title = "korctl sessions";
    $("title").textContent = "sessions";
    $("list-view").hidden = false;
    $("terminal-view").hidden = true;
    $("take").hidden = true;
    $("viewers").textContent = "";
    refreshList();
    listTimer = setInterval(refreshList, 2000);
  }

  // ---- one session

  function cellSize(term) {
    const screen = term.element.querySelector(".xterm-screen");
    return { width: screen.offsetWidth / term.cols, height: screen.offsetHeight / term.rows };
  }

  // The terminal, at the session's size, scaled to this window.
  function fit() {
    if (!view) return;
    const box = $("terminal-box");
    const element = $("terminal");
    element.style.transform = "";
    const width = element.offsetWidth;
    const height = element.offsetHeight;
    if (!width || !height) return;
    const scale = Math.min(1.5, (box.clientWidth - 8) / width, (box.clientHeight - 8) / height);
    element.style.transform = `scale(${Math.max(0.2, scale)})`;
  }

  // The size this window would give the session: as many cells as fit at the normal font.
  function wantedSize() {
    const box = $("terminal-box");
    const size = cellSize(view.term);
    return {
      rows: Math.max(2, Math.floor((box.clientHeight - 8) / size.height)),
      cols: Math.max(10, Math.floor((box.clientWidth - 8) / size.width)),
    };
  }

  function send(message) {
    if (view && view.socket.readyState === WebSocket.OPEN) view.socket.send(JSON.stringify(message));
  }

  // Output bytes the terminal has taken are acknowledged, so the server knows how far behind
  // this page is (a page far behind is drawn the screen instead of the backlog).
  function taken(count) {
    if (!view) return;
    view.unacked += count;
    if (view.unacked >= 65536) flushAck();
    else if (!view.ackTimer) view.ackTimer = setTimeout(flushAck, 50);
  }
  function flushAck() {
    if (!view) return;
    clearTimeout(view.ackTimer);
    view.ackTimer = null;
    if (view.unacked > 0) send({ t: "ack", bytes: view.unacked });
    view.unacked = 0;
  }

  function showControl() {
    const holding = view.holder !== null && view.holder === view.viewer;
    view.holding = holding;
    const status = $("status");
    status.className = view.ended ? "ended" : holding ? "holding" : "";
    if (view.ended) status.textContent = `ended: ${view.endedReason}`;
    else if (holding) status.textContent = "you have taken over: your keys go to the session";
    else if (view.holder !== null) status.textContent = `read-only: viewer ${view.holder} has taken over`;
    else status.textContent = "read-only";
    $("viewers").textContent = `you are viewer ${view.viewer}, ${view.viewers} watching`;
    const take = $("take");
    take.hidden = view.ended;
    take.textContent = holding ? "Release" : "Take over";
    take.className = holding ? "release" : "";
    if (holding) view.term.focus();
  }

  async function showOutput(name) {
    $("ended-output").hidden = false;
    try {
      const response = await fetch("/api/output?session=" + encodeURIComponent(name), { credentials: "same-origin" });
      const output = await response.json();
      $("output").textContent = output.error ?? output.text;
      $("output-note").textContent = output.truncated ? "(the newest part)" : "";
    } catch (error) {
      $("output").textContent = "cannot read the output";
    }
  }

  function message(data) {
    const m = JSON.parse(data);
    const term = view.term;
    if (m.t === "hello") {
      view.viewer = m.viewer;
    } else if (m.t === "redraw") {
      // In order with the output before it: the terminal is reset and sized when it has taken
      // everything written so far; the drawing comes next.
      term.write(new Uint8Array(0), () => {
        term.reset();
        term.resize(m.cols, m.rows);
        view.redraws += 1;
        fit();
      });
      return;
    } else if (m.t === "control") {
      view.holder = m.holder;
      view.viewers = m.viewers;
    } else if (m.t === "ended") {
      view.ended = true;
      view.endedReason = m.reason;
      showOutput(view.name);
    } else if (m.t === "notice") {
      $("status").textContent = m.text;
      return;
    }
    showControl();
  }

  function openSession(name) {
    closeSession();
    clearInterval(listTimer);
    document.title = `${name} — korctl`;
    $("title").textContent = name;
    $("list-view").hidden = true;
    $("terminal-view").hidden = false;
    $("ended-output").hidden = true;
    $("output").textContent = "";
    const term = new Terminal({ fontSize, scrollback: 1000, cursorBlink: false, allowProposedApi: false });
    term.open($("terminal"));
    const socket = new WebSocket(`ws://${location.host}/ws?session=${encodeURIComponent(name)}`);
    socket.binaryType = "arraybuffer";
    view = { name, term, socket, viewer: null, holder: null, viewers: 0, holding: false, ended: false,
             endedReason: "", unacked: 0, ackTimer: null, redraws: 0 };
    window.korctlView = view;  // what the page shows, for its tests
    const encoder = new TextEncoder();
    term.onData((data) => {
      if (view.holding) socket.send(encoder.encode(data));
    });
    term.onBinary((data) => {
      if (view.holding) socket.send(Uint8Array.from(data, (c) => c.charCodeAt(0)));
    });
    socket.onmessage = (event) => {
      if (typeof event.data === "string") return message(event.data);
      const bytes = new Uint8Array(event.data);
      term.write(bytes, () => taken(bytes.length));
    };
    socket.onclose = () => {
      if (view && view.socket === socket) $("status").textContent = "disconnected from korctl web";
    };
    fit();
  }

  function closeSession() {
    if (!view) return;
    view.socket.onclose = null;
    view.socket.close();
    clearTimeout(view.ackTimer);
    view.term.dispose();
    $("terminal").replaceChildren();
    view = null;
  }

  $("take").addEventListener("click", () => {
    if (!view) return;
    if (view.holding) send({ t: "release" });
    else send({ t: "take", ...wantedSize() });
  });

  let resizeTimer = null;
  window.addEventListener("resize", () => {
    fit();
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      if (view && view.holding) send({ t: "size", ...wantedSize() });
    }, 200);
  });

  function route() {
    const match = /^#session=(.+)$/.exec(location.hash);
    if (match) openSession(decodeURIComponent(match[1]));
    else showList();
  }
  window.addEventListener("hashchange", route);
  route();
})();
