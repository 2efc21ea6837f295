// Screen pictures on a Wayland desktop: GNOME's compositor, portals and PipeWire from
// tests/tools/with_gnome_headless.sh, the program's own windows on an X server beside it (as on
// XWayland). The desktop's permission dialog is answered by tests/tools/approve_gnome_dialog.py.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { e2e } from "./harness.mjs";
import { expectColour, showColour, tools, wayland } from "./wayland_tools.mjs";

const run = promisify(execFile);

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
