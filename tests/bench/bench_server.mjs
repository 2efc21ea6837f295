// The bench's stand-in for the chat service: serves /chat on http://localhost:PORT (127.0.0.1 and
// ::1 only) and hears back from that page. The page reports its load event, then asks for tasks
// (a long poll the bench answers when it is ready) and posts their results.
import http from "node:http";
import { EventEmitter } from "node:events";

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Talvora</title></head>
<body><h1>bench</h1><p>A page of the same weight for every program.</p>
<script>
"use strict";
const post = (path, body) =>
  fetch(path, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
const targets = {
  bridge: () => window.murmeloHelper.getCloseToTray(),
  invoke: () => window.__murmeloInvoke("get_close_to_tray", {}),
  // The bridge wrapper's steps one at a time, to see which of them costs.
  invokeWrapped: () => new Promise((resolve) => resolve(window.__murmeloInvoke("get_close_to_tray", {}))),
  invokeFallback: () => window.__murmeloInvoke("get_close_to_tray", {}).then(undefined, () => false),
  // The way through without the command: a name the program does not know is refused first.
  unknown: () => window.__murmeloInvoke("no_such_command", {}).then(undefined, () => null),
  // One crossing into the relay's world and back, no message: a call event the relay declines.
  crossing: () => document.dispatchEvent(new CustomEvent("murmelo-invoke-call", { detail: "x", cancelable: true })),
  // The same with one event initialised afresh each time, as the invoke function sends its calls.
  crossingReused: () => {
    reused.initCustomEvent("murmelo-invoke-call", false, true, "x");
    return document.dispatchEvent(reused);
  },
  raw: () => window.webkit.messageHandlers.benchEcho.postMessage("x"),
  // A frame of the screen, and the raw handler answering a string of the same length.
  frame: () => window.murmeloHelper.captureFrame(),
  rawFrame: (task) => window.webkit.messageHandlers.benchText.postMessage(task.chars),
  // Other ways for the minimal program to hand over the same text: a response of its URI scheme,
  // alone and after a message round trip (as a reply carrying only a ticket would be), and a call
  // of a page function with the text as its argument ahead of the message's reply.
  rawFetch: (task) => fetch("bench-text://text/" + task.chars).then((r) => r.text()),
  rawTicketFetch: (task) => window.webkit.messageHandlers.benchEcho.postMessage("x")
    .then(() => fetch("bench-text://text/" + task.chars)).then((r) => r.text()),
  rawCallReply: (task) => new Promise((resolve, reject) => {
    let text;
    window.__benchTake = (t) => { text = t; };
    window.webkit.messageHandlers.benchPushReply.postMessage(task.chars)
      .then(() => (text === undefined ? reject(new Error("the call came after the reply")) : resolve(text)));
  }),
};
const reused = new CustomEvent("murmelo-invoke-call", { cancelable: true });
// Frames need a screen worth the name: seeded noise over part of the page, drawn once, after
// which the screen stays as it is (so the program answers from its last frame).
let painted = null;
const paint = () => painted || (painted = new Promise((resolve) => {
  const canvas = document.createElement("canvas");
  canvas.width = Math.floor(innerWidth * 0.7);
  canvas.height = Math.floor(innerHeight * 0.7);
  canvas.style.cssText = "position:fixed;left:0;top:0";
  const g = canvas.getContext("2d");
  const image = g.createImageData(canvas.width, canvas.height);
  let seed = 7;
  for (let i = 0; i < image.data.length; i += 4) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    image.data[i] = 96 + (seed >>> 26);
    image.data[i + 1] = 128 + ((seed >>> 20) & 63);
    image.data[i + 2] = 160 + ((seed >>> 14) & 63);
    image.data[i + 3] = 255;
  }
  g.putImageData(image, 0, 0);
  document.body.appendChild(canvas);
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 1000)));
}));
const summarise = (value) => typeof value === "string" && value.length > 64 ? { length: value.length } : value;
async function checkedCall(task) {
  if (task.target === "frame" || (task.target.startsWith("raw") && task.target !== "raw")) await paint();
  const target = targets[task.target];
  const call = () => target(task);
  // One checked call first: a rejected call would time the error path instead.
  let check;
  try { check = { ok: true, value: summarise(await call()) }; } catch (e) { check = { ok: false, error: String(e) }; }
  return { call, check };
}
async function roundTrips(task) {
  const { call, check } = await checkedCall(task);
  for (let i = 0; i < task.warmup; i++) await call();
  const perCallUs = [];
  for (let b = 0; b < task.batches; b++) {
    // Batches, because performance.now() is coarsened; one batch gives one per-call mean.
    const start = performance.now();
    for (let i = 0; i < task.perBatch; i++) await call();
    perCallUs.push(((performance.now() - start) * 1000) / task.perBatch);
  }
  return { target: task.target, check, perCallUs };
}
// CPU time per call: the bench reads every process's CPU time when the mark arrives and again
// when the result does, so only the calls (and one small POST) fall between the two readings.
async function cpuCalls(task) {
  const { call, check } = await checkedCall(task);
  for (let i = 0; i < task.warmup; i++) await call();
  await post("/mark", {});
  const start = performance.now();
  for (let i = 0; i < task.calls; i++) await call();
  return { target: task.target, check, calls: task.calls, wallMs: performance.now() - start };
}
const tasks = { roundTrips, cpuCalls };
window.addEventListener("load", async () => {
  await post("/loaded", {
    pageTime: performance.timeOrigin + performance.now(),
    bridge: typeof window.murmeloHelper === "object",
    raw: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.benchEcho),
  });
  for (;;) {
    const task = await (await fetch("/next", { method: "POST" })).json();
    if (!tasks[task.kind]) break;
    let result;
    try { result = await tasks[task.kind](task); } catch (e) { result = { target: task.target, error: String(e) }; }
    await post("/result", result);
  }
});
</script></body></html>
`;

function readBody(req) {
  return new Promise((resolve, reject) => {
    let text = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => { text += chunk; });
    req.on("end", () => resolve(text));
    req.on("error", reject);
  });
}

// Events: "requested" ({ at }: the page's request arrived), "loaded" ({ at, pageTime, ... }),
// "mark" (the page is about to start timed calls; its listeners run before the page hears back),
// "result" (the page's result). Times are this
// process's performance.now(), the clock the bench starts programs by.
export async function startBenchServer({ port = 3031, waitForPortMs = 60_000 } = {}) {
  const events = new EventEmitter();
  let waiting = [];     // /next requests parked until the bench hands out a task
  let queued = [];      // tasks handed out before the page asked

  const handler = async (req, res) => {
    const at = performance.now();
    const url = new URL(req.url, "http://localhost");
    if (req.method === "GET" && url.pathname === "/chat") {
      events.emit("requested", { at });
      res.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      res.end(PAGE);
    } else if (req.method === "POST" && url.pathname === "/loaded") {
      const body = JSON.parse((await readBody(req)) || "{}");
      res.writeHead(204).end();
      events.emit("loaded", { at, ...body });
    } else if (req.method === "POST" && url.pathname === "/next") {
      await readBody(req);
      if (queued.length > 0) sendJson(res, queued.shift());
      else waiting.push(res);
    } else if (req.method === "POST" && url.pathname === "/mark") {
      await readBody(req);
      events.emit("mark", { at });
      res.writeHead(204).end();
    } else if (req.method === "POST" && url.pathname === "/result") {
      const body = JSON.parse((await readBody(req)) || "{}");
      res.writeHead(204).end();
      events.emit("result", body);
    } else {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found\n");
    }
  };
  const sendJson = (res, value) => {
    res.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" });
    res.end(JSON.stringify(value));
  };

  // The program grants its bridge to its development origin (http://localhost:3031 unless built
  // with another), which may be either address.
  const servers = [];
  for (const host of ["127.0.0.1", "::1"]) {
    const server = http.createServer(handler);
    server.keepAliveTimeout = 60_000;
    const end = Date.now() + waitForPortMs;
    for (;;) {
      try {
        await new Promise((resolve, reject) => {
          server.once("error", reject);
          server.listen(port, host, () => { server.off("error", reject); resolve(); });
        });
        servers.push(server);
        break;
      } catch (error) {
        // Others on this machine use the same port for their tests; wait for it to free up.
        if (error.code === "EADDRINUSE" && Date.now() < end) {
          await new Promise((r) => setTimeout(r, 500));
          continue;
        }
        if (host === "::1" && error.code === "EADDRNOTAVAIL") break;
        for (const s of servers) s.close();
        throw error;
      }
    }
  }

  return {
    events,
    // Hands the page a task; { kind: "done" } lets it stop asking.
    give(task) {
      if (waiting.length > 0) sendJson(waiting.shift(), task);
      else queued.push(task);
    },
    // Forgets parked requests of a page that is gone.
    reset() {
      for (const res of waiting) res.destroy();
      waiting = [];
      queued = [];
    },
    close: () => Promise.all(servers.map((s) => new Promise((resolve) => {
      s.close(() => resolve());
      s.closeAllConnections();
    }))),
  };
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  const port = Number(process.argv[process.argv.indexOf("--port") + 1]) || 3031;
  const server = await startBenchServer({ port, waitForPortMs: 0 });
  server.events.on("loaded", (e) => console.log("loaded", JSON.stringify(e)));
  server.events.on("result", (e) => console.log("result", JSON.stringify(e)));
  console.log(`bench page on http://localhost:${port}/chat`);
}
