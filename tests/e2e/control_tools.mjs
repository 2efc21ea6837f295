// X-side checks shared by the remote-control tests: the indicator windows, what the screen shows
// and whether any key or button is still held.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import path from "node:path";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { waitUntil, x } from "./harness.mjs";

const run = promisify(execFile);

async function tool(program, args) {
  const { stdout } = await run(program, args, { timeout: 15_000 });
  return stdout;
}

// Geometry, map state and override-redirect of a window; null once it is gone.
export async function describe(id) {
  let out;
  try {
    out = await tool("xwininfo", ["-id", String(id)]);
  } catch (_) {
    return null;
  }
  const field = (label) => (out.match(new RegExp(`${label}:\\s+(\\S+)`)) || [])[1];
  return {
    id,
    x: Number(field("Absolute upper-left X")),
    y: Number(field("Absolute upper-left Y")),
    width: Number(field("Width")),
    height: Number(field("Height")),
    viewable: field("Map State") === "IsViewable",
    overrideRedirect: field("Override Redirect State") === "yes",
  };
}

// The program's windows with this exact title that are on screen.
export async function shown(title) {
  const ids = await x.windowsNamed(`^${title}$`);
  const infos = await Promise.all(ids.map(describe));
  return infos.filter((info) => info && info.viewable);
}

// The border strips (override-redirect) and the banner (managed) currently on screen.
export async function indicators() {
  const windows = await shown("Screen shared");
  return {
    strips: windows.filter((w) => w.overrideRedirect).sort((a, b) => a.y - b.y || a.x - b.x || a.height - b.height),
    banners: windows.filter((w) => !w.overrideRedirect),
  };
}

export async function waitForIndicators(what = "the border strips and the banner") {
  return waitUntil(async () => {
    const found = await indicators();
    return found.strips.length === 4 && found.banners.length === 1 ? found : false;
  }, { what });
}

export async function waitForNoIndicators(what = "the strips and the banner to go") {
  await waitUntil(async () => {
    const found = await indicators();
    return found.strips.length === 0 && found.banners.length === 0;
  }, { what });
}

// Every key and button the X server reports as down on its input devices (the XTest ones carry
// synthetic input, xdotool's and the program's alike).
export async function held() {
  const down = [];
  for (const device of ["Virtual core XTEST keyboard", "Virtual core XTEST pointer", "Xvfb keyboard", "Xvfb mouse"]) {
    const out = await tool("xinput", ["query-state", device]);
    for (const match of out.matchAll(/(key|button)\[(\d+)\]=down/g)) down.push(`${device}: ${match[1]} ${match[2]}`);
  }
  return down;
}

// The window the pointer is over at a root position (input shapes count, as for a click).
export async function windowUnder(left, top) {
  await tool("xdotool", ["mousemove", String(left), String(top)]);
  const out = await tool("xdotool", ["getmouselocation", "--shell"]);
  return Number((out.match(/WINDOW=(\d+)/) || [])[1]);
}

// The colour of one screen pixel as "rrggbb".
export async function pixel(file, left, top) {
  const out = await tool("convert", [file, "-format", `%[hex:u.p{${left},${top}}]`, "info:"]);
  return out.trim().slice(0, 6).toLowerCase();
}

// Kept in the test's folder; MURMELO_E2E_SHOTS names a folder that keeps a copy for a look.
export async function screenshot(ctx, name) {
  const file = path.join(ctx.dir, name);
  await x.screenshot(file);
  if (process.env.MURMELO_E2E_SHOTS) {
    mkdirSync(process.env.MURMELO_E2E_SHOTS, { recursive: true });
    copyFileSync(file, path.join(process.env.MURMELO_E2E_SHOTS, name));
  }
  return file;
}

// The expected strips for a root of this size at scale 1: top, left, right, bottom by position.
export function expectedStrips({ width, height }) {
  return [
    { x: 0, y: 0, width, height: 4 },
    { x: 0, y: 0, width: 4, height },
    { x: width - 4, y: 0, width: 4, height },
    { x: 0, y: height - 4, width, height: 4 },
  ].sort((a, b) => a.y - b.y || a.x - b.x || a.height - b.height);
}

export const geometry = (w) => ({ x: w.x, y: w.y, width: w.width, height: w.height });

// Waits until the screen shows these colours at these root positions (web views paint their
// first frame a moment after they are mapped); returns the last screenshot.
export async function waitForPixels(ctx, name, expected, what) {
  let file;
  await waitUntil(async () => {
    file = await screenshot(ctx, name);
    for (const [left, top, colour] of expected) {
      if ((await pixel(file, Math.round(left), Math.round(top))) !== colour) return false;
    }
    return true;
  }, { what, interval: 500 });
  return file;
}

// Peers the program trusts from its start (trusted.json in the settings folder).
export function trust(ctx, entries) {
  mkdirSync(ctx.settingsDir, { recursive: true });
  writeFileSync(path.join(ctx.settingsDir, "trusted.json"), JSON.stringify(entries));
}

// The page relays the peer's input: objects as JSON messages, strings as they are.
export const sendInput = (page, ...messages) => page.run((list) => {
  for (const m of list) murmeloHelper.input(typeof m === "string" ? m : JSON.stringify(m));
  return true;
}, messages);

// Where the pointer is, in root coordinates.
export async function pointerAt() {
  const out = await tool("xdotool", ["getmouselocation"]);
  const match = out.match(/x:(-?\d+) y:(-?\d+)/);
  return { x: Number(match[1]), y: Number(match[2]) };
}

export async function assertNothingHeld(what) {
  await waitUntil(async () => (await held()).length === 0, { timeout: 10_000, what: `no key or button down after ${what}` });
}
