// Closing the main window (through the window manager, as its close button does, or by its page's
// window.close()) hides it or quits, by the close-to-tray setting; a second launch brings a hidden or minimised window back.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { e2e, sleep, waitUntil, x } from "./harness.mjs";

const closingHook = (page) => (r) => r.kind === "hook" && r.page === page.id && r.data.name === "__murmeloClosing";

e2e("with close-to-tray on, closing hides the window and a second launch shows it", { wm: true }, async (ctx) => {
  const { program, window, page } = await ctx.start();
  assert.equal(await page.run(() => murmeloHelper.setCloseToTray(true)), true);
  assert.equal(readFileSync(path.join(ctx.settingsDir, "close-to-tray"), "utf8"), "1", "the setting's file");

  await x.requestClose(window);
  await waitUntil(async () => !(await x.isViewable(window)), { what: "the main window to hide" });
  await ctx.service.waitReport(closingHook(page), { what: "the page to be told about the close" });
  assert.notEqual(await x.info(window), null, "the window was destroyed, not hidden");
  assert.ok(program.running, "the program quit");
  // The page keeps running in the hidden window.
  assert.equal(await page.run(() => murmeloHelper.getCloseToTray()), true);

  const exit = await ctx.launch().waitExit({ timeout: 20_000 });
  assert.equal(exit.code, 0, `the second launch ended with ${JSON.stringify(exit)}`);
  await waitUntil(() => x.isViewable(window), { what: "the hidden window to be shown again" });
  assert.deepEqual(ctx.processes(), [program.pid], "exactly one program process for this user");
  assert.equal(new URL(await page.run(() => location.href)).pathname, "/chat", "the page was reloaded");
});

e2e("the page's own window.close() goes the close button's way: with close-to-tray on it hides", { wm: true }, async (ctx) => {
  const { program, window, page } = await ctx.start();
  assert.equal(await page.run(() => murmeloHelper.setCloseToTray(true)), true);

  await page.run(() => { setTimeout(() => window.close(), 0); });
  await waitUntil(async () => !(await x.isViewable(window)), { what: "the main window to hide" });
  await ctx.service.waitReport(closingHook(page), { what: "the page to be told about the close" });
  assert.notEqual(await x.info(window), null, "the window was destroyed, not hidden");
  assert.ok(program.running, "the program quit");
});

e2e("with close-to-tray off, closing the window quits with status 0", { wm: true }, async (ctx) => {
  const { program, window, page } = await ctx.start();
  assert.equal(await page.run(() => murmeloHelper.getCloseToTray()), false);

  const asked = performance.now();
  await x.requestClose(window);
  const exit = await program.waitExit({ timeout: 15_000 });
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, JSON.stringify(exit));
  // The quit sequence lets the window go first and ends the process about 0.9 s later.
  assert.ok(exit.at - asked >= 700, `the process ended ${Math.round(exit.at - asked)} ms after the close`);
  await ctx.service.waitReport(closingHook(page), { what: "the page to be told about the quit" });
});

e2e("a second launch brings a minimised window back, even one without a display", { wm: true }, async (ctx) => {
  const { program, window } = await ctx.start();

  // The single-instance check comes before anything needs the display: a launch from a terminal
  // without one (or with a display it cannot open) still hands over.
  for (const env of [{}, { DISPLAY: "" }, { DISPLAY: ":999" }]) {
    await x.minimize(window);
    await waitUntil(async () => !(await x.isViewable(window)), { what: "the window to be minimised" });

    const exit = await ctx.launch([], env).waitExit({ timeout: 20_000 });
    assert.equal(exit.code, 0, `the second launch with ${JSON.stringify(env)} ended with ${JSON.stringify(exit)}`);
    await waitUntil(() => x.isViewable(window), { what: `the window restored by a launch with ${JSON.stringify(env)}` });
    assert.ok(program.running);
  }
});

// Nothing that waits may keep the program alive: a prompt, save dialogs and the tasks behind them
// are given up, the process ends with status 0, and the next start gets the single-instance lock.
e2e("quitting while a prompt and save dialogs wait ends with status 0, and the next start works", { wm: true }, async (ctx) => {
  const { program, window, page } = await ctx.start();
  await page.run(() => {
    murmeloHelper.askPermission("Ana", null);
    murmeloHelper.saveFile("first.txt", "YQ==");
    murmeloHelper.saveFile("second.txt", "Yg==");
    return true;
  });
  const viewable = async (title) => {
    const ids = await x.windows(program.pid, title);
    const shown = await Promise.all(ids.map((id) => x.isViewable(id)));
    return shown.filter(Boolean).length;
  };
  await waitUntil(async () => (await viewable("Screen control")) === 1, { what: "the prompt" });
  // The second dialog may still wait for a free worker behind the prompt and the first.
  await waitUntil(async () => (await viewable("Save File")) >= 1, { what: "a save dialog" });
  // The prompt takes the focus back for its first seconds; let it settle before closing the window.
  await sleep(5000);

  // Without giving them up, the prompt alone kept the process for a minute and a dialog for good.
  await x.requestClose(window);
  const exit = await program.waitExit({ timeout: 10_000 });
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, JSON.stringify(exit));

  const next = await ctx.start();
  assert.ok(next.program.running, "a new start shows its window");
});

