// A hostile peer during remote control: it holds keys and buttons, keeps moving and floods the
// queue with text, and the local person must still be able to stop it at once. Runs under openbox
// and without a window manager (ctest runs this file both ways).
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { e2e, sleep, waitUntil, x } from "./harness.mjs";
import {
  assertNothingHeld, held, pointerAt, sendInput, trust, waitForIndicators, waitForNoIndicators, waitForPixels,
} from "./control_tools.mjs";

const run = promisify(execFile);
const xdo = (...args) => run("xdotool", args, { timeout: 15_000 });

async function startSession(ctx, page) {
  assert.equal(await page.run(() => murmeloHelper.askPermission("Mallory", "be-ef")), true, "a trusted peer is approved");
  await page.run(() => { murmeloHelper.sessionStarted("Mallory"); return true; });
  const { banners: [banner] } = await waitForIndicators();
  // The banner's window is mapped before its page has loaded (a new web process may take a second
  // or two on a loaded machine); the person clicks the Stop button they see, once it is painted.
  await waitForPixels(ctx, "banner.png", [[banner.x + 84, banner.y + 1, "dc2626"]], "the banner to paint");
  return banner;
}

// The peer moves the pointer every 30 ms until told to stop; after a stop its messages are dropped.
async function keepMoving(page) {
  await page.run(() => {
    let step = 0;
    window.__mover = setInterval(() => {
      step = (step + 1) % 20;
      murmeloHelper.input(JSON.stringify({ t: "move", x: 0.2 + step / 100, y: 0.7 }));
    }, 30);
    return true;
  });
}
const stopMoving = (page) => page.run(() => { clearInterval(window.__mover); return true; });

// What the peer holds, as the X server reports it on the synthetic devices.
const holds = {
  Shift: { message: { t: "key", code: "ShiftLeft", down: true }, seen: (down) => down.some((d) => /XTEST keyboard: key/.test(d)) },
  Super: { message: { t: "key", code: "MetaLeft", down: true }, seen: (down) => down.some((d) => /XTEST keyboard: key/.test(d)) },
  "button 1": { message: { t: "down", b: 0 }, seen: (down) => down.some((d) => /XTEST pointer: button 1$/.test(d)) },
};

const stops = {
  // A real Ctrl+Alt+S: whatever the peer holds stays in the modifier state.
  "Ctrl+Alt+S": async () => { await xdo("key", "ctrl+alt+s"); },
  // The banner's red Stop button, clicked as a person would.
  "the banner's Stop": async (page, banner) => {
    // The person takes the pointer once the peer's last move has landed (a loaded machine may
    // still be working through the peer's queue).
    await stopMoving(page);
    await sendInput(page, { t: "move", x: 0.5, y: 0.9 });
    const root = await x.rootSize();
    await waitUntil(async () => {
      const at = await pointerAt();
      return at.x === Math.round((root.width - 1) * 0.5) && at.y === Math.round((root.height - 1) * 0.9);
    }, { what: "the peer's last move to land" });
    await xdo("mousemove", "--window", String(banner.id), "88", "18");
    await xdo("click", "1");
  },
};

for (const [stopName, stop] of Object.entries(stops)) {
  e2e(`a peer holding Shift, Super or button 1 while moving is stopped by ${stopName}`, async (ctx) => {
    trust(ctx, [{ id: "be-ef", name: "Mallory" }]);
    const { page } = await ctx.start();
    for (const [holdName, hold] of Object.entries(holds)) {
      const banner = await startSession(ctx, page);
      await keepMoving(page);
      await sendInput(page, { t: "move", x: 0.25, y: 0.75 }, hold.message);
      await waitUntil(async () => hold.seen(await held()), { what: `the peer's ${holdName} to be down` });
      await sleep(300); // the peer keeps moving with it held

      await stop(page, banner);
      await waitForNoIndicators(`${stopName} to end the session while the peer holds ${holdName}`);
      await assertNothingHeld(`${stopName} with ${holdName} held`);
      await stopMoving(page);
      // The peer's later messages are dropped: nothing comes back.
      await sendInput(page, hold.message, { t: "move", x: 0.5, y: 0.5 });
      await sleep(500);
      assert.deepEqual(await held(), [], `the peer's ${holdName} after the stop`);
    }
  });
}

// Raw key presses the X server sees, with the time each reached us.
function watchKeyPresses() {
  const child = spawn("stdbuf", ["-oL", "xinput", "test-xi2", "--root"], { stdio: ["ignore", "pipe", "ignore"] });
  const presses = [];
  let pending = "";
  child.stdout.on("data", (chunk) => {
    pending += chunk.toString();
    const lines = pending.split("\n");
    pending = lines.pop();
    for (const line of lines) if (/EVENT type 13 \(RawKeyPress\)/.test(line)) presses.push(Date.now());
  });
  return { presses, stop: () => child.kill() };
}

e2e("a text flood is cut off by the stop: no key press reaches the server a second later", async (ctx, t) => {
  trust(ctx, [{ id: "be-ef", name: "Mallory" }]);
  const { page } = await ctx.start();
  await startSession(ctx, page);
  const watcher = watchKeyPresses();
  try {
    // 60 texts of 64 characters never typed before: far more than the keyboard has free key codes,
    // so typing them takes many seconds.
    await page.run(() => {
      for (let i = 0; i < 60; i++) {
        let s = "";
        for (let k = 0; k < 64; k++) s += String.fromCodePoint(0x4e00 + i * 64 + k);
        murmeloHelper.input(JSON.stringify({ t: "text", s }));
      }
      return true;
    });
    await waitUntil(() => watcher.presses.length > 20, { what: "the flood to start typing" });
    await sleep(500);

    // When the program had answered the stop: the cut-off comes before that answer.
    const stoppedAt = await page.run(async () => {
      if (!(await murmeloHelper.stopAllRemote())) throw new Error("stopAllRemote refused");
      return Date.now();
    });
    await waitForNoIndicators("stopAllRemote to end the session");
    await sleep(3000);
    const last = watcher.presses.filter((at) => at > stoppedAt).pop();
    t.diagnostic(`last key press ${last === undefined ? "before" : `${last - stoppedAt} ms after`} the stop`);
    const late = watcher.presses.filter((at) => at > stoppedAt + 1000);
    assert.deepEqual(late.map((at) => at - stoppedAt), [], "key presses more than 1 s after the stop (ms after it)");
    await assertNothingHeld("the flood's stop");
  } finally {
    watcher.stop();
  }
});

e2e("during control the page cannot read or change the password or unattended mode", async (ctx) => {
  trust(ctx, [{ id: "be-ef", name: "Mallory" }]);
  const { page } = await ctx.start();
  assert.equal(await page.run(() => murmeloHelper.setRemotePassword("owner secret")), true);
  await startSession(ctx, page);

  const during = await page.run(async (arg, t) => ({
    set: await murmeloHelper.setRemotePassword("peer secret"),
    get: await murmeloHelper.getRemotePassword(),
    unattended: await murmeloHelper.setUnattended(true),
    raw: await t.settle(t.rawInvoke("get_remote_password", {})),
  }));
  assert.deepEqual(during, {
    set: false, get: null, unattended: false,
    raw: { status: "rejected", type: "string", text: "not allowed while this computer is being controlled" },
  });

  await page.run(() => { murmeloHelper.sessionEnded(); return true; });
  await waitForNoIndicators("sessionEnded");
  assert.equal(await page.run(() => murmeloHelper.getRemotePassword()), "owner secret", "nothing changed");
  assert.equal(await page.run(() => murmeloHelper.setRemotePassword("new secret")), true, "allowed after the session");
  assert.equal(await page.run(() => murmeloHelper.getRemotePassword()), "new secret");
});
