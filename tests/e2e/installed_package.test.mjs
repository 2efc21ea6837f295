// The program as the Debian package installs it (MURMELO_HELPER_BIN points into the root dpkg
// installed it in; tests/package/deb_test.sh runs this): it starts against the test service,
// and it leaves updating to the package manager.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { e2e, waitUntil } from "./harness.mjs";

const managed = "installed by the system package manager; update with it";

e2e("the installed program shows the chat page and leaves updates to the package manager", async (ctx) => {
  const { program, page } = await ctx.start();
  assert.equal(page.url.pathname, "/chat");
  assert.equal(await page.run(() => murmeloHelper.getCloseToTray()), false, "the bridge reaches the program");

  const logFile = path.join(ctx.dataHome, "app.murmelo.helper", "logs", "updater.log");
  const messages = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "")
    .split("\n").filter(Boolean).map((line) => line.replace(/^\d+ /, ""));
  await waitUntil(() => messages().length > 0, { what: "the start-up update check's line" });
  assert.deepEqual(messages(), [`updater unavailable: ${managed}`]);

  assert.deepEqual(await page.run((_, t) => t.settle(murmeloHelper.updateNow())),
    { status: "rejected", type: "string", text: managed });
  assert.ok(program.running, JSON.stringify(program.exit));
});
