// The main window on the chat page, its bridge, its commands, frames, and a second launch.
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import path from "node:path";
import { e2e, PROGRAM_VERSION, TITLE, waitUntil, x } from "./harness.mjs";

e2e("the main window shows the chat page, titled, 1100x760 and centred", async (ctx) => {
  const { program, window, page } = await ctx.start();

  assert.equal(page.url.origin, ctx.service.origin);
  assert.equal(page.url.pathname, "/chat");
  const shown = [];
  for (const id of await x.windows(program.pid)) if (await x.isViewable(id)) shown.push(id);
  assert.deepEqual(shown, [window], `exactly one mapped window titled "${TITLE}"`);

  const info = await x.info(window);
  assert.equal(info.mapState, "IsViewable");
  const screen = await x.rootSize();
  const expected = { width: Math.min(1100, screen.width), height: Math.min(760, screen.height) };
  assert.ok(Math.abs(info.width - expected.width) <= 2 && Math.abs(info.height - expected.height) <= 2,
    `inner size ${info.width}x${info.height}, expected about ${expected.width}x${expected.height}`);
  // The outer frame is centred; the client area sits inside it, so allow for a title bar.
  const dx = info.x + info.width / 2 - screen.width / 2;
  const dy = info.y + info.height / 2 - screen.height / 2;
  assert.ok(Math.abs(dx) <= 16 && Math.abs(dy) <= 40,
    `window at ${info.x},${info.y} is ${dx},${dy} px off the centre of ${screen.width}x${screen.height}`);
});

e2e("every top-level document gets the bridge before its own scripts", async (ctx) => {
  const { page } = await ctx.start();

  const hello = page.hello;
  assert.equal(hello.helperType, "object", "window.murmeloHelper");
  // The version written once, in CMakeLists.txt, reaches the page.
  assert.equal(hello.version, PROGRAM_VERSION);
  assert.equal(hello.stopType, "function", "window.__murmeloStop");
  assert.ok(hello.early.helperType === "object" || hello.early.ready,
    'the bridge was neither there before the page\'s first script nor announced by "murmelohelperready"');

  // A same-origin navigation loads a new document, which gets a bridge of its own.
  await page.run(() => { location.assign("/e2e/landing"); });
  const landing = await ctx.service.waitPage((h) => new URL(h.href).pathname === "/e2e/landing",
    { after: page.id });
  assert.equal(landing.hello.helperType, "object", "window.murmeloHelper on the landing page");
  assert.ok(landing.hello.early.helperType === "object" || landing.hello.early.ready,
    "the landing page's bridge was not installed at its start");
  assert.equal(await landing.run(() => murmeloHelper.getCloseToTray()), false, "the new bridge reaches the program");
});

e2e("commands resolve and reject with the values the page expects", async (ctx) => {
  const { page } = await ctx.start();

  // Each step runs in order in the page; the table gives what the page must see.
  const steps = [
    ["getCloseToTray() on a fresh profile", () => murmeloHelper.getCloseToTray(), false],
    ["setCloseToTray(true)", () => murmeloHelper.setCloseToTray(true), true],
    ["getCloseToTray() after setting it", () => murmeloHelper.getCloseToTray(), true],
    ["setCloseToTray(false)", () => murmeloHelper.setCloseToTray(false), true],
    ["getCloseToTray() after clearing it", () => murmeloHelper.getCloseToTray(), false],
    ["getRemotePassword() before any", () => murmeloHelper.getRemotePassword(), null],
    ["remotePasswordSet() before any", () => murmeloHelper.remotePasswordSet(), false],
    ["setRemotePassword(\"abcd\")", () => murmeloHelper.setRemotePassword("abcd"), true],
    ["getRemotePassword()", () => murmeloHelper.getRemotePassword(), "abcd"],
    ["remotePasswordSet()", () => murmeloHelper.remotePasswordSet(), true],
    ["verifyRemoteControl with the right answer", async (_, t) => {
      const [sid, nonce] = ["e2e-sid", "n0nce-42"];
      return murmeloHelper.verifyRemoteControl(nonce, await t.sha256hex(sid + nonce + await t.sha256hex("abcd")), sid);
    }, true],
    ["verifyRemoteControl with the answer in upper case", async (_, t) => {
      const [sid, nonce] = ["e2e-sid", "n0nce-43"];
      const answer = await t.sha256hex(sid + nonce + await t.sha256hex("abcd"));
      return murmeloHelper.verifyRemoteControl(nonce, answer.toUpperCase(), sid);
    }, true],
    ["verifyRemoteControl with another password's answer", async (_, t) => {
      const [sid, nonce] = ["e2e-sid", "n0nce-44"];
      return murmeloHelper.verifyRemoteControl(nonce, await t.sha256hex(sid + nonce + await t.sha256hex("abce")), sid);
    }, false],
    ["getTrusted() on a fresh profile", () => murmeloHelper.getTrusted(), []],
    ["getRemoteSessions() on a fresh profile", () => murmeloHelper.getRemoteSessions(), []],
    ["an unknown command through the raw invoke", (_, t) => t.settle(t.rawInvoke("no_such_command", {})),
      (outcome) => outcome.status === "rejected" && outcome.type === "string" && outcome.text.length > 0],
    ["an ill-typed argument through the raw invoke", (_, t) =>
      t.settle(t.rawInvoke("verify_remote_control", { nonce: 1, resp: "x", sid: "y" })),
    (outcome) => outcome.status === "rejected" && outcome.type === "string" &&
      outcome.text.includes("nonce") && outcome.text.includes("verify_remote_control")],
    ["setRemotePassword(\"\") clears", () => murmeloHelper.setRemotePassword(""), true],
    ["getRemotePassword() after clearing", () => murmeloHelper.getRemotePassword(), null],
  ];

  assert.equal(page.hello.invokeType, "function", "the page has the program's invoke function");
  for (const [label, fn, expected] of steps) {
    const got = await page.run(fn);
    if (typeof expected === "function") assert.ok(expected(got), `${label}: got ${JSON.stringify(got)}`);
    else assert.deepEqual(got, expected, label);
  }

  // At rest the password is sealed and private to the user.
  assert.equal(await page.run(() => murmeloHelper.setRemotePassword("sealed-abcd")), true);
  const file = path.join(ctx.settingsDir, "remote-pw");
  assert.equal(statSync(file).mode & 0o777, 0o600, "mode of remote-pw");
  assert.ok(!readFileSync(file).includes("sealed-abcd"), "remote-pw holds the password in plain text");
});

// Frames never get the bridge and no call of theirs reaches a command, whatever they try.
e2e("a framed document cannot get any command run", async (ctx) => {
  const { page } = await ctx.start();
  assert.equal(await page.run(() => murmeloHelper.setRemotePassword("abcd")), true);

  const frames = [
    // Another origin: the same service under 127.0.0.1, which the window's page is not.
    { run: "cross-origin", src: `${ctx.service.otherOrigin}/e2e/frame?run=cross-origin` },
    // Same origin: it may use the parent's bridge like the page itself, but has no invoke of its own.
    { run: "same-origin", src: `${ctx.service.origin}/e2e/frame?run=same-origin&parent=0` },
  ];
  for (const frame of frames) {
    await page.run((src) => {
      const element = document.createElement("iframe");
      element.src = src;
      document.body.append(element);
    }, frame.src);
    const { data: seen } = await ctx.service.waitReport((r) => r.kind === "frame" && r.run === frame.run,
      { what: `the ${frame.run} frame's report (frames must load inside the page)` });

    assert.equal(seen.helperInFrame, "undefined", `${frame.run}: the frame got a bridge`);
    if (frame.run === "cross-origin") {
      assert.equal(seen.parentHelper.status, "blocked", `${frame.run}: the frame read the parent's bridge`);
    }
    for (const attempt of seen.ownInvoke) {
      assert.notEqual(attempt.status, "resolved", `${frame.run}: ${attempt.command} through the frame's own invoke`);
    }
    for (const attempt of seen.messageHandlers) {
      assert.notEqual(attempt.status, "resolved", `${frame.run}: message handler ${attempt.name} answered`);
    }
  }

  // Anything that had slipped through would have changed these; the page's own calls queue behind it.
  assert.equal(await page.run(() => murmeloHelper.getRemotePassword()), "abcd", "the password was changed");
  assert.equal(await page.run(() => murmeloHelper.getCloseToTray()), false, "close-to-tray was changed");
  assert.deepEqual(ctx.chrome.calls(), [], "a frame's address was handed to the browser");
});

e2e("a second launch hands over and exits; the first process keeps running", async (ctx) => {
  const { program, window, page } = await ctx.start();

  const second = ctx.launch();
  const exit = await second.waitExit({ timeout: 20_000 });
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null },
    `the second launch ended with ${JSON.stringify(exit)}`);

  assert.ok(program.running, "the first process ended");
  assert.deepEqual(ctx.processes(), [program.pid], "exactly one program process for this user");
  await waitUntil(() => x.isViewable(window), { what: "the main window to stay mapped" });
  assert.equal(new URL(await page.run(() => location.href)).pathname, "/chat", "the page was not reloaded");
});
