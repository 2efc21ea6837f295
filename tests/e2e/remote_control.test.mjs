// A remote peer takes control through the chat page: the prompt, the red frame and the banner,
// and every way the local user (or the page) ends it. Runs under openbox.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { descendants, e2e, waitUntil, x, sleep } from "./harness.mjs";
import {
  assertNothingHeld, describe, expectedStrips, geometry, held, indicators, pixel, pointerAt, screenshot, sendInput,
  shown, trust, waitForIndicators, waitForNoIndicators, waitForPixels, windowUnder,
} from "./control_tools.mjs";

const run = promisify(execFile);
const xdo = (...args) => run("xdotool", args);
const stopHook = (page) => (r) => r.kind === "hook" && r.page === page.id && r.data.name === "__murmeloStopSharing";

// Starts askPermission in the page without waiting for it; the answer arrives as a report.
async function ask(page, name, who = null) {
  await page.run(({ name, who }, t) => {
    murmeloHelper.askPermission(name, who).then((value) => t.report("asked", value));
    return true;
  }, { name, who });
}

const answered = (ctx, page) =>
  ctx.service.waitReport((r) => r.kind === "asked" && r.page === page.id, { what: "askPermission to resolve", timeout: 90_000 })
    .then((r) => r.data);

// The prompt once its page is up: its red frame and green Allow button are painted.
async function promptWindow(ctx) {
  const [prompt] = await waitUntil(async () => {
    const found = await shown("Screen control");
    return found.length === 1 ? found : false;
  }, { what: "the prompt window" });
  await waitForPixels(ctx, "prompt.png", [[prompt.x + 1, prompt.y + 100, "dc2626"], [prompt.x + 360, prompt.y + 192, "059669"]],
    "the prompt to paint");
  return prompt;
}

async function startSession(page, name) {
  await page.run((name) => { murmeloHelper.sessionStarted(name); return true; }, name);
  return waitForIndicators();
}

// During a session the peer's moves reach the real pointer; a key it presses stays down until
// something lets it go.
async function peerMovesAndHolds(page, root, { hold = true } = {}) {
  await sendInput(page, { t: "move", x: 0.25, y: 0.75 });
  const target = { x: Math.round((root.width - 1) * 0.25), y: Math.round((root.height - 1) * 0.75) };
  await waitUntil(async () => {
    const at = await pointerAt();
    return Math.abs(at.x - target.x) <= 1 && Math.abs(at.y - target.y) <= 1;
  }, { what: `the peer's move to put the pointer at ${JSON.stringify(target)}` });
  if (!hold) return;
  await sendInput(page, { t: "key", code: "ShiftLeft", down: true });
  await waitUntil(async () => (await held()).length > 0, { what: "the peer's Shift to be down" });
}

e2e("a peer asks, the user allows, the frame and banner show and the banner's Stop ends it", { wm: true }, async (ctx) => {
  const { window, page } = await ctx.start();
  const root = await x.rootSize();

  await ask(page, "Ana Tester");
  const prompt = await promptWindow(ctx);
  assert.deepEqual({ width: prompt.width, height: prompt.height }, { width: 400, height: 230 });
  // Centred on the screen.
  assert.ok(Math.abs(prompt.x + 200 - root.width / 2) <= 2 && Math.abs(prompt.y + 115 - root.height / 2) <= 2,
    `the prompt is at ${JSON.stringify(geometry(prompt))}`);
  await waitUntil(async () => (await x.activeWindow()) === prompt.id, { what: "the prompt to have the focus" });

  await x.click(prompt.id, 345, 192);
  assert.equal(await answered(ctx, page), true, "Allow resolves askPermission to true");
  await waitUntil(async () => (await shown("Screen control")).length === 0, { what: "the prompt to close" });

  const { strips, banners } = await startSession(page, "Ana Tester");
  assert.ok(strips.every((s) => s.overrideRedirect));
  assert.deepEqual(strips.map(geometry), expectedStrips(root));
  const [banner] = banners;
  assert.deepEqual(geometry(banner), { x: Math.round((root.width - 168) / 2), y: 10, width: 168, height: 36 });
  await waitUntil(async () => !(await x.isViewable(window)), { what: "the main window to be minimised" });

  // The strips and the banner's red rim on screen.
  await waitForPixels(ctx, "session.png", [
    [root.width / 2, 1, "dc2626"], [1, root.height / 2, "dc2626"], [root.width - 1, root.height - 1, "dc2626"],
    [banner.x + 84, banner.y + 1, "dc2626"],
  ], "the frame and the banner to paint");
  // The pointer over a strip is over whatever lies below it, never the strip.
  const stripIds = strips.map((s) => s.id);
  for (const [left, top] of [[root.width / 2, 1], [root.width - 2, root.height / 2]])
    assert.ok(!stripIds.includes(await windowUnder(left, top)), `the strip at ${left},${top} catches the pointer`);

  await peerMovesAndHolds(page, root);
  // Stop sharing, the banner's red button.
  await x.click(banner.id, 88, 18);
  await waitForNoIndicators();
  await ctx.service.waitReport(stopHook(page), { what: "the page to hear the stop" });
  await waitUntil(() => x.isViewable(window), { what: "the main window to come back" });
  await assertNothingHeld("the banner's Stop");
  // A new session needs a new approval.
  await page.run(() => { murmeloHelper.sessionStarted("Ana Tester"); return true; });
  await sleep(1000);
  assert.deepEqual(await indicators(), { strips: [], banners: [] });
});

e2e("a trusted peer is approved without a prompt, and every stop path ends the session", { wm: true }, async (ctx) => {
  trust(ctx, [{ id: "ab-12", name: "Ana" }]);
  const { window, page } = await ctx.start();
  const root = await x.rootSize();

  const paths = [
    { name: "Ctrl+Alt+S", emergency: true, stop: () => x.key("ctrl+alt+s") },
    { name: "stopAllRemote", emergency: true, stop: () => page.run(() => murmeloHelper.stopAllRemote()) },
    { name: "sessionEnded", emergency: false, stop: () => page.run(() => { murmeloHelper.sessionEnded(); return true; }) },
    {
      name: "sharingEnded", emergency: false, share: true,
      stop: () => page.run(() => { murmeloHelper.sharingEnded(); return true; }),
    },
  ];
  for (const stopPath of paths) {
    const stopsBefore = ctx.service.reports.filter(stopHook(page)).length;
    assert.equal(await page.run(() => murmeloHelper.askPermission("Ana", "ab-12")), true, stopPath.name);
    assert.deepEqual(await shown("Screen control"), [], "no prompt for a trusted peer");
    if (stopPath.share) await page.run(() => { murmeloHelper.sharingStarted("Ana"); return true; });
    await startSession(page, "Ana");
    await waitUntil(async () => !(await x.isViewable(window)), { what: "the main window to be minimised" });
    // A held key would change the shortcut into another one, so that path only moves.
    await peerMovesAndHolds(page, root, { hold: stopPath.name !== "Ctrl+Alt+S" });

    await stopPath.stop();
    await waitForNoIndicators(`${stopPath.name} to remove the strips and the banner`);
    if (stopPath.emergency) {
      await waitUntil(() => x.isViewable(window), { what: `${stopPath.name} to bring the main window back` });
      await waitUntil(() => ctx.service.reports.filter(stopHook(page)).length > stopsBefore,
        { what: `${stopPath.name} to tell the page` });
    } else {
      await x.focus(window).catch(() => {});
    }
    await assertNothingHeld(stopPath.name);
  }
});

e2e("a refused prompt and Escape both refuse, and the approval is gone", { wm: true }, async (ctx) => {
  const { page } = await ctx.start();

  await ask(page, "Ben");
  let prompt = await promptWindow(ctx);
  await x.click(prompt.id, 250, 192); // Don't allow
  assert.equal(await answered(ctx, page), false);
  await waitUntil(async () => (await shown("Screen control")).length === 0, { what: "the prompt to close" });

  await ask(page, "Ben");
  prompt = await promptWindow(ctx);
  await x.focus(prompt.id);
  await x.key("Escape");
  const reports = () => ctx.service.reports.filter((r) => r.kind === "asked" && r.page === page.id);
  await waitUntil(() => reports().length === 2, { what: "the second answer" });
  assert.equal(reports()[1].data, false);

  await page.run(() => { murmeloHelper.sessionStarted("Ben"); return true; });
  await sleep(1000);
  assert.deepEqual(await indicators(), { strips: [], banners: [] });
  await assertNothingHeld("the refusals");
});

e2e("the password proof approves control", { wm: true }, async (ctx) => {
  const { page } = await ctx.start();
  await page.run(() => murmeloHelper.setRemotePassword("abcd"));
  const approved = await page.run(async (_, t) => {
    const nonce = "n-1", sid = "s-1";
    return murmeloHelper.verifyRemoteControl(nonce, await t.sha256hex(sid + nonce + await t.sha256hex("abcd")), sid);
  });
  assert.equal(approved, true);
  await startSession(page, "Remote");
  assert.equal(await page.run(() => murmeloHelper.stopAllRemote()), true);
  await waitForNoIndicators();
});

e2e("no answer within a minute refuses and closes the prompt", { wm: true, timeout: 150_000 }, async (ctx) => {
  const { page } = await ctx.start();
  const asked = Date.now();
  await ask(page, "Slow");
  await promptWindow(ctx);
  assert.equal(await answered(ctx, page), false);
  const waited = Date.now() - asked;
  assert.ok(waited >= 59_000, `refused after ${waited} ms`);
  await waitUntil(async () => (await shown("Screen control")).length === 0, { what: "the prompt to close" });
  await page.run(() => { murmeloHelper.sessionStarted("Slow"); return true; });
  await sleep(1000);
  assert.deepEqual(await indicators(), { strips: [], banners: [] });
});

e2e("quitting during a session ends it and exits with status 0", { wm: true }, async (ctx) => {
  trust(ctx, [{ id: "ab", name: "Ana" }]);
  const { program, window, page } = await ctx.start();
  assert.equal(await page.run(() => murmeloHelper.askPermission("Ana", "ab")), true);
  await startSession(page, "Ana");
  // Alt+F4 goes through xdotool, which would lift and then restore a held modifier itself.
  await peerMovesAndHolds(page, await x.rootSize(), { hold: false });
  // Closing the main window with close-to-tray off runs the quit sequence.
  await x.requestClose(window);
  const exit = await program.waitExit({ timeout: 20_000 });
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
  await waitForNoIndicators();
  await assertNothingHeld("quitting");
});

e2e("unattended mode survives the restart it causes", { wm: true }, async (ctx) => {
  const { program, page } = await ctx.start();
  await page.run(() => murmeloHelper.setRemotePassword("abcd"));
  await page.run(() => { murmeloHelper.remoteBannerActive(true); return true; });
  const [remoteBanner] = await waitUntil(async () => {
    const found = await shown("Talvora remote access");
    return found.length === 1 ? found : false;
  }, { what: "the remote-access banner" });
  const root = await x.rootSize();
  assert.deepEqual(geometry(remoteBanner), { x: (root.width - 360) / 2, y: 4, width: 360, height: 30 });
  await waitForPixels(ctx, "remote-banner.png", [[remoteBanner.x + 180, remoteBanner.y + 1, "f97316"]],
    "the remote-access banner's orange rim");

  assert.equal(await page.run(() => murmeloHelper.setUnattended(true)), true);
  // The restart replaces the process image: same pid, a fresh page.
  const fresh = await ctx.service.waitPage((hello) => new URL(hello.href).pathname === "/chat",
    { after: page.id, timeout: 60_000 });
  assert.notEqual(fresh.id, page.id);
  assert.ok(program.running, "the program is still running after its restart");
  assert.equal(await fresh.run(() => murmeloHelper.getUnattended()), true);
  assert.deepEqual(await shown("Talvora remote access"), [], "the banner closed with the restart");

  assert.equal(await fresh.run(() => murmeloHelper.setUnattended(false)), false);
  const third = await ctx.service.waitPage((hello) => new URL(hello.href).pathname === "/chat",
    { after: fresh.id, timeout: 60_000 });
  assert.equal(await third.run(() => murmeloHelper.getUnattended()), false);
});

e2e("the banner moves by its drag region and collapses around its centre", { wm: true }, async (ctx) => {
  trust(ctx, [{ id: "ab", name: "Ana" }]);
  const { page } = await ctx.start();
  assert.equal(await page.run(() => murmeloHelper.askPermission("Ana", "ab")), true);
  let { banners: [banner] } = await startSession(page, "Ana");
  await waitForPixels(ctx, "banner.png", [[banner.x + 84, banner.y + 1, "dc2626"]], "the banner to paint");

  // Pressing on the pulsing dot and moving drags the window.
  await xdo("mousemove", String(banner.x + 14), String(banner.y + 18));
  await xdo("mousedown", "1");
  // The move starts once the page's call has reached the shell; a hand keeps moving until the
  // window follows, and so does this.
  let wiggle = 0;
  const moved = await waitUntil(async () => {
    wiggle = 1 - wiggle;
    await xdo("mousemove", String(banner.x + 214 + wiggle), String(banner.y + 118));
    const now = await describe(banner.id);
    return now && Math.abs(now.x - (banner.x + 200)) <= 2 && Math.abs(now.y - (banner.y + 100)) <= 2 ? now : false;
  }, { what: "the dragged banner to move by (200, 100)" });
  await xdo("mouseup", "1");
  banner = moved;

  // Hide (the en dash) leaves a 28 x 28 square with the same centre and top edge.
  await x.click(banner.id, 151, 18);
  const small = await waitUntil(async () => {
    const now = await describe(banner.id);
    return now && now.width === 28 && now.height === 28 ? now : false;
  }, { what: "the banner to collapse" });
  assert.ok(Math.abs(small.x + 14 - (banner.x + 84)) <= 1, `centre moved: ${JSON.stringify(geometry(small))}`);
  assert.equal(small.y, banner.y);
  await waitForPixels(ctx, "banner-small.png", [[small.x + 1, small.y + 14, "dc2626"]], "the collapsed banner to paint");

  await x.click(banner.id, 14, 14);
  const big = await waitUntil(async () => {
    const now = await describe(banner.id);
    return now && now.width === 168 && now.height === 36 ? now : false;
  }, { what: "the banner to expand again" });
  assert.ok(Math.abs(big.x + 84 - (banner.x + 84)) <= 1 && big.y === banner.y, JSON.stringify(geometry(big)));

  assert.equal(await page.run(() => murmeloHelper.stopAllRemote()), true);
  await waitForNoIndicators();
});

// The program's web content processes (bubblewrap stands between).
const webProcesses = (root) =>
  descendants(root).filter((p) => p.name.startsWith("WebKitWebProces")).map((p) => p.pid);

e2e("when the strips' and banner's web processes end, they come back and the banner's Stop still works", { wm: true }, async (ctx) => {
  trust(ctx, [{ id: "ab-12", name: "Ana" }]);
  const { program, page } = await ctx.start();
  const pageProcesses = webProcesses(program.pid);
  assert.equal(await page.run(() => murmeloHelper.askPermission("Ana", "ab-12")), true);
  const { banners: [banner] } = await startSession(page, "Ana");
  await waitForPixels(ctx, "banner.png", [[banner.x + 84, banner.y + 1, "dc2626"]], "the banner to paint");
  const indicatorProcesses = webProcesses(program.pid).filter((pid) => !pageProcesses.includes(pid));
  assert.ok(indicatorProcesses.length > 0, "the strips and the banner have web processes of their own");

  for (const pid of indicatorProcesses) process.kill(pid, "SIGKILL");
  await waitUntil(() => webProcesses(program.pid).some((pid) => !pageProcesses.includes(pid) && !indicatorProcesses.includes(pid)),
    { what: "new web processes for the strips and the banner" });
  assert.equal((await indicators()).banners.length, 1, "the session goes on");
  // As a person would, clicking Stop again until it takes: only a banner page that came back ends it.
  await waitUntil(async () => {
    if ((await indicators()).banners.length === 0) return true;
    await x.click(banner.id, 88, 18);
    return false;
  }, { what: "the banner's Stop to end the session", interval: 1000 });
  await waitForNoIndicators();
});
