"use strict";
const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { makePage, element, Click, flush, VERSION } = require("./fake_page.js");

function installedPage(options) {
  const page = makePage(options);
  page.install();
  return page;
}

// Collects rejections nobody handled while `body` runs and the queue drains.
async function unhandledDuring(body) {
  const seen = [];
  const onUnhandled = (reason) => seen.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    await body();
    await flush();
    await flush();
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
  return seen;
}

// How a method's promise turns the command's outcome into its own value.
const passes = (fallback) => ({ kind: "result", fallback });
const FIXED = { kind: "fixed" };
const FIRE = { kind: "fire" };
const RAW = { kind: "raw" };
const TRUTHY = { kind: "truthy" };

// Every bridge method: a call, the command it must send with the exact argument
// object, and how its promise reports success and failure.
const METHODS = [
  ["askPermission", ["camera", "Ana"], "ask_permission", { name: "camera", who: "Ana" }, passes(false)],
  ["minibar", [{ muted: true }], "minibar_update", { state: '{"muted":true}' }, FIRE],
  ["attention", [1], "call_attention", { on: true }, passes(undefined)],
  ["setRemotePassword", [1234], "set_remote_password", { password: "1234" }, FIXED],
  ["remotePasswordSet", [], "remote_password_set", {}, passes(false)],
  ["getRemotePassword", [], "get_remote_password", {}, passes(null)],
  ["verifyRemoteControl", [1, null, undefined], "verify_remote_control",
    { nonce: "1", resp: "null", sid: "undefined" }, TRUTHY],
  ["getUnattended", [], "get_unattended", {}, passes(false)],
  ["setUnattended", ["yes"], "set_unattended", { on: true }, passes(false)],
  ["remoteBannerActive", [0], "remote_banner_active", { active: false }, FIRE],
  ["remoteSession", [null, "x"], "remote_session", { name: "null", start: true }, FIRE],
  ["getRemoteSessions", [], "get_remote_sessions", {}, passes([])],
  ["clearRemoteSessions", [], "clear_remote_sessions", {}, FIXED],
  ["getTrusted", [], "get_trusted", {}, passes([])],
  ["setTrusted", [42, ""], "set_trusted", { id: "42", on: false }, FIXED],
  ["sessionStarted", ["Ben"], "session_started", { name: "Ben" }, FIRE],
  ["sessionEnded", [], "session_ended", {}, FIRE],
  ["sharingStarted", [undefined], "sharing_started", { name: "undefined" }, FIRE],
  ["sharingEnded", [], "sharing_ended", {}, FIRE],
  ["input", [{ toString: () => "key:a" }], "send_input", { message: "key:a" }, FIRE],
  ["googleSignIn", [], "google_sign_in", {}, RAW],
  ["getCloseToTray", [], "get_close_to_tray", {}, passes(false)],
  ["setCloseToTray", [{}], "set_close_to_tray", { on: true }, FIXED],
  ["updateNow", [], "update_now", {}, RAW],
  ["saveFile", ["notes.txt", "aGk="], "save_file", { name: "notes.txt", data: "aGk=" }, RAW],
  ["protectScreen", [null], "set_capture_protected", { on: false }, FIXED],
  ["notify", ["Call", 7], "show_notification", { title: "Call", body: "7" }, FIXED],
  ["stopAllRemote", [], "stop_all_remote", {}, FIXED],
  ["captureFrame", [3], "capture_frame", { monitor: 3 }, RAW],
  ["listMonitors", [], "list_monitors", {}, RAW],
  ["getDefaultMonitor", [], "get_default_monitor", {}, passes(0)],
  ["setDefaultMonitor", [1], "set_default_monitor", { monitor: 1 }, FIXED],
].map(([method, args, cmd, sent, outcome]) => ({ method, args, cmd, sent, ...outcome }));

// Argument edge cases the native side relies on.
const COERCIONS = [
  ["captureFrame", ["1"], { monitor: 0 }],
  ["captureFrame", [1.5], { monitor: 0 }],
  ["captureFrame", [], { monitor: 0 }],
  ["captureFrame", [2], { monitor: 2 }],
  ["setDefaultMonitor", ["2"], { monitor: 2 }],
  ["setDefaultMonitor", ["1e1"], { monitor: 10 }],
  ["setDefaultMonitor", ["x"], { monitor: NaN }],
  ["askPermission", ["microphone"], { name: "microphone", who: null }],
  ["askPermission", ["microphone", ""], { name: "microphone", who: null }],
  ["askPermission", ["microphone", 0], { name: "microphone", who: null }],
  ["setRemotePassword", [""], { password: null }],
  ["setRemotePassword", [], { password: null }],
  ["minibar", [], { state: "{}" }],
  ["minibar", [null], { state: "{}" }],
  ["minibar", [{ peer: "Ana", muted: false, n: [1, 2] }], { state: '{"peer":"Ana","muted":false,"n":[1,2]}' }],
];

function callOne(page, method, args) {
  const before = page.calls.length;
  const returned = page.helper[method](...args);
  assert.equal(page.calls.length, before + 1, `${method} sends exactly one command`);
  return { returned, call: page.lastCall() };
}

describe("commands sent by the bridge", () => {
  it("the table lists every method of the bridge", () => {
    const page = installedPage();
    const methods = Object.keys(page.helper).filter((k) => typeof page.helper[k] === "function");
    assert.deepEqual(methods.sort(), [...METHODS.map((m) => m.method), "onStop"].sort());
  });

  for (const { method, args, cmd, sent } of METHODS) {
    it(`${method} sends ${cmd}`, () => {
      const { call } = callOne(installedPage(), method, args);
      assert.equal(call.cmd, cmd);
      assert.deepEqual(call.args, sent);
    });
  }

  for (const [method, args, sent] of COERCIONS) {
    it(`${method}(${args.map((a) => JSON.stringify(a)).join(", ")}) sends ${JSON.stringify(sent)}`, () => {
      const { call } = callOne(installedPage(), method, args);
      assert.deepEqual(call.args, sent);
    });
  }

  it("keeps using the invoke function present at install time", () => {
    const page = installedPage();
    let swappedCalls = 0;
    page.window.__murmeloInvoke = () => { swappedCalls++; return new Promise(() => {}); };
    page.helper.getTrusted();
    assert.equal(swappedCalls, 0);
    assert.equal(page.lastCall().cmd, "get_trusted");
  });
});

describe("results and failures", () => {
  const returning = METHODS.filter((m) => m.kind !== "fire");

  for (const m of returning) {
    it(`${m.method} on success`, async () => {
      const page = installedPage();
      const { returned, call } = callOne(page, m.method, m.args);
      const result = { from: "native" };
      switch (m.kind) {
        case "result":
        case "raw":
          call.resolve(result);
          assert.equal(await returned, result);
          break;
        case "fixed":
          // Even a false result means the command ran.
          call.resolve(false);
          assert.equal(await returned, true);
          break;
        case "truthy":
          call.resolve("yes");
          assert.equal(await returned, true);
          break;
      }
    });

    it(`${m.method} on failure`, async () => {
      const page = installedPage();
      const { returned, call } = callOne(page, m.method, m.args);
      call.reject("not allowed");
      if (m.kind === "raw") {
        await assert.rejects(returned, (err) => err === "not allowed");
      } else {
        const expected = m.kind === "result" ? m.fallback : false;
        assert.deepEqual(page.plain(await returned), expected);
      }
    });
  }

  it("verifyRemoteControl reports the truth of the result", async () => {
    for (const [result, expected] of [[true, true], [1, true], [false, false], [0, false], [null, false], ["", false]]) {
      const page = installedPage();
      const { returned, call } = callOne(page, "verifyRemoteControl", ["n", "r", "s"]);
      call.resolve(result);
      assert.equal(await returned, expected, `result ${JSON.stringify(result)}`);
    }
  });

  it("setDefaultMonitor with a non-number resolves false when the native side refuses NaN", async () => {
    const page = installedPage();
    const { returned, call } = callOne(page, "setDefaultMonitor", ["x"]);
    assert.ok(Number.isNaN(call.args.monitor));
    call.reject("invalid args `monitor` for command `set_default_monitor`");
    assert.equal(await returned, false);
  });

  it("fire-and-forget methods return at once and swallow failures", async () => {
    const fire = METHODS.filter((m) => m.kind === "fire");
    const unhandled = await unhandledDuring(() => {
      for (const m of fire) {
        const page = installedPage();
        const { returned, call } = callOne(page, m.method, m.args);
        assert.equal(returned, undefined, m.method);
        call.reject("window gone");
      }
    });
    assert.deepEqual(unhandled, []);
  });

  it("a throwing invoke function still yields the fallback values", async () => {
    const page = installedPage({ invoke: () => { throw new Error("no channel"); } });
    assert.equal(await page.helper.getUnattended(), false);
    assert.equal(await page.helper.setTrusted("a", true), false);
    assert.equal(page.helper.sessionEnded(), undefined);
    await assert.rejects(page.helper.listMonitors());
  });
});

describe("stop handlers", () => {
  it("__murmeloStop runs every handler in insertion order despite a throwing one", () => {
    const page = installedPage();
    const log = [];
    page.helper.onStop(() => log.push("first"));
    page.helper.onStop(() => { log.push("second"); throw new Error("page bug"); });
    page.helper.onStop(() => log.push("third"));
    assert.equal(page.window.__murmeloStop(), undefined);
    assert.deepEqual(log, ["first", "second", "third"]);
    page.window.__murmeloStop();
    assert.equal(log.length, 6, "handlers stay registered after a stop");
  });

  it("unsubscribe removes the handler once and reports whether it was registered", () => {
    const page = installedPage();
    let runs = 0;
    const handler = () => runs++;
    const first = page.helper.onStop(handler);
    const second = page.helper.onStop(handler);
    page.window.__murmeloStop();
    assert.equal(runs, 1, "the same function is registered once");
    assert.equal(first(), true);
    assert.equal(second(), false);
    page.window.__murmeloStop();
    assert.equal(runs, 1);
  });
});

describe("installation", () => {
  it("defines only the bridge and the stop hook, and replaces window.open", () => {
    const page = makePage();
    const keysBefore = Object.keys(page.window);
    const openBefore = page.window.open;
    page.install();
    const added = Object.keys(page.window).filter((k) => !keysBefore.includes(k));
    assert.deepEqual(added.sort(), ["__murmeloStop", "murmeloHelper"]);
    assert.notEqual(page.window.open, openBefore);
    assert.deepEqual(Object.getOwnPropertyDescriptor(page.helper, "version"),
      { value: VERSION, writable: true, enumerable: true, configurable: true });
    assert.match(VERSION, /^\d+\.\d+\.\d+$/);
  });

  it("dispatches murmelohelperready once, after the bridge exists", () => {
    const page = makePage();
    const events = [];
    page.window.addEventListener("murmelohelperready", (e) => events.push({ e, helper: page.window.murmeloHelper }));
    page.install();
    page.install();
    assert.equal(events.length, 1);
    assert.ok(events[0].e instanceof Event);
    assert.equal(events[0].e.detail, undefined);
    assert.ok(events[0].helper && events[0].helper === page.helper);
  });

  it("a second run keeps the first bridge and adds no second link handling", async () => {
    const page = installedPage();
    const { helper } = page;
    const stop = page.window.__murmeloStop;
    const open = page.window.open;
    page.install();
    assert.equal(page.helper, helper);
    assert.equal(page.window.__murmeloStop, stop);
    assert.equal(page.window.open, open);
    page.window.dispatchEvent(new Click(element("a", { href: "https://elsewhere.example/" })));
    assert.equal(page.calls.length, 1);
    assert.equal(page.window.open("https://elsewhere.example/"), null);
    assert.equal(page.calls.length, 2);
  });

  it("a bridge already in the document is left untouched", () => {
    const page = makePage();
    const existing = { version: "0.9" };
    page.window.murmeloHelper = existing;
    const open = page.window.open;
    let ready = 0;
    page.window.addEventListener("murmelohelperready", () => ready++);
    page.install();
    assert.equal(page.window.murmeloHelper, existing);
    assert.deepEqual(existing, { version: "0.9" });
    assert.equal(page.window.__murmeloStop, undefined);
    assert.equal(page.window.open, open);
    assert.equal(ready, 0);
    assert.deepEqual(page.listeners.filter((l) => l.type === "click"), []);
  });
});

describe("links leaving the service", () => {
  const other = "https://elsewhere.example/page?q=1#top";
  const a = (href, attrs) => element("a", { href, ...attrs });

  // target, click options, the URL sent to open_link (null: left to the page and web view).
  const CLICKS = [
    ["https link to another site", () => a(other), {}, other],
    ["mail link", () => a("mailto:team@elsewhere.example"), {}, "mailto:team@elsewhere.example"],
    ["telephone link", () => a("tel:+49301234"), {}, "tel:+49301234"],
    ["element nested in an outside link", () => element("span", {}, element("b", {}, a(other))), {}, other],
    ["scheme-relative link resolved against the page", () => a("//elsewhere.example/x"), {}, "https://elsewhere.example/x"],
    ["upper-case link in absolute form", () => a("HTTP://Elsewhere.Example/A"), {}, "http://elsewhere.example/A"],
    ["same host over http", () => a("http://chat.murmelo.test/chat"), {}, "http://chat.murmelo.test/chat"],
    ["same host on another port", () => a("https://chat.murmelo.test:8443/"), {}, "https://chat.murmelo.test:8443/"],
    ["middle button", () => a(other), { button: 1 }, null],
    ["already cancelled", () => a(other), { prevented: true }, null],
    ["download link", () => a(other, { download: "" }), {}, null],
    ["same-origin link", () => a("https://chat.murmelo.test/settings"), {}, null],
    ["same origin with the default port written", () => a("https://chat.murmelo.test:443/x"), {}, null],
    ["relative link", () => a("../profile"), {}, null],
    ["path-like relative link", () => a("elsewhere.example/x"), {}, null],
    // The raw attribute counts, not a property resolved some other way.
    ["raw attribute decides", () => element("a", { href: "/docs" }, null, { href: "https://cdn.other.example/docs" }), {}, null],
    ["ftp link", () => a("ftp://files.elsewhere.example/a"), {}, null],
    ["script link", () => a("javascript:void(0)"), {}, null],
    ["malformed link", () => a("http://[::1"), {}, null],
    ["anchor without href", () => element("span", {}, element("a", { name: "top" })), {}, null],
    ["text node inside an outside link", () => ({ nodeType: 3, parentElement: a(other) }), {}, null],
    ["no target", () => null, {}, null],
  ];

  for (const [name, target, options, url] of CLICKS) {
    it(`click: ${name}`, () => {
      const page = installedPage();
      const click = new Click(target(), options);
      page.window.dispatchEvent(click);
      assert.deepEqual(page.calls.map((c) => [c.cmd, c.args]), url ? [["open_link", { url }]] : []);
      assert.equal(click.defaultPrevented, Boolean(url || options.prevented));
    });
  }

  it("listens for clicks on window in the bubbling phase", () => {
    const page = installedPage();
    const clicks = page.listeners.filter((l) => l.type === "click");
    assert.equal(clicks.length, 1);
    const { options } = clicks[0];
    assert.ok(!(options === true || (options && options.capture)), `options: ${JSON.stringify(options)}`);
  });

  // window.open arguments, and the URL sent to open_link (null: passed to the native open).
  const OPENS = [
    [[other], other],
    [["mailto:team@elsewhere.example", "_blank"], "mailto:team@elsewhere.example"],
    [[new URL("https://elsewhere.example/u")], "https://elsewhere.example/u"],
    [["/chat/other", "_blank", "noopener"], null],
    [["https://chat.murmelo.test/x"], null],
    [[], null],
    [[""], null],
    [[undefined, "popup"], null],
    [["ftp://files.elsewhere.example/"], null],
    [["http://[::1"], null],
  ];

  for (const [args, url] of OPENS) {
    it(`window.open(${args.map((x) => JSON.stringify(x)).join(", ")})`, () => {
      const page = installedPage();
      const returned = page.window.open(...args);
      if (url) {
        assert.equal(returned, null);
        assert.deepEqual(page.calls.map((c) => [c.cmd, c.args]), [["open_link", { url }]]);
        assert.deepEqual(page.opened, []);
      } else {
        assert.equal(returned, page.nativeResult);
        assert.deepEqual(page.calls, []);
        assert.equal(page.opened.length, 1);
        assert.deepEqual(page.opened[0].args, args);
      }
    });
  }

  it("the native open keeps window as its receiver when called detached", () => {
    const page = installedPage();
    const open = page.window.open;
    open("/chat/other");
    assert.equal(page.opened[0].self, page.global);
    assert.notEqual(page.global, page.window);
  });

  it("a failing open_link is swallowed", async () => {
    const unhandled = await unhandledDuring(() => {
      const page = installedPage();
      page.window.dispatchEvent(new Click(a(other)));
      page.window.open(other);
      assert.equal(page.calls.length, 2);
      for (const c of page.calls) c.reject("not allowed");
    });
    assert.deepEqual(unhandled, []);
  });
});
