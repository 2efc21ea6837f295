// The frame and the banner without a window manager: the strips still stand above everything
// and let the pointer through, and the stop paths still take them away.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { e2e, waitUntil, x } from "./harness.mjs";
import {
  expectedStrips, geometry, held, waitForIndicators, waitForNoIndicators, waitForPixels, windowUnder,
} from "./control_tools.mjs";

e2e("without a window manager the strips are click-through and on top, and stops remove them", async (ctx) => {
  mkdirSync(ctx.settingsDir, { recursive: true });
  writeFileSync(path.join(ctx.settingsDir, "trusted.json"), JSON.stringify([{ id: "ab", name: "Ana" }]));
  const { window, page } = await ctx.start();
  const root = await x.rootSize();
  const main = await waitUntil(async () => {
    const info = await x.info(window);
    return info && info.mapState === "IsViewable" ? info : false;
  }, { what: "the main window on screen" });

  for (const stop of [() => x.key("ctrl+alt+s"), () => page.run(() => murmeloHelper.stopAllRemote())]) {
    assert.equal(await page.run(() => murmeloHelper.askPermission("Ana", "ab")), true);
    await page.run(() => { murmeloHelper.sessionStarted("Ana"); return true; });
    const { strips, banners } = await waitForIndicators();
    assert.deepEqual(strips.map(geometry), expectedStrips(root));
    assert.deepEqual(geometry(banners[0]), { x: Math.round((root.width - 168) / 2), y: 10, width: 168, height: 36 });

    // The strip is what the screen shows...
    const underTop = { left: Math.round(root.width / 2), top: 1 };
    await waitForPixels(ctx, "bare-session.png", [
      [underTop.left, underTop.top, "dc2626"], [root.width - 1, root.height / 2, "dc2626"],
    ], "the frame to paint above the main window");
    // ...and the pointer there is over the window below, not the strip.
    const stripIds = strips.map((s) => s.id);
    const under = await windowUnder(underTop.left, underTop.top);
    assert.ok(!stripIds.includes(under), `the pointer at the top strip is over strip ${under}`);

    await stop();
    await waitForNoIndicators();
    await waitUntil(async () => (await held()).length === 0, { timeout: 10_000, what: "no key or button down" });
  }
});
