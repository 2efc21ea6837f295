// Screen pictures on a Wayland desktop: GNOME's compositor, portals and PipeWire from
// tests/tools/with_gnome_headless.sh, the program's own windows on an X server beside it (as on
// XWayland). The desktop's permission dialog is answered by tests/tools/approve_gnome_dialog.py.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { e2e, waitUntil } from "./harness.mjs";

const run = promisify(execFile);
const tools = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "tools");
const wayland = { XDG_SESSION_TYPE: "wayland" };

// One pixel of a JPEG, decoded by another program.
function jpegPixel(jpeg, x, y) {
  return new Promise((resolve, reject) => {
    const child = spawn("convert", ["jpg:-", "-crop", `1x1+${x}+${y}`, "-depth", "8", "rgb:-"]);
    const chunks = [];
    child.stdout.on("data", (chunk) => chunks.push(chunk));
    child.on("error", reject);
    child.on("close", (code) => (code === 0 ? resolve([...Buffer.concat(chunks)]) : reject(new Error(`convert: ${code}`))));
    child.stdin.end(jpeg);
  });
}

function jpegSize(jpeg) {
  for (let at = 2; at + 4 <= jpeg.length;) {
    const marker = jpeg.readUInt16BE(at);
    if (marker === 0xffc0) return { width: jpeg.readUInt16BE(at + 7), height: jpeg.readUInt16BE(at + 5) };
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  throw new Error("no baseline frame header");
}

const near = (pixel, wanted) => pixel.every((value, i) => Math.abs(value - wanted[i]) <= 8);

// Captures until the whole known picture is there (the colour window takes a moment to come up).
async function expectColour(page, wanted) {
  let last;
  await waitUntil(async () => {
    const text = await page.run(() => murmeloHelper.captureFrame(0));
    const jpeg = Buffer.from(text, "base64");
    assert.deepEqual(jpegSize(jpeg), { width: 1280, height: 720 });
    last = await Promise.all([[0, 0], [1279, 0], [640, 360], [0, 719], [1279, 719]].map(([x, y]) => jpegPixel(jpeg, x, y)));
    return last.every((pixel) => near(pixel, wanted));
  }, { timeout: 60_000, what: `a captured frame filled with ${wanted} (last: ${JSON.stringify(last)})` });
}

function showColour(rrggbb) {
  return spawn(path.join(tools, "show_colour.py"), [rrggbb], { stdio: "ignore" });
}

e2e("on Wayland the screen comes through the desktop's portal, asked for once", async (ctx) => {
  if (!process.env.WAYLAND_DISPLAY) throw new Error("run under tests/tools/with_gnome_headless.sh");
  let orange;
  try {
    const first = await ctx.start({ env: wayland });
    const answered = run(path.join(tools, "approve_gnome_dialog.py"), ["screen-cast"]);
    const monitors = await first.page.run(() => murmeloHelper.listMonitors(), undefined, { timeout: 120_000 });
    await answered;
    assert.deepEqual(monitors, [[0, "Monitor 1", 1280, 720]]);
    // Shown once the dialog is gone, so that it never takes the dialog's keyboard focus.
    orange = showColour("ff8000");
    await expectColour(first.page, [0xff, 0x80, 0x00]);
    assert.ok(existsSync(path.join(ctx.settingsDir, "screen-capture-token")), "the desktop's choice is kept");
    await first.program.stop();
    ctx.service.watched.splice(ctx.service.watched.indexOf(first.program), 1);

    // The next run captures with the kept choice: no dialog, nobody answers.
    const second = ctx.launch([], wayland);
    ctx.service.watched.push(second);
    await second.mainWindow();
    const page = await ctx.service.waitPage((hello) => new URL(hello.href).pathname === "/chat",
      { after: first.page.id, what: "the second run's chat page" });
    await expectColour(page, [0xff, 0x80, 0x00]);
  } finally {
    orange?.kill();
  }
});
