// Work that waits (prompts, save dialogs, a download) holds no thread the rest of the program needs: the
// stop paths of a control session still work while dialogs are open, and a quit during a download
// ends the process at once. Runs under openbox.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { readFileSync } from "node:fs";
import path from "node:path";
import { PROGRAM_VERSION, e2e, waitUntil, x } from "./harness.mjs";
import { startReleaseServer } from "./release_server.mjs";
import { screenshot, shown, trust, waitForIndicators, waitForNoIndicators, waitForPixels } from "./control_tools.mjs";

const xdo = (...args) => promisify(execFile)("xdotool", args);

const stopHook = (page) => (r) => r.kind === "hook" && r.page === page.id && r.data.name === "__murmeloStopSharing";

async function startTrustedSession(page, name) {
  assert.equal(await page.run(() => murmeloHelper.askPermission("Ana", "ab-12")), true, "the trusted peer's approval");
  await page.run((name) => { murmeloHelper.sessionStarted(name); return true; }, name);
  return waitForIndicators();
}

// Opens save dialogs from the page without waiting for their answers.
async function openSaveDialogs(page, names) {
  await page.run((names) => {
    for (const name of names) murmeloHelper.saveFile(name, "YQ==");
    return true;
  }, names);
  return waitUntil(async () => {
    const dialogs = await shown("Save File");
    return dialogs.length === names.length ? dialogs : false;
  }, { what: `${names.length} save dialogs` });
}

// Before, each dialog held a task thread, and with two open a stop never ran. How long a stop
// takes is reported, not asserted: on a loaded machine with a sanitizer build it varies by seconds.
e2e("with two save dialogs open, the banner's Stop and stopAllRemote still end a session", { wm: true }, async (ctx, t) => {
  trust(ctx, [{ id: "ab-12", name: "Ana" }]);
  const { page } = await ctx.start();

  let { banners: [banner] } = await startTrustedSession(page, "Ana");
  const dialogs = await openSaveDialogs(page, ["first.txt", "second.txt"]);
  // Centred dialogs reach up to the banner; moved down, as a user would, so the Stop button is clear.
  for (const [index, dialog] of dialogs.entries()) await xdo("windowmove", String(dialog.id), String(40 * index), "120");
  await waitForPixels(ctx, "session-with-dialogs.png", [[banner.x + 84, banner.y + 1, "dc2626"]],
    "the banner to show above the dialogs");

  const stops = [
    { name: "the banner's Stop", stop: () => x.click(banner.id, 88, 18) },
    {
      name: "stopAllRemote",
      stop: async () => assert.equal(await page.run(() => murmeloHelper.stopAllRemote()), true),
    },
  ];
  for (const [index, way] of stops.entries()) {
    if (index > 0) ({ banners: [banner] } = await startTrustedSession(page, "Ana"));
    const before = ctx.service.reports.filter(stopHook(page)).length;
    const asked = Date.now();
    await way.stop();
    const told = await waitUntil(() => ctx.service.reports.filter(stopHook(page))[before],
      { what: `${way.name} to tell the page` });
    await waitForNoIndicators(`${way.name} to remove the strips and the banner`);
    t.diagnostic(`${way.name}: the page heard of the stop ${told.at - asked} ms after it was asked for`);
    // The main window comes back with the stop, and the window manager maps its dialogs again.
    await waitUntil(async () => (await shown("Save File")).length === dialogs.length,
      { what: "the save dialogs to stay open" });
  }

  // The dialogs still answer: cancelling one resolves its call with false.
  const [dialog] = await waitUntil(async () => {
    const found = await shown("Save File");
    return found.length === dialogs.length ? found : false;
  }, { what: "the save dialogs" });
  await page.run((_, t) => {
    murmeloHelper.getCloseToTray().then((value) => t.report("still-answering", value));
    return true;
  });
  await ctx.service.waitReport((r) => r.kind === "still-answering" && r.page === page.id,
    { what: "another command to answer while the dialogs are open" });
  await x.focus(dialog.id);
  await x.key("Escape");
  await waitUntil(async () => (await shown("Save File")).length === dialogs.length - 1, { what: "one dialog to close" });
});

// Both requests reach the UI thread, which opens one prompt: the other is refused at once, the
// prompt's answer reaches its own request, and the next request gets a prompt that works.
e2e("two askPermission calls at once leave one prompt, which answers, and a later one works", { wm: true }, async (ctx) => {
  const { page } = await ctx.start();
  const asked = (tag) => ctx.service.waitReport((r) => r.kind === "asked" && r.page === page.id && r.data.tag === tag,
    { what: `askPermission ${tag} to resolve`, timeout: 90_000 }).then((r) => r.data.value);
  const ask = (tags) => page.run((tags, t) => {
    for (const tag of tags) murmeloHelper.askPermission(tag, null).then((value) => t.report("asked", { tag, value }));
    return true;
  }, tags);
  const promptUp = async () => {
    const [prompt] = await waitUntil(async () => {
      const found = await shown("Screen control");
      return found.length === 1 ? found : false;
    }, { what: "one prompt" });
    await waitForPixels(ctx, "prompt.png", [[prompt.x + 360, prompt.y + 192, "059669"]], "the prompt to paint");
    return prompt;
  };

  await ask(["Ana", "Ben"]);
  const prompt = await promptUp();
  const refused = await waitUntil(() => ctx.service.reports.find((r) => r.kind === "asked" && r.page === page.id),
    { what: "one of the two to be refused at once" });
  assert.equal(refused.data.value, false);
  const waiting = refused.data.tag === "Ana" ? "Ben" : "Ana";
  assert.equal((await shown("Screen control")).length, 1, "a second prompt opened");
  await x.click(prompt.id, 345, 192);
  assert.equal(await asked(waiting), true, "Allow answers the request whose prompt it is");
  await waitUntil(async () => (await shown("Screen control")).length === 0, { what: "the prompt to close" });

  await ask(["Cy"]);
  const later = await promptUp();
  await x.focus(later.id);
  await x.key("Escape");
  assert.equal(await asked("Cy"), false);
  await waitUntil(async () => (await shown("Screen control")).length === 0, { what: "the later prompt to close" });
});

// Before, the download's task kept the process alive after the windows had gone, and the next start
// only handed over to it.
e2e("quitting during an updateNow download ends with status 0, and the next start works", { wm: true },
  async (ctx, t) => {
    const server = await startReleaseServer();
    server.stalled.add("/downloads/package");
    try {
      const pub = path.join(ctx.dir, "release.pub");
      execFileSync("minisign", ["-G", "-W", "-q", "-p", pub, "-s", path.join(ctx.dir, "release.key")]);
      const offer = (version) => server.offer(version,
        Buffer.from("untrusted comment: never checked, the download never ends\n").toString("base64"));
      offer(PROGRAM_VERSION);
      const env = {
        MURMELO_UPDATER_ENDPOINT: `${server.origin}/downloads/latest.json`,
        MURMELO_UPDATER_PUBKEY: readFileSync(pub).toString("base64"),
      };
      const { program, window, page } = await ctx.start({ env });

      offer("1.5.0");
      await page.run(() => {
        murmeloHelper.updateNow();
        return true;
      });
      await ctx.service.waitReport((r) => r.kind === "hook" && r.page === page.id && r.data.name === "__mlUpdate" &&
        r.data.args[0].progress === 50, { what: "the download to be half-way" });
      // The page's other commands keep working while the download waits.
      assert.equal(await page.run(() => murmeloHelper.getCloseToTray()), false);
      await screenshot(ctx, "downloading.png");

      const asked = performance.now();
      await x.requestClose(window);
      // The download never ends: only a quit that does not wait for it gets here.
      const exit = await program.waitExit({ timeout: 15_000 });
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, JSON.stringify(exit));
      t.diagnostic(`the process ended ${Math.round(exit.at - asked)} ms after the close`);
      assert.deepEqual(ctx.processes(), [], "no program process is left");

      const next = await ctx.start({ env });
      assert.ok(await x.isViewable(next.window), "a new start shows its window");
    } finally {
      await server.close();
    }
  });
