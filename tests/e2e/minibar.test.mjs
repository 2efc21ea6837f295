// The call mini-bar: the page's states become a bar at the top centre of the screen, its buttons
// reach the chat page, collapse and expand resize it in place, and it can be dragged.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { e2e, OUTPUT_DIR, waitUntil, x } from "./harness.mjs";

const run = promisify(execFile);
const BAR_TITLE = "Talvora call";
const BAR_PAGE = readFileSync(new URL("../../ui/minibar.html", import.meta.url), "utf8");
const SHOTS = path.join(OUTPUT_DIR, "minibar");

const RED_DOT = "EF4444";
const GREEN_DOT = "10B981";
const DANGER = "DC2626";
const MIC_OFF = "F3F4F6";
const BUTTON = "374151";

async function barWindow(program) {
  return waitUntil(async () => {
    for (const id of await x.windows(program.pid, BAR_TITLE)) {
      if (await x.isViewable(id)) return id;
    }
    return undefined;
  }, { what: `a mapped window titled "${BAR_TITLE}"` });
}

// Colours (hex RGB) of points given in the bar's own coordinates, from one screenshot.
async function colours(bar, points, name = "bar.png") {
  await mkdir(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name);
  await x.screenshot(file);
  const at = await x.info(bar);
  const result = {};
  for (const [key, point] of Object.entries(points)) {
    const px = Math.round(at.x + point.x);
    const py = Math.round(at.y + point.y);
    const { stdout } = await run("convert", [file, "-format", `%[hex:p{${px},${py}}]`, "info:"]);
    result[key] = stdout.trim().slice(0, 6).toUpperCase();
  }
  return result;
}

// The bar page laid out exactly as in its window (same engine, fonts and width), inside a frame of
// the chat page; gives each element's box for a state.
async function layoutFor(page, state) {
  return page.run(async ({ html, state }) => {
    const frame = document.createElement("iframe");
    frame.style.cssText = "position:fixed;left:0;top:0;width:580px;height:46px;border:0";
    const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
    frame.srcdoc = html;
    document.body.append(frame);
    await loaded;
    frame.contentWindow.__setState(state);
    const boxes = {};
    for (const element of frame.contentDocument.querySelectorAll("[id]")) {
      const r = element.getBoundingClientRect();
      boxes[element.id] = { x: r.left, y: r.top, width: r.width, height: r.height };
    }
    frame.remove();
    return boxes;
  }, { html: BAR_PAGE, state });
}

const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
// Inside a button, left of its text: the button's own background.
const edge = (box) => ({ x: box.x + 3, y: box.y + box.height / 2 });

const forwarded = (page, action) => (r) =>
  r.kind === "hook" && r.page === page.id && r.data.name === "__mlMinibar" && r.data.args[0] === action;
const forwardedActions = (ctx, page) =>
  ctx.service.reports.filter((r) => r.kind === "hook" && r.page === page.id && r.data.name === "__mlMinibar")
    .map((r) => r.data.args[0]);

e2e("the bar page renders each state and sends its actions", async (ctx) => {
  const { page } = await ctx.start();
  const seen = await page.run(async ({ html, states }) => {
    const frame = document.createElement("iframe");
    frame.style.cssText = "width:580px;height:46px;border:0";
    const loaded = new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
    // As the window's initialization script would, before the page's own script.
    frame.srcdoc = html.replace("<head>", `<head><script>window.__MINIBAR_STATE = ${JSON.stringify(states[0])};</script>`);
    document.body.append(frame);
    await loaded;
    const w = frame.contentWindow;
    const doc = frame.contentDocument;
    const $ = (id) => doc.getElementById(id);
    const shown = (id) => w.getComputedStyle($(id)).display !== "none";
    const snapshot = () => ({
      who: $("who").textContent,
      dot: w.getComputedStyle($("dot")).backgroundColor,
      mini: $("mini").textContent,
      mic: $("mic").textContent,
      micClass: $("mic").className,
      stopControl: shown("stopControl"),
      stopShare: shown("stopShare"),
      end: $("end").textContent,
      badge: shown("badge") ? $("badge").textContent : null,
    });
    const rendered = [snapshot()];
    for (const state of states.slice(1)) {
      w.__setState(state);
      rendered.push(snapshot());
    }

    const sent = [];
    w.__murmeloInvoke = (command, args) => {
      sent.push([command, args]);
      return Promise.reject("refused"); // failures are the page's to ignore
    };
    const bar = () => ({ bar: shown("bar"), mini: shown("mini") });
    for (const id of ["mic", "chat", "stopControl", "stopShare", "end"]) $(id).click();
    $("grip").dispatchEvent(new w.MouseEvent("mousedown", { button: 0, bubbles: true }));
    $("who").dispatchEvent(new w.MouseEvent("mousedown", { button: 2, bubbles: true }));
    const before = bar();
    $("collapse").click();
    const collapsed = bar();
    w.__setState({ name: "Still small" });
    const afterState = bar();
    $("mini").click();
    const expanded = bar();
    return { rendered, sent, before, collapsed, afterState, expanded };
  }, {
    html: BAR_PAGE,
    states: [
      { show: true, name: "Ana", unread: 3 },
      { name: "Ana", giving: true },
      { name: "Ana", sharing: true, muted: true },
      { name: "Ana", giving: true, sharing: true, micOff: true, muted: true, screen: true, unread: 10 },
      { name: "Ana", unread: 9 },
      { name: "Ana", unread: 0 },
      { name: "<b>Ana</b>" },
    ],
  });

  const green = "rgb(16, 185, 129)";
  const red = "rgb(239, 68, 68)";
  const mute = { mic: "🎤 Mute", micClass: "on" };
  const expected = [
    { who: "Ana", dot: green, mini: "🟢", ...mute, stopControl: false, stopShare: false, end: "End call", badge: "3" },
    { who: "Ana · controlling your computer", dot: red, mini: "🔴", ...mute, stopControl: true, stopShare: false, end: "End call", badge: null },
    { who: "Sharing with Ana", dot: green, mini: "🟢", mic: "🔇 Unmute", micClass: "off", stopControl: false, stopShare: true, end: "End call", badge: null },
    { who: "Ana · controlling your computer", dot: red, mini: "🔴", mic: "🎤 Turn on mic", micClass: "off", stopControl: true, stopShare: true, end: "End share", badge: "9+" },
    { who: "Ana", dot: green, mini: "🟢", ...mute, stopControl: false, stopShare: false, end: "End call", badge: "9" },
    { who: "Ana", dot: green, mini: "🟢", ...mute, stopControl: false, stopShare: false, end: "End call", badge: null },
    { who: "<b>Ana</b>", dot: green, mini: "🟢", ...mute, stopControl: false, stopShare: false, end: "End call", badge: null },
  ];
  seen.rendered.forEach((rendered, i) => assert.deepEqual(rendered, expected[i], `state ${i}`));

  assert.deepEqual(seen.sent, [
    ["minibar_action", { action: "mic" }],
    ["minibar_action", { action: "chat" }],
    ["minibar_action", { action: "stop-control" }],
    ["minibar_action", { action: "stop-sharing" }],
    ["minibar_action", { action: "end" }],
    ["start_dragging", {}],
    ["minibar_action", { action: "collapse" }],
    ["minibar_action", { action: "expand" }],
  ]);
  assert.deepEqual(seen.before, { bar: true, mini: false });
  assert.deepEqual(seen.collapsed, { bar: false, mini: true });
  assert.deepEqual(seen.afterState, { bar: false, mini: true }, "a new state does not expand the bar");
  assert.deepEqual(seen.expanded, { bar: true, mini: false });
});

e2e("the bar sits at the top centre, forwards its buttons, resizes in place and can be dragged", { wm: true }, async (ctx) => {
  const { window: main, page } = await ctx.start();
  await x.focus(main);
  const root = await x.rootSize();
  const state = { show: true, name: "Ana", giving: true, sharing: true, muted: true, unread: 12 };
  const boxes = await layoutFor(page, state);

  await page.run((s) => murmeloHelper.minibar(s), state);
  const bar = await barWindow(ctx.programs[0]);
  const left = (root.width - 580) / 2;
  await waitUntil(async () => {
    const at = await x.info(bar);
    return at.x === left && at.y === 8 && at.width === 580 && at.height === 46;
  }, { what: `the bar at ${left},8 sized 580x46 (is ${JSON.stringify(await x.info(bar))})` });
  const wmState = await x.property(bar, "_NET_WM_STATE");
  assert.match(wmState, /_NET_WM_STATE_ABOVE/);
  assert.match(wmState, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.equal(await x.activeWindow(), main, "the bar took the focus");

  // The state given at creation is on screen: red dot, muted mic, red stop and end buttons.
  const initial = { dot: centre(boxes.dot), mic: edge(boxes.mic), stop: edge(boxes.stopControl), end: edge(boxes.end), chat: edge(boxes.chat) };
  await waitUntil(async () => {
    const seen = await colours(bar, initial, "bar-giving.png");
    return seen.dot === RED_DOT && seen.mic === MIC_OFF && seen.stop === DANGER && seen.end === DANGER &&
      seen.chat === BUTTON ? seen : undefined;
  }, { what: "the bar to show the first state" });

  for (const [id, action] of [["mic", "mic"], ["stopControl", "stop-control"], ["stopShare", "stop-sharing"], ["end", "end"]]) {
    const at = centre(boxes[id]);
    await x.click(bar, at.x, at.y);
    await ctx.service.waitReport(forwarded(page, action), { what: `"${action}" to reach the chat page` });
  }

  // Chat brings the main window back before the page hears of it.
  await x.minimize(main);
  await waitUntil(async () => !(await x.isViewable(main)), { what: "the main window to be minimised" });
  await x.click(bar, centre(boxes.chat).x, centre(boxes.chat).y);
  await waitUntil(() => x.isViewable(main), { what: "the main window to come back" });
  await ctx.service.waitReport(forwarded(page, "chat"), { what: '"chat" to reach the chat page' });

  // A later state re-renders the same window in place.
  await page.run(() => murmeloHelper.minibar({ show: true, name: "Ben" }));
  await waitUntil(async () => (await colours(bar, { dot: centre(boxes.dot) }, "bar-calm.png")).dot === GREEN_DOT,
    { what: "the dot to turn green" });
  assert.deepEqual(await x.info(bar), { x: left, y: 8, width: 580, height: 46, mapState: "IsViewable" });

  // Collapse and expand happen in the window, keeping its left edge; the page is not told.
  const calm = await layoutFor(page, { show: true, name: "Ben" });
  await x.click(bar, centre(calm.collapse).x, centre(calm.collapse).y);
  await waitUntil(async () => {
    const at = await x.info(bar);
    return at.width === 52 && at.height === 46 && at.x === left && at.y === 8;
  }, { what: "the bar to collapse to 52x46 at the same place" });
  await colours(bar, {}, "bar-collapsed.png");
  await x.click(bar, 26, 23);
  await waitUntil(async () => {
    const at = await x.info(bar);
    return at.width === 580 && at.x === left && at.y === 8;
  }, { what: "the bar to expand again at the same place" });
  await x.click(bar, centre(calm.mic).x, centre(calm.mic).y);
  await waitUntil(() => forwardedActions(ctx, page).filter((a) => a === "mic").length === 2 || undefined,
    { what: "a second mic press to reach the page" });
  assert.deepEqual(forwardedActions(ctx, page), ["mic", "stop-control", "stop-sharing", "end", "chat", "mic"]);

  // Dragging the grip moves the window with the pointer.
  const grip = centre(calm.grip);
  await run("xdotool", ["mousemove", "--window", String(bar), String(Math.round(grip.x)), String(Math.round(grip.y))]);
  await run("xdotool", ["mousedown", "1"]);
  try {
    // The window manager takes over once the page's drag call has arrived; nudge until it has.
    await waitUntil(async () => {
      await run("xdotool", ["mousemove_relative", "--", "2", "1"]);
      return (await x.info(bar)).x !== left;
    }, { what: "the drag to start" });
    const startX = left + grip.x;
    const startY = 8 + grip.y;
    await run("xdotool", ["mousemove", String(Math.round(startX + 150)), String(Math.round(startY + 60))]);
    await waitUntil(async () => {
      const at = await x.info(bar);
      return at.x === left + 150 && at.y === 68;
    }, { what: "the bar to follow the pointer" });
  } finally {
    await run("xdotool", ["mouseup", "1"]);
  }

  // A state without show: true removes the bar.
  await page.run(() => murmeloHelper.minibar({ show: "true", name: "Ben" }));
  await waitUntil(async () => (await x.info(bar)) === null, { what: "the bar to be removed" });
});
