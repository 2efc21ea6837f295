// Screen pictures and monitors as the chat page sees them, checked against the X server's screen.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { e2e, x } from "./harness.mjs";

const run = promisify(execFile);

// Raw 8-bit RGB of a rectangle of the screen, as another program reads it.
async function screenRgb({ x: left, y: top, width, height }) {
  const { stdout } = await run("import", ["-window", "root", "-crop", `${width}x${height}+${left}+${top}`,
    "-depth", "8", "rgb:-"], { encoding: "buffer", maxBuffer: 64 << 20 });
  return stdout;
}

function jpegRgb(jpeg) {
  return new Promise((resolve, reject) => {
    const child = spawn("convert", ["jpg:-", "-depth", "8", "rgb:-"]);
    const chunks = [];
    child.stdout.on("data", (chunk) => chunks.push(chunk));
    child.on("error", reject);
    child.on("close", (code) => (code === 0 ? resolve(Buffer.concat(chunks)) : reject(new Error(`convert: ${code}`))));
    child.stdin.end(jpeg);
  });
}

// The markers a baseline JFIF file starts with, and the frame's size.
function jpegHeader(jpeg) {
  assert.equal(jpeg.readUInt16BE(0), 0xffd8, "starts with SOI");
  assert.equal(jpeg.readUInt16BE(2), 0xffe0, "APP0 follows SOI");
  assert.equal(jpeg.toString("latin1", 6, 11), "JFIF\0");
  for (let at = 2; at + 4 <= jpeg.length;) {
    const marker = jpeg.readUInt16BE(at);
    if (marker >= 0xffc0 && marker <= 0xffcf && ![0xffc4, 0xffc8, 0xffcc].includes(marker)) {
      return { marker, height: jpeg.readUInt16BE(at + 5), width: jpeg.readUInt16BE(at + 7), components: jpeg[at + 9] };
    }
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  throw new Error("no frame header");
}

function psnr(a, b) {
  assert.equal(a.length, b.length, "pixel buffers of the same size");
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += (a[i] - b[i]) ** 2;
  return sum === 0 ? 99 : 10 * Math.log10((255 * 255) / (sum / a.length));
}

// A picture that shows where it was cut from: a diagonal gradient with blocks of solid colour.
async function paintRoot(dir, { width, height }) {
  const file = path.join(dir, "root.png");
  await run("convert", ["-size", `${width}x${height}`, "gradient:#203080-#e0d040",
    "-fill", "#f0c020", "-draw", `rectangle 0,0 ${width / 4},${height / 3}`,
    "-fill", "#30c060", "-draw", `rectangle ${width * 0.7},${height * 0.6} ${width - 1},${height - 1}`,
    "-fill", "#c02040", "-draw", `rectangle ${width - 200},0 ${width - 1},150`, "-depth", "8", `PNG24:${file}`]);
  // display reports failure even when it did set the background, so the screen itself is asked.
  await run("display", ["-window", "root", file]).catch(() => {});
  const corner = await screenRgb({ x: 10, y: 10, width: 1, height: 1 });
  assert.deepEqual([...corner], [0xf0, 0xc0, 0x20], "the known picture is on the screen");
}

async function captureFromPage(page, monitor) {
  const text = await page.run((arg) => murmeloHelper.captureFrame(arg.monitor), { monitor });
  assert.equal(typeof text, "string");
  assert.match(text, /^[A-Za-z0-9+/]+={0,2}$/, "standard Base64 with padding");
  assert.equal(text.length % 4, 0);
  return Buffer.from(text, "base64");
}

// A picture of the screen as it is: the program's window may still be painting, so the screen is
// read between two pictures that came out the same (the program hands out the same picture again
// only while nothing was drawn), and that picture must match what was read.
async function expectScreenPicture(page, monitor, rect) {
  for (let attempt = 0; attempt < 50; attempt++) {
    const before = await captureFromPage(page, monitor);
    const screen = await screenRgb(rect);
    const after = await captureFromPage(page, monitor);
    if (!before.equals(after)) continue;
    const header = jpegHeader(before);
    assert.deepEqual(header, { marker: 0xffc0, width: rect.width, height: rect.height, components: 3 });
    const quality = psnr(screen, await jpegRgb(before));
    assert.ok(quality >= 30, `the picture matches the screen at ${quality.toFixed(1)} dB PSNR`);
    return before;
  }
  assert.fail("the screen never held still between two pictures");
}

e2e("captureFrame returns the whole screen as a JPEG that matches it", async (ctx) => {
  const screen = await x.rootSize();
  await paintRoot(ctx.dir, screen);
  const { page } = await ctx.start();

  assert.deepEqual(await page.run(() => murmeloHelper.listMonitors()), [[0, "Monitor 1", screen.width, screen.height]]);
  const jpeg = await expectScreenPicture(page, undefined, { x: 0, y: 0, ...screen });

  // A monitor index that does not exist changes nothing: the picture is of the primary display.
  const again = await captureFromPage(page, 7);
  assert.deepEqual(jpegHeader(again), jpegHeader(jpeg));
});

e2e("a picture follows the screen: the same text while nothing changes, a new one once drawn on", async (ctx) => {
  const screen = await x.rootSize();
  await paintRoot(ctx.dir, screen);
  const { page } = await ctx.start();
  const first = await captureFromPage(page, 0);
  // The program's own window may still be drawing itself: wait until two pictures in a row agree.
  let previous = first;
  let settled = null;
  for (let i = 0; i < 50 && !settled; i++) {
    const next = await captureFromPage(page, 0);
    if (next.equals(previous)) settled = next;
    previous = next;
  }
  assert.ok(settled, "two pictures in a row are the same while nothing is drawn");
  assert.ok((await captureFromPage(page, 0)).equals(settled));

  const file = path.join(ctx.dir, "changed.png");
  await run("convert", ["-size", `${screen.width}x${screen.height}`, "xc:#4080c0", "-depth", "8", `PNG24:${file}`]);
  await run("display", ["-window", "root", file]).catch(() => {});
  const corner = await screenRgb({ x: 10, y: 10, width: 1, height: 1 });
  assert.deepEqual([...corner], [0x40, 0x80, 0xc0], "the new picture is on the screen");
  const changed = await captureFromPage(page, 0);
  assert.ok(!changed.equals(settled), "a new picture once the screen changed");
  await expectScreenPicture(page, 0, { x: 0, y: 0, ...screen });
});

const drawRoot = (...args) => run(path.join(import.meta.dirname, "..", "tools", "draw_root.py"), args);

e2e("a mark drawn on part of the screen is in the next picture, which is the whole screen's bytes", async (ctx) => {
  const screen = await x.rootSize();
  await paintRoot(ctx.dir, screen);
  const { page } = await ctx.start();
  // A mark low on the left, on the root window beside the program's centred window, which could
  // paint over it; the other bands keep their bytes. Drawing the whole screen onto itself then
  // makes the program read and encode all of it, which must give the same bytes. A screen that
  // moved by itself (the program's window painting) between two pictures or between the two
  // halves of an attempt, as another client reads it, or lost the mark, spoils an attempt, not
  // the test.
  const mark = { x: Math.round(screen.width * 0.03), y: Math.round(screen.height * 0.9), width: 90, height: 20 };
  const colours = ["e01060", "10a0e0", "60e010"];
  let proven = false;
  for (let attempt = 0; attempt < 12 && !proven; attempt++) {
    const colour = colours[attempt % colours.length];
    // A picture taken before the mark, to build on.
    const before = await captureFromPage(page, 0);
    if (!before.equals(await captureFromPage(page, 0))) continue;
    await drawRoot("fill", mark.x, mark.y, mark.width, mark.height, colour);
    const shownBefore = await screenRgb({ x: 0, y: 0, ...screen });
    const partly = await captureFromPage(page, 0);
    if (!partly.equals(await captureFromPage(page, 0))) continue;
    const shownThen = await screenRgb({ x: 0, y: 0, ...screen });
    if (!shownThen.equals(shownBefore)) continue;
    const at = ((mark.y + 10) * screen.width + mark.x + 45) * 3;
    if (shownThen.subarray(at, at + 3).toString("hex") !== colour) continue;
    const rgb = await jpegRgb(partly);
    const want = [0, 2, 4].map((i) => parseInt(colour.slice(i, i + 2), 16));
    assert.ok([0, 1, 2].every((c) => Math.abs(rgb[at + c] - want[c]) <= 12),
      `the mark's colour ${colour} is in the picture: ${[...rgb.subarray(at, at + 3)]}`);
    await drawRoot("copy");
    const whole = await captureFromPage(page, 0);
    if (!whole.equals(await captureFromPage(page, 0))) continue;
    if (!(await screenRgb({ x: 0, y: 0, ...screen })).equals(shownThen)) continue;
    assert.ok(whole.equals(partly), "the picture of the whole screen read afresh has the same bytes");
    proven = true;
  }
  assert.ok(proven, "the screen never held still long enough");
  await expectScreenPicture(page, 0, { x: 0, y: 0, ...screen });
});

async function listedMonitors() {
  const { stdout } = await run("xrandr", ["--listmonitors"]);
  return [...stdout.matchAll(/^\s*(\d+): \S+ (\d+)\/\d+x(\d+)\/\d+\+(\d+)\+(\d+)/gm)].map((m) => ({
    index: Number(m[1]), width: Number(m[2]), height: Number(m[3]), x: Number(m[4]), y: Number(m[5]),
    primary: /^\s*\d+: \+?\*/.test(m[0]),
  }));
}

e2e("two monitors on one screen: both listed, the primary captured, the default stored", async (ctx) => {
  const screen = await x.rootSize();
  await paintRoot(ctx.dir, screen);
  const split = Math.round(screen.width * 0.42);
  // The right-hand part is primary and takes over the screen's output; the left one has none.
  await run("xrandr", ["--setmonitor", "e2e-left", `${split}/200x${screen.height}/200+0+0`, "none"]);
  await run("xrandr", ["--setmonitor", "*e2e-right", `${screen.width - split}/300x${screen.height}/200+${split}+0`,
    "screen"]);
  try {
    const monitors = await listedMonitors();
    assert.equal(monitors.length, 2, "xrandr lists the two monitors");
    const primary = monitors.find((m) => m.primary);
    assert.ok(primary && primary.x === split, "the right-hand monitor is primary");
    const other = monitors.find((m) => !m.primary);

    const { page } = await ctx.start();
    assert.deepEqual(await page.run(() => murmeloHelper.listMonitors()),
      monitors.map((m) => [m.index, `Monitor ${m.index + 1}`, m.width, m.height]));

    // Any other monitor asked for gives the primary one.
    await expectScreenPicture(page, other.index, primary);

    const file = path.join(ctx.settingsDir, "default-monitor");
    const steps = await page.run(async () => [
      await murmeloHelper.getDefaultMonitor(),
      await murmeloHelper.setDefaultMonitor(1),
      await murmeloHelper.getDefaultMonitor(),
    ]);
    assert.deepEqual(steps, [0, true, 1]);
    assert.equal(readFileSync(file, "utf8"), "1");

    // Out of range: the bridge still resolves true, but nothing is written.
    assert.equal(await page.run(() => murmeloHelper.setDefaultMonitor(2)), true);
    assert.equal(readFileSync(file, "utf8"), "1");

    // A monitor removed shows up on the next call.
    await run("xrandr", ["--delmonitor", "e2e-left"]);
    const remaining = await listedMonitors();
    assert.deepEqual(await page.run(() => murmeloHelper.listMonitors()),
      remaining.map((m) => [m.index, `Monitor ${m.index + 1}`, m.width, m.height]));
    assert.equal(await page.run(() => murmeloHelper.getDefaultMonitor()), 1, "the stored index stays");
  } finally {
    await run("xrandr", ["--delmonitor", "e2e-left"]).catch(() => {});
    await run("xrandr", ["--delmonitor", "e2e-right"]).catch(() => {});
  }
});
