// A remote peer drives this computer: once a control session runs, the page's input messages move
// the real pointer on the primary monitor, press keys, type text into the focused window, and
// whatever the peer held is let go when the session ends or the peer goes quiet.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import { e2e, waitUntil, x } from "./harness.mjs";
import { pointerAt, sendInput } from "./control_tools.mjs";

const run = promisify(execFile);
const PASSWORD = "correct horse";
// A primary monitor away from the screen's corner, so positions must include its offset.
const PRIMARY = { x: 300, y: 200, width: 800, height: 600 };

// What the program's synthetic devices hold down on the X server.
async function held() {
  const query = async (device) => (await run("xinput", ["query-state", device])).stdout;
  const keys = [...(await query("Virtual core XTEST keyboard")).matchAll(/key\[(\d+)\]=down/g)].map((m) => Number(m[1]));
  const buttons = [...(await query("Virtual core XTEST pointer")).matchAll(/button\[(\d+)\]=down/g)].map((m) => Number(m[1]));
  return { keys, buttons };
}

// The window that has the X input focus (what key events go to), beyond what the window manager
// reports as active.
async function focusOn(id) {
  await x.focus(id);
  await waitUntil(async () => Number((await run("xdotool", ["getwindowfocus"])).stdout.trim()) === id,
    { timeout: 10_000, what: `the input focus on window ${id}` });
}

async function keycodeOf(keysym) {
  const { stdout } = await run("xmodmap", ["-pke"]);
  const line = stdout.split("\n").find((l) => new RegExp(`^keycode\\s+\\d+ = ${keysym}( |$)`).test(l));
  return Number(line.match(/^keycode\s+(\d+)/)[1]);
}

// A window that writes down the key presses it receives (xev), with the characters they stand for.
function startKeyWindow() {
  const child = spawn("xev", ["-event", "keyboard", "-geometry", "400x300+400+300"], {
    env: { ...process.env, LANG: "C.UTF-8" }, stdio: ["ignore", "pipe", "ignore"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => { output += chunk.toString("utf8"); });
  return {
    child,
    typed() {
      let text = "";
      for (const match of output.matchAll(/KeyPress event[^]*?keysym (0x[0-9a-f]+)/g)) {
        const keysym = Number(match[1]);
        const latin = (keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff);
        if (latin) text += String.fromCodePoint(keysym);
        else if (keysym >= 0x1000000 && keysym <= 0x110ffff) text += String.fromCodePoint(keysym - 0x1000000);
      }
      return text;
    },
  };
}

async function approveAndStart(page) {
  const approved = await page.run(async (arg, t) => {
    const nonce = "n-" + Math.random(), sid = "call-7";
    return murmeloHelper.verifyRemoteControl(nonce, await t.sha256hex(sid + nonce + await t.sha256hex(arg.pw)), sid);
  }, { pw: PASSWORD });
  assert.equal(approved, true, "the peer's proof was accepted");
  await page.run(() => { murmeloHelper.sessionStarted("Peer"); return true; });
}

e2e("input messages drive the pointer, keys and text only during a control session", { wm: true }, async (ctx) => {
  await run("xrandr", ["--setmonitor", "*e2e-primary",
    `${PRIMARY.width}/200x${PRIMARY.height}/150+${PRIMARY.x}+${PRIMARY.y}`, "none"]);
  const keyWindow = startKeyWindow();
  try {
    const { window, page } = await ctx.start();
    assert.equal(await page.run((pw) => murmeloHelper.setRemotePassword(pw), PASSWORD), true);
    const q = await keycodeOf("q");
    const [target] = await waitUntil(async () => {
      const ids = await x.windowsNamed("^Event Tester$");
      return ids.length ? ids : undefined;
    }, { what: "the key window" });
    await focusOn(target);

    // Before the session the gate is closed: none of this may reach the server. Text would stay
    // in the key window for good, so the typed text checked below shows it never came.
    await sendInput(page, { t: "text", s: "X" }, { t: "key", code: "KeyQ", down: true });

    await approveAndStart(page);
    // The session minimises the main window once it is on.
    await waitUntil(async () => !(await x.isViewable(window)), { what: "the session to start" });

    const positions = [
      [{ t: "move", x: 0, y: 1 }, { x: PRIMARY.x, y: PRIMARY.y + PRIMARY.height - 1 }],
      [{ t: "move", x: 1, y: 0, mods: null }, { x: PRIMARY.x + PRIMARY.width - 1, y: PRIMARY.y }],
      [{ t: "move", x: 0.5, y: 0.5 }, { x: PRIMARY.x + 400, y: PRIMARY.y + 300 }],
    ];
    for (const [message, expected] of positions) {
      await sendInput(page, message);
      await waitUntil(async () => {
        const at = await pointerAt();
        return at.x === expected.x && at.y === expected.y;
      }, { what: `the pointer at ${JSON.stringify(expected)} after ${JSON.stringify(message)}` });
    }
    // A move outside the display is dropped; the pointer stays, and what follows still works.
    await sendInput(page, { t: "move", x: 1.2, y: 0 }, { t: "move", x: 0, y: 0 });
    await waitUntil(async () => {
      const at = await pointerAt();
      return at.x === PRIMARY.x && at.y === PRIMARY.y;
    }, { what: "the pointer at the primary monitor's corner" });
    assert.equal((await held()).keys.includes(q), false, "the press sent before the session came through");

    // Keys and text into a focused window.
    await focusOn(target);
    await sendInput(page, { t: "key", code: "KeyA", down: true }, { t: "key", code: "KeyA", down: false },
      { t: "text", s: "Hé ☺😀" }, { t: "key", code: "Digit7", down: true }, { t: "key", code: "Digit7", down: false });
    await waitUntil(() => keyWindow.typed() === "aHé ☺😀7", { what: "the typed text" }).catch(async (error) => {
      const focus = (await run("xdotool", ["getwindowfocus"])).stdout.trim();
      error.message += ` (typed "${keyWindow.typed()}", focus on ${focus}, key window ${target})`;
      throw error;
    });

    // Held input: a modifier and a button stay down until the session ends. The press lands on the
    // key window, not the desktop, whose menu would take the keyboard.
    await sendInput(page, { t: "key", code: "ControlLeft", down: true }, { t: "down", b: 2, x: 0.5, y: 0.5 });
    const control = await keycodeOf("Control_L");
    await waitUntil(async () => {
      const now = await held();
      return now.keys.includes(control) && now.buttons.includes(3);
    }, { what: "Control and the right button to be held" });

    await page.run(() => { murmeloHelper.sessionEnded(); return true; });
    await waitUntil(async () => {
      const now = await held();
      return now.keys.length === 0 && now.buttons.length === 0;
    }, { what: "nothing held after the session ended" });

    // After the end the gate is closed again: text now must not come through, which a second
    // session proves once its first move has landed (the queue is worked off in order).
    assert.equal(await x.activeWindow(), target, "the key window lost the focus");
    await sendInput(page, { t: "text", s: "Y" }, { t: "key", code: "KeyQ", down: true });
    await approveAndStart(page);
    // The session starts as a task; until it runs, moves are still turned away, so keep sending.
    await waitUntil(async () => {
      await sendInput(page, { t: "move", x: 1, y: 1 });
      const at = await pointerAt();
      return at.x === PRIMARY.x + PRIMARY.width - 1 && at.y === PRIMARY.y + PRIMARY.height - 1;
    }, { what: "the second session's first move" });
    assert.equal(keyWindow.typed(), "aHé ☺😀7", "text sent between sessions came through");

    // A peer that goes quiet while holding a key has it released after a few seconds.
    await sendInput(page, { t: "key", code: "ShiftLeft", down: true });
    const shift = await keycodeOf("Shift_L");
    await waitUntil(async () => (await held()).keys.includes(shift), { what: "Shift to be held" });
    await waitUntil(async () => (await held()).keys.length === 0, { timeout: 30_000, what: "the idle release" });
    await page.run(() => { murmeloHelper.sessionEnded(); return true; });
  } finally {
    keyWindow.child.kill();
    await run("xrandr", ["--delmonitor", "e2e-primary"]).catch(() => {});
  }
});
