// Remote control on a Wayland desktop: GNOME's compositor and portals from
// tests/tools/with_gnome_headless.sh, the program's own windows on an X server beside it (as on
// XWayland). A peer's input goes through the desktop's RemoteDesktop portal to a Wayland window
// (wev, which prints every event it receives); the desktop's permission dialog is answered by
// tests/tools/approve_gnome_dialog.py, started before control starts, since the dialog may come
// with control or with the peer's first input.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { e2e, waitUntil } from "./harness.mjs";
import { sendInput, trust } from "./control_tools.mjs";
import { expectColour, jpegSize, showColour, tools, wayland } from "./wayland_tools.mjs";

const run = promisify(execFile);
const PEER = { id: "a1-b2", name: "Ana" };
// The one monitor the headless compositor has, and the size of wev's window.
const SCREEN = { width: 1280, height: 720 };
const DIALOG_MS = 120_000;

// A move to a pixel of the shared monitor, in the page's units (0 left or top, 1 right or bottom).
const moveTo = (x, y) => ({ t: "move", x: x / (SCREEN.width - 1), y: y / (SCREEN.height - 1) });

// wev's events, read from its output: keys with their keysym names and the text they type,
// pointer positions in its window, buttons.
function startEventViewer() {
  const child = spawn("stdbuf", ["-oL", "wev"], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => { output += chunk.toString("utf8"); });
  child.stderr.on("data", (chunk) => { output += chunk.toString("utf8"); });
  const pattern = new RegExp([
    String.raw`\] key: serial: \d+; time: \d+; key: \d+; state: (?<keyState>\d) \(\w+\)\s+sym: (?<sym>\S+)\s+\(\d+\), utf8: '(?<utf8>[^']*)'`,
    String.raw`\] (?:enter|motion): [^\n]*?x, y: (?<x>-?[\d.]+), (?<y>-?[\d.]+)`,
    String.raw`\] button: serial: \d+; time: \d+; button: (?<button>\d+) \(\w+\), state: (?<buttonState>\d)`,
    String.raw`\] axis: time: \d+; axis: (?<axis>\d+) \(\w+\), value: (?<value>-?[\d.]+)`,
  ].join("|"), "g");
  return {
    child,
    get output() { return output; },
    // Every event from `from` (an offset into the output) on. wev takes a new keyboard each time
    // the seat's devices change and keeps the old one, so an event may come once per keyboard:
    // the copies (same serial and time) count once.
    events(from = 0) {
      const matches = [...output.slice(from).matchAll(pattern)];
      return matches.filter((m, i) => i === 0 || m[0] !== matches[i - 1][0]).map(({ groups: g }) => {
        if (g.sym) return { key: g.sym, down: g.keyState === "1", utf8: g.utf8 };
        if (g.x) return { x: Number(g.x), y: Number(g.y) };
        if (g.button) return { button: Number(g.button), down: g.buttonState === "1" };
        return { axis: Number(g.axis), value: Number(g.value) };
      });
    },
    // The text the key presses from `from` on typed.
    typed(from = 0) {
      return this.events(from).filter((e) => e.key && e.down).map((e) => e.utf8).join("");
    },
  };
}

// The program, wev with the keyboard focus, and a control session for a trusted peer, with the
// desktop's dialog answered whenever it comes. The peer's first key (and, with `pointer`, first
// move) is repeated until wev has seen it: the compositor hands out the session's keyboard and
// pointer with their first event, which itself goes nowhere. Returns wev's output offset after
// the last of them.
async function controlSession(ctx, { pointer = false } = {}) {
  if (!process.env.WAYLAND_DISPLAY) throw new Error("run under tests/tools/with_gnome_headless.sh");
  trust(ctx, [PEER]);
  const wev = startEventViewer();
  ctx.cleanups.push(() => wev.child.kill());
  await waitUntil(() => /xdg_toplevel\] configure: width: [1-9]/.test(wev.output), { what: "wev's window" });
  const { program, page } = await ctx.start({ env: wayland });

  const answer = run(path.join(tools, "approve_gnome_dialog.py"), ["--wait", String(DIALOG_MS / 1000), "remote-desktop"])
    .then(() => ({ answered: true }), (error) => ({ answered: false, error }));
  assert.equal(await page.run((peer) => murmeloHelper.askPermission(peer.name, peer.id), PEER), true,
    "the trusted peer is approved");
  await page.run((name) => { murmeloHelper.sessionStarted(name); return true; }, PEER.name);

  // Until the dialog is answered, the program's input waits for the desktop's session. The
  // message goes again every two seconds until wev has seen it.
  let answered = null;
  answer.then((result) => { answered = result; });
  const keepSending = async (messages, seen, what, timeout = DIALOG_MS) => {
    const end = Date.now() + timeout;
    while (!seen()) {
      if (answered && !answered.answered) {
        throw new Error(`the desktop's dialog was not answered: ${answered.error.stderr || answered.error.message}`);
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; wev printed:\n${wev.output.slice(-3000)}`);
      await sendInput(page, ...messages);
      await waitUntil(seen, { timeout: 2_000, what }).catch(() => {});
    }
  };
  await keepSending([{ t: "key", code: "KeyA", down: true }, { t: "key", code: "KeyA", down: false }],
    () => wev.events().some((e) => e.key === "a"), "the peer's first key to reach wev");
  const result = await answer;
  assert.ok(result.answered, `the desktop's dialog was answered: ${result.error?.stderr ?? ""}`);
  // The session is up now: the moves have no dialog to wait for.
  if (pointer) {
    await keepSending([moveTo(640, 360)], () => wev.events().some((e) => e.x !== undefined),
      "the peer's moves to the middle of the monitor to reach wev's window there", 30_000);
  }

  // Everything sent so far has arrived once a last key, after it in the queue, has.
  await sendInput(page, { t: "key", code: "Digit0", down: true }, { t: "key", code: "Digit0", down: false });
  await waitUntil(() => wev.events().some((e) => e.key === "0" && !e.down), { what: "the marker key in wev" });
  return { program, page, wev, from: wev.output.length };
}

// Waits until wev's events from `from` on satisfy `check`; the message says what it saw.
async function expectEvents(wev, from, check, what) {
  await waitUntil(() => check(wev.events(from)), { what }).catch((error) => {
    error.message += `; wev saw ${JSON.stringify(wev.events(from))}`;
    throw error;
  });
}

function withCleanups(body) {
  return async (ctx, t) => {
    ctx.cleanups = [];
    try {
      await body(ctx, t);
    } finally {
      for (const cleanup of ctx.cleanups) cleanup();
    }
  };
}

e2e("on Wayland a peer's moves, clicks, keys and text reach the desktop's windows", { timeout: 300_000 }, withCleanups(async (ctx) => {
  const { page, wev } = await controlSession(ctx, { pointer: true });

  // Positions are pixels of the shared monitor: wev reports each one relative to its window,
  // which the first one places. Each differs from the one before (the pointer is at 640,360).
  const points = [[700, 400], [600, 300], [641, 361], [640, 360]];
  let origin;
  for (const [x, y] of points) {
    const start = wev.output.length;
    await sendInput(page, moveTo(x, y));
    await expectEvents(wev, start, (events) => {
      const last = events.filter((e) => e.x !== undefined).pop();
      if (!last) return false;
      origin ??= { x: x - last.x, y: y - last.y };
      return last.x === x - origin.x && last.y === y - origin.y;
    }, `the pointer at ${x},${y} of the monitor`);
  }

  // Buttons 0, 1 and 2 are the left, middle and right button (evdev BTN_LEFT, BTN_MIDDLE,
  // BTN_RIGHT); the wheel turns one notch each way.
  let start = wev.output.length;
  await sendInput(page,
    { t: "down", b: 0 }, { t: "up", b: 0 }, { ...moveTo(650, 370), t: "down", b: 2 }, { t: "up", b: 2 },
    { t: "down", b: 1 }, { t: "up", b: 1 }, { t: "wheel", dx: 0, dy: 1 }, { t: "wheel", dx: 0, dy: -1 });
  await expectEvents(wev, start, (events) => {
    const buttons = events.filter((e) => e.button !== undefined).map((e) => `${e.button}${e.down ? "+" : "-"}`);
    const wheel = events.filter((e) => e.axis === 0).map((e) => Math.sign(e.value));
    return buttons.join(" ") === "272+ 272- 273+ 273- 274+ 274-" && wheel.join(" ") === "1 -1";
  }, "left, right and middle clicks and a wheel notch down and up");
  const clickedAt = wev.events(start).filter((e) => e.x !== undefined).pop();
  assert.deepEqual(clickedAt, { x: 650 - origin.x, y: 370 - origin.y }, "the right click's position");

  // Keys keep their physical place; text is typed as keysyms of the desktop's layout (us here).
  start = wev.output.length;
  await sendInput(page,
    { t: "key", code: "KeyQ", down: true }, { t: "key", code: "KeyQ", down: false },
    { t: "key", code: "ShiftLeft", down: true }, { t: "key", code: "Digit1", down: true },
    { t: "key", code: "Digit1", down: false }, { t: "key", code: "ShiftLeft", down: false },
    { t: "text", s: "Hi there, 42 + {x}?" }, { t: "key", code: "Enter", down: true }, { t: "key", code: "Enter", down: false });
  await expectEvents(wev, start, (events) => events.some((e) => e.key === "Return" && !e.down), "the Enter key");
  assert.equal(wev.typed(start), "q!Hi there, 42 + {x}?\r");
  const keys = wev.events(start).filter((e) => e.key).map((e) => `${e.key}${e.down ? "+" : "-"}`);
  assert.deepEqual(keys.slice(0, 6), ["q+", "q-", "Shift_L+", "exclam+", "exclam-", "Shift_L-"]);

  // A character the layout has no key for is refused, the whole text with it, and said.
  start = wev.output.length;
  await sendInput(page, { t: "text", s: "añb" }, { t: "key", code: "KeyZ", down: true }, { t: "key", code: "KeyZ", down: false });
  await expectEvents(wev, start, (events) => events.some((e) => e.key === "z" && !e.down), "the key after the refused text");
  assert.equal(wev.typed(start), "z", "nothing of the refused text was typed");
  await waitUntil(() => ctx.programs[0].output.includes('cannot type "ñ" (U+00F1)'),
    { what: "the refusal on the program's standard error" });
}));

e2e("on Wayland a capture during control uses the control session's stream, with no second dialog", { timeout: 400_000 }, withCleanups(async (ctx) => {
  const { page } = await controlSession(ctx);
  const show = (rrggbb) => {
    const child = showColour(rrggbb);
    ctx.cleanups.push(() => child.kill());
    return child;
  };
  const orange = show("ff8000");
  // Nobody answers another dialog: a capture that waited for one would wait two minutes for it
  // and fail this wait first.
  await expectColour(page, [0xff, 0x80, 0x00]);
  assert.deepEqual(await page.run(() => murmeloHelper.listMonitors()), [[0, "Monitor 1", 1280, 720]]);
  assert.ok(!existsSync(path.join(ctx.settingsDir, "screen-capture-token")), "no screen-cast session of capture's own");

  // Once control has ended, capture asks for a session of its own, with its own dialog (shown
  // with no window of ours in the way of its keyboard focus).
  orange.kill();
  await page.run(() => { murmeloHelper.sessionEnded(); return true; });
  const answered = run(path.join(tools, "approve_gnome_dialog.py"), ["--wait", String(DIALOG_MS / 1000), "screen-cast"]);
  const first = page.run(() => murmeloHelper.captureFrame(0), undefined, { timeout: DIALOG_MS });
  await answered;
  assert.deepEqual(jpegSize(Buffer.from(await first, "base64")), { width: 1280, height: 720 });
  assert.ok(existsSync(path.join(ctx.settingsDir, "screen-capture-token")), "capture's own choice is kept");
  show("008080");
  await expectColour(page, [0x00, 0x80, 0x80]);
}));

// Whatever the peer holds is let go when the session is stopped. The peer keeps moving until the
// stop, so the program's release after a quiet peer does not let it go first.
const stops = {
  "the page's stop-all": (page) => page.run(() => murmeloHelper.stopAllRemote()),
  "the page's end of the session": (page) => page.run(() => { murmeloHelper.sessionEnded(); return true; }),
};
for (const [stopName, stop] of Object.entries(stops)) {
  e2e(`on Wayland a key the peer holds is released by ${stopName}`, { timeout: 300_000 }, withCleanups(async (ctx) => {
    const { page, wev, from } = await controlSession(ctx);
    await sendInput(page, { t: "key", code: "ShiftLeft", down: true });
    await expectEvents(wev, from, (events) => events.some((e) => e.key === "Shift_L" && e.down), "Shift held down");
    await page.run(() => {
      let step = 0;
      window.__mover = setInterval(() => {
        step = (step + 1) % 20;
        murmeloHelper.input(JSON.stringify({ t: "move", x: 0.45 + step / 200, y: 0.5 }));
      }, 30);
      return true;
    });
    try {
      assert.equal(await stop(page), true);
      await expectEvents(wev, from, (events) => events.some((e) => e.key === "Shift_L" && !e.down), "Shift released");
    } finally {
      await page.run(() => { clearInterval(window.__mover); return true; });
    }
  }));
}
