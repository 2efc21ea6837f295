// The chat page pulls the main window forward and keeps it above others until it lets go; capture
// protection is refused on X11 with a text that says why.
import assert from "node:assert/strict";
import { e2e, waitUntil, x } from "./harness.mjs";

const URGENT = /urgency hint bit is set/i;
const above = async (id) => /_NET_WM_STATE_ABOVE/.test((await x.property(id, "_NET_WM_STATE")) || "");
const urgent = async (id) => URGENT.test((await x.property(id, "WM_HINTS")) || "");

e2e("attention brings a minimised main window back and keeps it above until turned off", { wm: true }, async (ctx) => {
  const { window: main, page } = await ctx.start();
  await x.minimize(main);
  await waitUntil(async () => !(await x.isViewable(main)), { what: "the main window to be minimised" });

  await page.run(() => murmeloHelper.attention(true));
  await waitUntil(() => x.isViewable(main), { what: "the main window to be restored" });
  await waitUntil(() => above(main), { what: "the main window to stay above others" });
  await waitUntil(() => urgent(main), { what: "the urgency hint" });
  await waitUntil(async () => (await x.activeWindow()) === main, { what: "the main window to get the focus" });

  await page.run(() => murmeloHelper.attention(false));
  await waitUntil(async () => !(await above(main)), { what: "the main window to be released" });
  await waitUntil(async () => !(await urgent(main)), { what: "the urgency hint to end" });
  assert.ok(await x.isViewable(main), "turning attention off hid the window");
});

e2e("capture protection is refused on X11 with the reason, and off is what X11 already does", async (ctx) => {
  const { page } = await ctx.start();
  const outcome = await page.run(async (_, t) => ({
    on: await t.settle(t.rawInvoke("set_capture_protected", { on: true })),
    off: await t.settle(t.rawInvoke("set_capture_protected", { on: false })),
    bridgeOn: await murmeloHelper.protectScreen(true),
    bridgeOff: await murmeloHelper.protectScreen(false),
  }));
  assert.deepEqual(outcome, {
    on: {
      status: "rejected",
      type: "string",
      text: "screen capture protection is not supported on X11: the X server cannot hide a window from " +
        "screen captures or screen sharing",
    },
    off: { status: "resolved", value: null },
    bridgeOn: false,
    bridgeOff: true,
  });
});
