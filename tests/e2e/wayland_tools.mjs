// What the Wayland desktop tests share: the program's environment there, decoding of captured
// frames, and a known picture on the desktop's screen.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { waitUntil } from "./harness.mjs";

export const tools = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "tools");
export const wayland = { XDG_SESSION_TYPE: "wayland" };

// One pixel of a JPEG, decoded by another program.
export function jpegPixel(jpeg, x, y) {
  return new Promise((resolve, reject) => {
    const child = spawn("convert", ["jpg:-", "-crop", `1x1+${x}+${y}`, "-depth", "8", "rgb:-"]);
    const chunks = [];
    child.stdout.on("data", (chunk) => chunks.push(chunk));
    child.on("error", reject);
    child.on("close", (code) => (code === 0 ? resolve([...Buffer.concat(chunks)]) : reject(new Error(`convert: ${code}`))));
    child.stdin.end(jpeg);
  });
}

export function jpegSize(jpeg) {
  for (let at = 2; at + 4 <= jpeg.length;) {
    const marker = jpeg.readUInt16BE(at);
    if (marker === 0xffc0) return { width: jpeg.readUInt16BE(at + 7), height: jpeg.readUInt16BE(at + 5) };
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  throw new Error("no baseline frame header");
}

export const near = (pixel, wanted) => pixel.every((value, i) => Math.abs(value - wanted[i]) <= 8);

// Captures until the whole known picture is there (the colour window takes a moment to come up).
export async function expectColour(page, wanted) {
  let last;
  await waitUntil(async () => {
    const text = await page.run(() => murmeloHelper.captureFrame(0));
    const jpeg = Buffer.from(text, "base64");
    assert.deepEqual(jpegSize(jpeg), { width: 1280, height: 720 });
    last = await Promise.all([[0, 0], [1279, 0], [640, 360], [0, 719], [1279, 719]].map(([x, y]) => jpegPixel(jpeg, x, y)));
    return last.every((pixel) => near(pixel, wanted));
  }, { timeout: 60_000, what: `a captured frame filled with ${wanted} (last: ${JSON.stringify(last)})` });
}

export function showColour(rrggbb) {
  return spawn(path.join(tools, "show_colour.py"), [rrggbb], { stdio: "ignore" });
}
