// Desktop notifications from the chat page, shown by a real notification daemon (dunst) on a
// session bus of the test's own, and the error text the page gets when no daemon answers.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { e2e, waitUntil, x } from "./harness.mjs";

const run = promisify(execFile);
const URGENT = /urgency hint bit is set/i;

// A session bus that starts nothing by itself: here a notification daemon runs only when a test
// starts one (the system's bus would start any installed one on demand).
async function privateBus(dir) {
  const config = path.join(dir, "bus.conf");
  await writeFile(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"],
    { stdio: ["ignore", "pipe", "ignore"] });
  let printed = "";
  daemon.stdout.on("data", (chunk) => { printed += chunk; });
  const address = await waitUntil(() => (printed.includes("\n") ? printed.trim() : undefined),
    { timeout: 15_000, what: "the private bus to print its address" });
  return { address, stop: () => daemon.kill() };
}

// dunst with its built-in settings, printing each notification it receives.
async function startDunst(dir, busAddress) {
  const config = path.join(dir, "dunstrc");
  await writeFile(config, "");
  const daemon = spawn("dunst", ["-print", "-config", config], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const dunst = { output: "", errors: "", stop: () => daemon.kill() };
  daemon.stdout.on("data", (chunk) => { dunst.output += chunk; });
  daemon.stderr.on("data", (chunk) => { dunst.errors += chunk; });
  try {
    await waitUntil(async () => {
      const { stdout } = await run("dbus-send", [`--bus=${busAddress}`, "--print-reply", "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"]);
      return /boolean true/.test(stdout);
    }, { timeout: 20_000, what: "dunst to serve notifications" });
  } catch (error) {
    daemon.kill();
    error.message += `\ndunst said: ${dunst.errors.trim()}`;
    throw error;
  }
  // Each notification as dunst prints it: one "field: 'value'" line per field.
  dunst.received = () => dunst.output.split(/^{$/m).slice(1).map((block) => {
    const field = (name) => {
      const match = block.match(new RegExp(`^\\t${name}: '(.*)'$`, "m"));
      return match ? match[1] : undefined;
    };
    return { appname: field("appname"), summary: field("summary"), body: field("body") };
  });
  return dunst;
}

e2e("a notification reaches the daemon cleaned, and an unfocused main window flashes briefly", { wm: true }, async (ctx) => {
  const bus = await privateBus(ctx.dir);
  let dunst;
  try {
    dunst = await startDunst(ctx.dir, bus.address);
    const { window: main, page } = await ctx.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await x.focus(main);

    const title = "Ana: " + "t".repeat(100);
    const body = "first line\nsecond line\r\n\u0007rings & <b>bold</b> " + "é".repeat(300);
    assert.equal(await page.run((a) => murmeloHelper.notify(a.title, a.body), { title, body }), true);
    const expected = {
      appname: "Talvora",
      summary: title.slice(0, 80),
      body: ("first linesecond linerings & <b>bold</b> " + "é".repeat(300)).slice(0, 200),
    };
    const received = await waitUntil(() => dunst.received()[0], { what: "dunst to print the notification" });
    assert.deepEqual(received, expected);

    // Focused: no attention request. The program's X requests reach the server in order, so once
    // the bar it creates afterwards is on screen, a hint set before it would be visible too.
    await waitUntil(() => page.run(() => document.hasFocus()), { what: "the page to have the focus" });
    assert.equal(await page.run(() => murmeloHelper.notify("Focused", "no flash")), true);
    await page.run(() => murmeloHelper.minibar({ show: true, name: "barrier" }));
    await waitUntil(async () => {
      for (const id of await x.windows(ctx.programs[0].pid, "Talvora call")) if (await x.isViewable(id)) return true;
      return undefined;
    }, { what: "the call bar to appear" });
    assert.doesNotMatch(await x.property(main, "WM_HINTS"), URGENT, "a focused window asked for attention");
    await page.run(() => murmeloHelper.minibar({ show: false }));

    // Not focused: the window asks for attention for a moment, then lets go by itself.
    await x.minimize(main);
    await waitUntil(async () => !(await x.isViewable(main)), { what: "the main window to be minimised" });
    assert.doesNotMatch(await x.property(main, "WM_HINTS"), URGENT);
    assert.equal(await page.run(() => murmeloHelper.notify("Ben", "hello")), true);
    await waitUntil(async () => URGENT.test(await x.property(main, "WM_HINTS")), { what: "the urgency hint" });
    await waitUntil(async () => !URGENT.test(await x.property(main, "WM_HINTS")), { what: "the urgency hint to end" });
    await waitUntil(() => dunst.received().length === 3 || undefined, { what: "dunst to print the third notification" });
    assert.deepEqual(dunst.received().slice(1), [
      { appname: "Talvora", summary: "Focused", body: "no flash" },
      { appname: "Talvora", summary: "Ben", body: "hello" },
    ]);
  } finally {
    dunst?.stop();
    bus.stop();
  }
});

e2e("without a notification daemon the page gets the bus's error text", async (ctx) => {
  const bus = await privateBus(ctx.dir);
  try {
    const { page } = await ctx.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const outcome = await page.run(async (_, t) => ({
      raw: await t.settle(t.rawInvoke("show_notification", { title: "Ana", body: "hello" })),
      bridge: await murmeloHelper.notify("Ana", "hello"),
    }));
    assert.deepEqual(outcome, {
      raw: {
        status: "rejected",
        type: "string",
        text: "The name org.freedesktop.Notifications was not provided by any .service files",
      },
      bridge: false,
    });
  } finally {
    bus.stop();
  }
});
