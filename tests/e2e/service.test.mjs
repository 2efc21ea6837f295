// The pieces of the e2e setup that do not need the program: the demo service's routes and
// command line, the test service's page plumbing, and the stand-ins for the browsers.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { statSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { challengeOf, createDemoService, listenLoopback, notFound } from "../../tools/demo_service/server.mjs";
import { createProfile, waitUntil } from "./harness.mjs";
import { startTestService } from "./test_service.mjs";

const SERVER = fileURLToPath(new URL("../../tools/demo_service/server.mjs", import.meta.url));
const run = promisify(execFile);

const get = (base, pathAndQuery, init) => fetch(new URL(pathAndQuery, base), { redirect: "manual", ...init });
const newVerifier = () => randomBytes(32).toString("base64url");

describe("demo service", () => {
  let listening;
  let demo;
  let base;
  before(async () => {
    demo = createDemoService();
    listening = await listenLoopback((req, res) => demo.handle(req, res) || notFound(res), { port: 0, host: "127.0.0.1" });
    base = `http://127.0.0.1:${listening.port}`;
  });
  after(() => listening.close());

  it("serves the chat page, with a control for every bridge method of the available features", async () => {
    const response = await get(base, "/chat");
    assert.equal(response.status, 200);
    assert.match(response.headers.get("content-type"), /^text\/html/);
    const html = await response.text();
    assert.match(html, /Desktop helper/);
    for (const method of ["setRemotePassword", "remotePasswordSet", "getRemotePassword", "verifyRemoteControl",
      "getTrusted", "setTrusted", "remoteSession", "getRemoteSessions", "clearRemoteSessions", "getCloseToTray",
      "setCloseToTray", "googleSignIn", "saveFile", "askPermission", "captureFrame", "notify", "minibar"]) {
      assert.ok(html.includes(`"${method}"`), `no control calls ${method}`);
    }
    assert.match(html, /crypto\.subtle\.digest\("SHA-256"/);
  });

  it("sends / to the chat page and answers 404 for anything else", async () => {
    const root = await get(base, "/");
    assert.equal(root.status, 302);
    assert.equal(root.headers.get("location"), "/chat");
    for (const [method, where] of [["GET", "/nothing"], ["POST", "/chat"], ["GET", "/chat/more"]]) {
      assert.equal((await get(base, where, { method })).status, 404, `${method} ${where}`);
    }
  });

  it("refuses to start a sign-in without a well-formed challenge", async () => {
    for (const query of ["", "?desktop=", "?desktop=short", `?desktop=${"a".repeat(42)}.`, `?desktop=${"a".repeat(44)}`]) {
      const response = await get(base, `/auth/google${query}`);
      assert.equal(response.status, 400, `query ${JSON.stringify(query)}`);
      assert.doesNotMatch(await response.text(), /murmelo:\/\//);
    }
  });

  it("hands out a ticket that signs in once, and only with the verifier of its challenge", async () => {
    const verifier = newVerifier();
    const page = await get(base, `/auth/google?desktop=${challengeOf(verifier)}`);
    assert.equal(page.status, 200);
    const link = (await page.text()).match(/href="(murmelo:\/\/login\?ticket=([^"]*))"/);
    assert.ok(link, "no murmelo:// link on the sign-in page");
    const ticket = link[2];
    assert.match(ticket, /^[A-Za-z0-9_-]{24}$/);

    const signIn = (t, v) => get(base, `/auth/desktop?ticket=${encodeURIComponent(t)}&verifier=${encodeURIComponent(v)}`);
    const first = await signIn(ticket, verifier);
    assert.equal(first.status, 200);
    assert.match(await first.text(), /Signed in/);
    const again = await signIn(ticket, verifier);
    assert.equal(again.status, 403, "a ticket signed in twice");
    assert.match(await again.text(), /Sign-in failed/);
  });

  it("refuses wrong verifiers and unknown tickets, and a refused ticket is spent", async () => {
    const verifier = newVerifier();
    const cases = [
      ["another verifier", newVerifier()],
      ["no verifier", ""],
      ["the challenge itself", challengeOf(verifier)],
      ["the verifier in upper case", verifier.toUpperCase()],
    ];
    for (const [label, wrong] of cases) {
      const ticket = demo.issueTicket(challengeOf(verifier));
      const refused = await get(base, `/auth/desktop?ticket=${ticket}&verifier=${encodeURIComponent(wrong)}`);
      assert.equal(refused.status, 403, label);
      assert.match(await refused.text(), /Sign-in failed/, label);
      const later = await get(base, `/auth/desktop?ticket=${ticket}&verifier=${verifier}`);
      assert.equal(later.status, 403, `${label}: the ticket still worked afterwards`);
    }
    assert.equal((await get(base, `/auth/desktop?ticket=unknown&verifier=${verifier}`)).status, 403);
    assert.equal((await get(base, "/auth/desktop")).status, 403);
  });

  it("computes the challenge as base64url of the verifier's SHA-256 (RFC 7636 example)", () => {
    assert.equal(challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });
});

describe("demo service command line", () => {
  it("serves on loopback and stops cleanly on SIGTERM", async () => {
    const child = spawn(process.execPath, [SERVER, "--port", "0", "--host", "127.0.0.1"], { stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (chunk) => { output += chunk; });
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    try {
      const url = await waitUntil(() => output.match(/(http:\/\/127\.0\.0\.1:\d+\/chat)/)?.[1], { what: "the service's address" });
      assert.equal((await fetch(url)).status, 200);
    } finally {
      child.kill("SIGTERM");
    }
    assert.deepEqual(await exited, { code: 0, signal: null });
  });

  it("refuses addresses other than loopback and unknown options", async () => {
    for (const args of [["--host", "0.0.0.0"], ["--host", "::"], ["--host", "192.168.1.10"], ["--host", "example.org"],
      ["--port", "http"], ["--verbose"]]) {
      const failure = await run(process.execPath, [SERVER, "--port", "0", ...args]).then(() => null, (error) => error);
      assert.ok(failure, `started with ${args.join(" ")}`);
      assert.equal(failure.code, 1, args.join(" "));
      assert.ok(failure.stderr.length > 0, `${args.join(" ")}: no message`);
    }
  });

  it("listens on both loopback addresses for localhost", async () => {
    const listening = await listenLoopback((req, res) => notFound(res), { port: 0, host: "localhost" });
    try {
      const addresses = listening.servers.map((s) => s.address().address);
      assert.equal(addresses[0], "127.0.0.1");
      for (const address of addresses) assert.ok(["127.0.0.1", "::1"].includes(address), address);
      assert.equal((await fetch(`http://127.0.0.1:${listening.port}/x`)).status, 404);
    } finally {
      await listening.close();
    }
  });
});

describe("test service", () => {
  let service;
  before(async () => { service = await startTestService({ port: 0 }); });
  after(() => service.close());

  // Plays the page's part: fetches tasks and runs them the way page_runtime.js does.
  async function fakePage(page, tools = {}) {
    await fetch(`${service.origin}/report`, {
      method: "POST",
      body: JSON.stringify({ page, kind: "hello", data: { href: `${service.origin}/chat` } }),
    });
    const abort = new AbortController();
    const loop = (async () => {
      for (;;) {
        let task;
        try {
          const response = await fetch(`${service.origin}/e2e/task?page=${page}`, { signal: abort.signal });
          if (response.status !== 200) continue;
          task = await response.json();
        } catch (error) {
          if (abort.signal.aborted) return;
          throw error;
        }
        let outcome;
        try {
          outcome = { ok: true, value: await (0, eval)(`(${task.source})`)(task.arg, tools) };
        } catch (error) {
          outcome = { ok: false, error: String(error) };
        }
        await fetch(`${service.origin}/report`, {
          method: "POST",
          body: JSON.stringify({ page, kind: "result", task: task.id, ...outcome }),
        });
      }
    })();
    return { stop: () => { abort.abort(); return loop; } };
  }

  it("serves a numbered test page for /chat and a landing page, both loading the runtime", async () => {
    const pages = [];
    for (const where of ["/chat", "/chat", "/e2e/landing"]) {
      const html = await (await fetch(`${service.origin}${where}`)).text();
      assert.match(html, /<script src="\/e2e\/runtime\.js">/);
      pages.push(Number(html.match(/page: (\d+)/)[1]));
    }
    assert.equal(new Set(pages).size, 3, `page numbers ${pages}`);
    const runtime = await fetch(`${service.origin}/e2e/runtime.js`);
    assert.match(runtime.headers.get("content-type"), /javascript/);
    assert.match(await runtime.text(), /\/e2e\/task\?page=/);
  });

  it("serves the frame page under its second origin too", async () => {
    const response = await fetch(`${service.otherOrigin}/e2e/frame?run=x`);
    assert.equal(response.status, 200);
    assert.match(await response.text(), /\/e2e\/frame\.js/);
  });

  it("runs tasks in the page in order and returns their values and errors", async () => {
    const page = 9001;
    const fake = await fakePage(page, { twice: (n) => 2 * n });
    try {
      const found = await service.waitPage((hello) => hello.href.endsWith("/chat"), { after: 9000 });
      assert.equal(found.id, page);
      assert.deepEqual(await found.run((arg, t) => ({ doubled: t.twice(arg.n), text: arg.text }), { n: 21, text: "é ✓" }),
        { doubled: 42, text: "é ✓" });
      assert.equal(await found.run(async () => "later"), "later");
      await assert.rejects(found.run(() => { throw new Error("boom in the page"); }),
        /task failed in the page: Error: boom in the page/);
      assert.equal(await found.run(() => undefined), undefined);
    } finally {
      await fake.stop();
    }
  });

  it("holds a task for a page until the page asks for it", async () => {
    const page = 9002;
    await fetch(`${service.origin}/report`, { method: "POST", body: JSON.stringify({ page, kind: "hello", data: { href: "x" } }) });
    const found = await service.waitPage(() => true, { after: 9001 });
    const result = found.run((arg) => arg + 1, 41);
    const fake = await fakePage(page);
    try {
      assert.equal(await result, 42);
    } finally {
      await fake.stop();
    }
  });

  it("refuses reports that are not JSON objects with a kind", async () => {
    for (const body of ["not json", "[]", "{}", JSON.stringify({ kind: 3 })]) {
      const response = await fetch(`${service.origin}/report`, { method: "POST", body });
      assert.equal(response.status, 400, body);
    }
  });

  it("keeps the demo's sign-in routes and records each desktop sign-in", async () => {
    const verifier = newVerifier();
    const ticket = service.issueTicket(challengeOf(verifier));
    const response = await fetch(`${service.origin}/auth/desktop?ticket=${ticket}&verifier=${verifier}`);
    assert.equal(response.status, 200);
    const entry = await service.wait(() => service.signIns.find((s) => s.ticket === ticket));
    assert.deepEqual(entry, { ticket, verifier, ok: true });
    assert.ok(service.requests.some((r) => r.path === "/auth/desktop" && r.url.includes(ticket)));
  });

  it("times out a wait with a message that says what it waited for", async () => {
    await assert.rejects(service.waitReport(() => false, { timeout: 50, what: "a report that never comes" }),
      /timed out after 50 ms waiting for a report that never comes/);
  });
});

describe("browser stand-ins", () => {
  let dir;
  let profile;
  before(async () => {
    dir = await mkdtemp(path.join(tmpdir(), "murmelo-e2e-selftest-"));
    profile = await createProfile(dir);
  });
  after(() => rm(dir, { recursive: true, force: true }));

  it("Chrome on the program's PATH records its arguments exactly", async () => {
    const args = ["http://127.0.0.1:9/a b?c=d&e", "", "--flag"];
    await run("google-chrome", args, { env: profile.env() });
    await run("google-chrome-stable", ["second"], { env: profile.env() });
    assert.deepEqual(profile.chrome.calls(), [args, ["second"]]);
  });

  it("the desktop's default handler for web, mail, telephone and ftp addresses is the recorder", async (t) => {
    const gio = await run("gio", ["version"]).then(() => true, () => false);
    if (!gio) return t.skip("gio (libglib2.0-bin) is not installed");
    const urls = ["http://localhost:3031/auth/google?desktop=abc", "https://example.org/x", "mailto:a@example.org",
      "tel:+4930123456", "ftp://127.0.0.1/file"];
    const chromeBefore = profile.chrome.calls().length;
    for (const url of urls) await run("gio", ["open", url], { env: profile.env() });
    const calls = await waitUntil(() => (profile.defaultHandler.calls().length === urls.length ? profile.defaultHandler.calls() : undefined),
      { what: "every address at the default handler" });
    assert.deepEqual(calls.map((c) => c[0]).sort(), [...urls].sort());
    assert.ok(calls.every((c) => c.length === 1), JSON.stringify(calls));
    assert.equal(profile.chrome.calls().length, chromeBefore, "gio started the Chrome stand-in");
  });

  it("gives each run private folders, the runtime folder with mode 0700", async () => {
    assert.equal(statSync(profile.runtimeDir).mode & 0o777, 0o700);
    const env = profile.env();
    for (const name of ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"]) {
      assert.ok(env[name].startsWith(dir), `${name}=${env[name]}`);
    }
    assert.ok(env.PATH.startsWith(`${profile.fakeBin}:`));
    assert.equal(env.MURMELO_URL, "http://localhost:3031");
  });
});
