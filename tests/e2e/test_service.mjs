// The chat service as the e2e tests see it: the demo service's routes (sign-in included) with
// test pages in front. Every page it serves reports to /report and runs the tasks a test hands
// it through a long poll, so a test drives the real page inside the program step by step.
import { EventEmitter } from "node:events";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { createDemoService, listenLoopback, notFound, send } from "../../tools/demo_service/server.mjs";

const here = (name) => fileURLToPath(new URL(name, import.meta.url));
const RUNTIME = readFileSync(here("./page_runtime.js"));
const FRAME = readFileSync(here("./page_frame.js"));
const POLL_HOLD_MS = 15_000;
// Whole screen pictures come back as Base64 text of a few megabytes.
const MAX_REPORT_BYTES = 32 << 20;
export const DEFAULT_WAIT_MS = 30_000;

function testPage(page, title) {
  return `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>${title}</title>
<script>
window.__e2e = { page: ${page} };
// The bridge runs before this script; the ready event can therefore have fired already.
window.__e2eEarly = { helperType: typeof window.murmeloHelper, ready: false };
window.addEventListener("murmelohelperready", () => { window.__e2eEarly.ready = true; });
</script>
<script src="/e2e/runtime.js"></script>
</head><body><h1>${title}</h1><main id="main"></main></body></html>`;
}

const FRAME_PAGE = `<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>frame</title></head>
<body>framed document<script src="/e2e/frame.js"></script></body></html>`;

// Resolves with the first value of `probe` that is not undefined, re-probing on every change.
function waitOn(emitter, probe, { timeout = DEFAULT_WAIT_MS, what = "condition" } = {}) {
  return new Promise((resolve, reject) => {
    const check = () => {
      let value;
      try {
        value = probe();
      } catch (error) {
        finish();
        reject(error);
        return;
      }
      if (value !== undefined) {
        finish();
        resolve(value);
      }
    };
    const timer = setTimeout(() => {
      finish();
      reject(new Error(`timed out after ${timeout} ms waiting for ${what}`));
    }, timeout).unref(); // an abandoned wait must not hold the test process open
    const finish = () => {
      clearTimeout(timer);
      emitter.off("change", check);
    };
    emitter.on("change", check);
    check();
  });
}

export class TestPage {
  constructor(service, hello) {
    this.service = service;
    this.id = hello.page;
    this.hello = hello.data;
  }

  get url() {
    return new URL(this.hello.href);
  }

  // Runs `fn(arg, tools)` in the page and returns its value; `fn` is sent as source text, so it
  // sees only its arguments, never variables of the test.
  async run(fn, arg, { timeout = DEFAULT_WAIT_MS } = {}) {
    const task = this.service.enqueue(this.id, String(fn), arg);
    const what = `page ${this.id} (${this.hello.href}) to run task ${task.id}`;
    const report = await Promise.race([
      waitOn(this.service.changes, () => this.service.reports.find((r) => r.kind === "result" && r.task === task.id),
        { timeout, what: `${what} (did it navigate away?)` }),
      // A program that dies meanwhile fails the wait at once, with its exit status.
      ...this.service.watched.map((program) => program.exited.then((exit) => {
        throw new Error(`${program.label} exited (${JSON.stringify(exit)}) while waiting for ${what}`);
      })),
    ]);
    if (!report.ok) throw new Error(`task failed in the page: ${report.error}`);
    return report.value;
  }
}

export async function startTestService({ port = 0 } = {}) {
  const demo = createDemoService();
  const changes = new EventEmitter();
  changes.setMaxListeners(0);
  const reports = [];
  const requests = [];
  const signIns = [];
  const queues = new Map(); // page -> { tasks: [], waiting: response or null }
  let pages = 0;
  let tasks = 0;

  demo.events.on("sign-in", (entry) => {
    signIns.push(entry);
    changes.emit("change");
  });

  const queueOf = (page) => {
    if (!queues.has(page)) queues.set(page, { page, tasks: [], waiting: null, delivered: null });
    return queues.get(page);
  };

  function deliver(queue) {
    if (!queue.waiting || queue.tasks.length === 0) return;
    const { response, timer } = queue.waiting;
    queue.waiting = null;
    clearTimeout(timer);
    queue.delivered = queue.tasks.shift();
    send(response, 200, "application/json", JSON.stringify(queue.delivered));
  }

  function enqueue(page, source, arg) {
    const task = { id: ++tasks, source, arg };
    const queue = queueOf(page);
    queue.tasks.push(task);
    deliver(queue);
    return task;
  }

  function poll(url, res) {
    const queue = queueOf(Number(url.searchParams.get("page")));
    // A page asks for its next task only after reporting the last one. An unreported task was
    // lost on the way (its document went away, or WebKit cancelled the document's loads when it
    // refused a top-level navigation of a page with frames), so it is handed out again.
    const lost = queue.delivered;
    queue.delivered = null;
    if (lost && !reports.some((r) => r.kind === "result" && r.page === queue.page && r.task === lost.id)) {
      queue.tasks.unshift(lost);
    }
    if (queue.waiting) send(queue.waiting.response, 204, "text/plain", ""); // a reloaded poller replaces the old one
    const timer = setTimeout(() => {
      if (queue.waiting && queue.waiting.response === res) queue.waiting = null;
      send(res, 204, "text/plain", "");
    }, POLL_HOLD_MS);
    queue.waiting = { response: res, timer };
    res.on("close", () => {
      if (queue.waiting && queue.waiting.response === res) {
        clearTimeout(timer);
        queue.waiting = null;
      }
    });
    deliver(queue);
  }

  function report(req, res) {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size <= MAX_REPORT_BYTES) chunks.push(chunk);
    });
    req.on("end", () => {
      let body;
      try {
        if (size > MAX_REPORT_BYTES) throw new Error("too large");
        body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
        if (!body || typeof body !== "object" || typeof body.kind !== "string") throw new Error("no kind");
      } catch (error) {
        send(res, 400, "text/plain", `bad report: ${error.message}\n`);
        return;
      }
      reports.push({ ...body, at: Date.now() });
      send(res, 204, "text/plain", "");
      changes.emit("change");
    });
  }

  function handle(req, res) {
    const url = new URL(req.url, "http://service.invalid");
    requests.push({ method: req.method, host: req.headers.host, url: req.url, path: url.pathname, at: Date.now() });
    changes.emit("change");
    if (req.method === "POST" && url.pathname === "/report") return report(req, res);
    if (req.method === "GET") {
      switch (url.pathname) {
        case "/chat":
        case "/e2e/landing":
          return send(res, 200, "text/html; charset=utf-8", testPage(++pages, url.pathname));
        case "/e2e/runtime.js":
          return send(res, 200, "text/javascript; charset=utf-8", RUNTIME);
        case "/e2e/frame":
          return send(res, 200, "text/html; charset=utf-8", FRAME_PAGE);
        case "/e2e/frame.js":
          return send(res, 200, "text/javascript; charset=utf-8", FRAME);
        case "/e2e/task":
          return poll(url, res);
      }
    }
    if (!demo.handle(req, res)) notFound(res);
  }

  const listening = await listenLoopback(handle, { port, host: "localhost" });

  const service = {
    port: listening.port,
    origin: `http://localhost:${listening.port}`,
    // The same server under another origin: a cross-origin frame of the chat page.
    otherOrigin: `http://127.0.0.1:${listening.port}`,
    reports,
    requests,
    // Programs whose pages this service serves: `run` gives up when one of them exits.
    watched: [],
    signIns,
    changes,
    enqueue,
    issueTicket: (challenge) => demo.issueTicket(challenge),
    wait: (probe, options) => waitOn(changes, probe, options),

    // The next page (a hello report) that satisfies `match`, newest last; `after` skips earlier ones.
    async waitPage(match = () => true, { after = 0, ...options } = {}) {
      const hello = await waitOn(changes,
        () => reports.find((r) => r.kind === "hello" && r.page > after && match(r.data)),
        { what: "a test page to load", ...options });
      return new TestPage(service, hello);
    },

    waitReport(match, options) {
      return waitOn(changes, () => reports.find(match), { what: "a report", ...options });
    },

    async close() {
      for (const queue of queues.values()) {
        if (queue.waiting) {
          clearTimeout(queue.waiting.timer);
          queue.waiting = null;
        }
      }
      await listening.close();
    },
  };
  return service;
}

// A second site on another port: anything that reaches it escaped the program's window.
export async function startOtherSite() {
  const requests = [];
  const listening = await listenLoopback((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    send(res, 200, "text/html; charset=utf-8", "<!DOCTYPE html><title>other site</title><p>another site</p>");
  }, { port: 0, host: "127.0.0.1" });
  return {
    origin: `http://127.0.0.1:${listening.port}`,
    requests,
    close: () => listening.close(),
  };
}
