// A wlroots desktop (sway from tests/tools/with_gnome_headless.sh --sway, with its own portal
// backend), the program's own windows on an X server beside it (as on XWayland). Such a desktop
// has no remote-control portal at all. (Its screen-sharing backend, xdg-desktop-portal-wlr 0.7,
// cannot copy the screen of a compositor drawing without a GPU, as sway does here, so pictures
// from a wlroots desktop are not tested here.)
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { e2e, waitUntil } from "./harness.mjs";
import { indicators, pointerAt, sendInput, trust, waitForNoIndicators } from "./control_tools.mjs";
import { wayland } from "./wayland_tools.mjs";

const PEER = { id: "c3-d4", name: "Bo" };

function requireSway() {
  if (process.env.XDG_CURRENT_DESKTOP !== "sway" || !process.env.WAYLAND_DISPLAY) {
    throw new Error("run under tests/tools/with_gnome_headless.sh --sway");
  }
}

const logLines = (ctx) => {
  const file = path.join(ctx.dataHome, "app.murmelo.helper", "logs", "murmelo_helper.log");
  return existsSync(file) ? readFileSync(file, "utf8").split("\n").map((line) => line.replace(/^\d+ /, "")) : [];
};

// Control cannot work here: it ends as soon as it starts, with the reason in the program's log,
// the screen's red frame and banner go, and what the peer sends goes nowhere (not to the X server
// either).
e2e("on a wlroots desktop remote control ends at once, saying why", async (ctx) => {
  requireSway();
  trust(ctx, [PEER]);
  const { program, page } = await ctx.start({ env: wayland });
  assert.equal(await page.run((peer) => murmeloHelper.askPermission(peer.name, peer.id), PEER), true);
  await page.run((name) => { murmeloHelper.sessionStarted(name); return true; }, PEER.name);
  await waitUntil(() => logLines(ctx).includes("remote control ended: this desktop offers no remote-control permission"),
    { what: "the reason in the program log", timeout: 60_000 });
  await waitForNoIndicators("the red frame and the banner to go with the ended control");
  const pointer = await pointerAt();
  await sendInput(page, { t: "move", x: 0.5, y: 0.5 }, { t: "key", code: "KeyA", down: true },
    { t: "key", code: "KeyA", down: false });
  assert.deepEqual(await indicators(), { strips: [], banners: [] });
  // A round trip through the page after the input, then the pointer is where it was.
  assert.equal(typeof await page.run(() => murmeloHelper.getCloseToTray()), "boolean");
  assert.deepEqual(await pointerAt(), pointer, "the peer's move went nowhere");
  assert.equal(program.exit, null, "the program runs on");
});
