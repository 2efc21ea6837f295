// Self-update of a copy of the program: a loopback release server offers a newer "version" (a
// small script standing in for the next build) signed with a minisign key made here; the copy
// downloads and verifies it, then replaces its own file on quit or restarts into it at once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFile, chmod, readFile, writeFile } from "node:fs/promises";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { startReleaseServer } from "./release_server.mjs";
import { BINARY, PROGRAM_VERSION, e2e, waitUntil, x } from "./harness.mjs";

// A release of `version` whose package is a script recording each start of "the new version".
async function prepareRelease(ctx, server) {
  const dir = ctx.dir;
  const key = path.join(dir, "release.key");
  const pub = path.join(dir, "release.pub");
  execFileSync("minisign", ["-G", "-W", "-q", "-p", pub, "-s", key]);
  const startsLog = path.join(dir, "new-version-starts.log");
  const packageFile = path.join(dir, "package");
  const script = `#!/bin/sh\necho "new version pid $$ args $*" >> '${startsLog}'\n`;
  await writeFile(packageFile, script);
  execFileSync("minisign", ["-S", "-q", "-s", key, "-m", packageFile, "-x", `${packageFile}.minisig`,
    "-t", "murmelo_helper 1.5.0 for linux-x86_64"], { stdio: ["ignore", "ignore", "inherit"] });
  const signature = readFileSync(`${packageFile}.minisig`).toString("base64");

  const offer = (version) => server.offer(version, signature);

  server.files["/downloads/package"] = script;

  // The copy the test lets replace itself; the build tree's binary is never touched.
  const program = path.join(dir, "install", "murmelo_helper");
  execFileSync("mkdir", ["-p", path.dirname(program)]);
  await copyFile(BINARY, program);
  await chmod(program, 0o755);

  const env = {
    MURMELO_UPDATER_ENDPOINT: `${server.origin}/downloads/latest.json`,
    MURMELO_UPDATER_PUBKEY: readFileSync(pub).toString("base64"),
  };
  const logFile = path.join(ctx.dataHome, "app.murmelo.helper", "logs", "updater.log");
  const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
  // Log lines without their time stamps, after checking the stamps' form.
  const messages = () => log().split("\n").filter(Boolean).map((line) => {
    assert.match(line, /^\d+ /, `a log line without its time: ${line}`);
    return line.replace(/^\d+ /, "");
  });
  const starts = () => (existsSync(startsLog) ? readFileSync(startsLog, "utf8").split("\n").filter(Boolean) : []);
  return { program, env, offer, script, messages, starts };
}

e2e("after Later, a downloaded update waits for the quit, replaces the program and starts as the new version", { wm: true },
  async (ctx) => {
    const server = await startReleaseServer();
    try {
      const release = await prepareRelease(ctx, server);
      release.offer("1.5.0");
      const { program, window } = await ctx.start({ binary: release.program, env: release.env });

      await waitUntil(() => release.messages().includes("downloaded; ready to install"),
        { what: "the update to be downloaded and verified" });
      assert.deepEqual(release.messages(), ["update available: 1.5.0; downloading", "downloaded; ready to install"]);
      const [dialog] = await waitUntil(async () => {
        const found = await x.windowsNamed("^Update ready$");
        return found.length ? found : undefined;
      }, { what: "the Update ready question" });
      assert.ok(await x.isViewable(dialog), "the question is not on screen");
      assert.notEqual(await readFile(release.program, "utf8").catch(() => ""), release.script,
        "the program was replaced before the quit");

      // "Later" is the left-hand button of the row along the bottom.
      const { width, height } = await x.info(dialog);
      await x.click(dialog, width * 0.25, height - 14);
      await waitUntil(async () => !(await x.isViewable(dialog)), { what: "the question to go away" });
      assert.ok(program.running, "Later must not end the program");
      assert.notEqual(await readFile(release.program, "utf8").catch(() => ""), release.script,
        "Later replaced the program at once");

      await x.requestClose(window);
      const exit = await program.waitExit({ timeout: 30_000 });
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, JSON.stringify(exit));
      assert.equal(await readFile(release.program, "utf8"), release.script, "the program file holds the new version");
      assert.equal(release.messages().at(-1), "installed");
      assert.deepEqual(release.starts(), [], "the quit must not start the new version by itself");

      const next = ctx.launch(["--from-test"], release.env, release.program);
      assert.equal((await next.waitExit({ timeout: 20_000 })).code, 0);
      assert.deepEqual(release.starts(), [`new version pid ${next.pid} args --from-test`]);
    } finally {
      await server.close();
    }
  });

e2e("updateNow from the page downloads with progress and restarts into the new version", { wm: true },
  async (ctx) => {
    const server = await startReleaseServer();
    try {
      const release = await prepareRelease(ctx, server);
      release.offer(PROGRAM_VERSION);
      const { program, page } = await ctx.start({ binary: release.program, env: release.env });
      await waitUntil(() => release.messages().includes("up to date"), { what: "the start-up check" });
      assert.deepEqual(await page.run((_, t) => t.settle(murmeloHelper.updateNow())),
        { status: "rejected", type: "string", text: "Talvora is up to date." });

      release.offer("1.5.0");
      // The call never answers when it succeeds: the program is replaced and starts again.
      await page.run(() => {
        murmeloHelper.updateNow();
        return true;
      });
      const exit = await program.waitExit({ timeout: 30_000 });
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, JSON.stringify(exit));
      assert.deepEqual(release.starts(), [`new version pid ${program.pid} args `],
        "the same process did not go on as the new version");
      assert.equal(await readFile(release.program, "utf8"), release.script);
      assert.deepEqual(release.messages(), ["up to date", "update 1.5.0 asked for; downloading", "installed"]);

      await ctx.service.waitReport((r) => r.kind === "hook" && r.data.name === "__mlUpdate" && r.data.args[0].done,
        { what: "the page to hear that the install starts" });
      const hooks = ctx.service.reports.filter((r) => r.kind === "hook" && r.data.name === "__mlUpdate")
        .map((r) => r.data.args[0]);
      assert.deepEqual(hooks.at(-1), { done: true });
      assert.deepEqual(hooks.at(-2), { progress: 100 });
      const progress = hooks.slice(0, -1).map((h) => h.progress);
      assert.deepEqual(progress, [...progress].sort((a, b) => a - b), "progress values out of order");
    } finally {
      await server.close();
    }
  });

e2e("choosing Restart now in the question restarts into the new version", { wm: true }, async (ctx) => {
  const server = await startReleaseServer();
  try {
    const release = await prepareRelease(ctx, server);
    release.offer("1.5.0");
    const { program } = await ctx.start({ binary: release.program, env: release.env });
    const [dialog] = await waitUntil(async () => {
      const found = await x.windowsNamed("^Update ready$");
      return found.length && (await x.isViewable(found[0])) ? found : undefined;
    }, { what: "the Update ready question" });
    // "Restart now" is the right-hand button of the row along the bottom.
    const { width, height } = await x.info(dialog);
    await x.click(dialog, width * 0.75, height - 14);

    const exit = await program.waitExit({ timeout: 30_000 });
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, JSON.stringify(exit));
    assert.deepEqual(release.starts(), [`new version pid ${program.pid} args `]);
    assert.equal(await readFile(release.program, "utf8"), release.script);
    assert.deepEqual(release.messages(),
      ["update available: 1.5.0; downloading", "downloaded; ready to install", "installed"]);
  } finally {
    await server.close();
  }
});
