// What the program keeps on disk is its user's alone: its folders are 0700 from the start,
// and an older folder open to others is closed before WebKit writes cookies and storage in it.
import assert from "node:assert/strict";
import { chmod, mkdir, readdir, stat } from "node:fs/promises";
import path from "node:path";
import { e2e, waitUntil } from "./harness.mjs";

const mode = async (file) => (await stat(file)).mode & 0o777;
const octal = (value) => value.toString(8).padStart(4, "0");

async function exists(file) {
  try {
    await stat(file);
    return true;
  } catch (_) {
    return false;
  }
}

e2e("the program's folders and WebKit's storage below them are private", async (ctx) => {
  // A settings folder from an older version, open to everyone, below a parent that stays as it is.
  await mkdir(ctx.settingsDir, { recursive: true });
  await chmod(ctx.settingsDir, 0o755);
  await chmod(ctx.configHome, 0o755);
  await mkdir(ctx.dataHome, { recursive: true });
  await chmod(ctx.dataHome, 0o755);

  const { page } = await ctx.start();
  // The page stores something, so WebKit writes its cookie database and local storage.
  await page.run(() => {
    document.cookie = "session=e2e; max-age=3600; path=/";
    localStorage.setItem("kept", "yes");
    return true;
  });

  const data = path.join(ctx.dataHome, "app.murmelo.helper");
  const webkit = path.join(data, "webview", "webkit");
  await waitUntil(() => exists(path.join(webkit, "cookies.sqlite")), { what: "WebKit's cookie database", timeout: 60_000 });
  const modes = {};
  for (const folder of [ctx.settingsDir, data, path.join(data, "webview"), webkit, path.join(data, "webview", "webkit-cache")])
    modes[path.relative(ctx.home, folder)] = octal(await mode(folder));
  assert.deepEqual(modes, {
    ".config/app.murmelo.helper": "0700",
    ".local/share/app.murmelo.helper": "0700",
    ".local/share/app.murmelo.helper/webview": "0700",
    ".local/share/app.murmelo.helper/webview/webkit": "0700",
    ".local/share/app.murmelo.helper/webview/webkit-cache": "0700",
  }, `what is below webkit: ${(await readdir(webkit)).join(", ")}`);
  // The parents are the user's, not ours.
  assert.equal(octal(await mode(ctx.configHome)), "0755");
  assert.equal(octal(await mode(ctx.dataHome)), "0755");
});
