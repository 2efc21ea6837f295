// Remote input as the chat page drives it: from a page's murmeloHelper.input() call to the pointer
// standing at its target on the X server, next to the bridge round trip of a cheap command
// (getCloseToTray) measured in the same run, in alternating blocks so both see the same load.
// Starts the program given in BENCH_HELPER on the X server in $DISPLAY, which needs a window
// manager (the program's window is shown again after the session minimised it):
//   tests/tools/with_display.sh --wm -- env BENCH_HELPER=build/release/murmelo_helper node tests/bench/input_page.mjs
// BENCH_MOVES (1000) moves and as many round trips, in BENCH_BLOCKS (10) blocks of each.
//
// The pointer itself is watched on the X server by pointer_watch (built here into BENCH_OUT), which
// stamps each new position with the wall clock as the server's raw motion event arrives. The page
// starts each move on a tick of its own wall clock (Date.now(), the same clock, in whole
// milliseconds): it spins until the clock ticks and calls input() at once, so the move's start is
// known to within microseconds. The page also sees the pointer arrive as a DOM mousemove at the
// target, later by the way back through GTK and WebKit; that figure is given alongside.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { tmpdir } from "node:os";
import path from "node:path";
import { createProfile, Program, SERVICE_PORT, waitUntil, x } from "../e2e/harness.mjs";
import { startTestService } from "../e2e/test_service.mjs";

const run = promisify(execFile);
const helper = process.env.BENCH_HELPER;
const moves = Number(process.env.BENCH_MOVES || 1000);
const blocks = Number(process.env.BENCH_BLOCKS || 10);
const PASSWORD = "bench horse";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
if (!helper) throw new Error("set BENCH_HELPER to the murmelo_helper binary");

async function pointer() {
  const { stdout } = await run("xdotool", ["getmouselocation"]);
  const match = stdout.match(/x:(-?\d+) y:(-?\d+)/);
  return { x: Number(match[1]), y: Number(match[2]) };
}

// The pointer watcher, built where the bench keeps its tools.
const out = process.env.BENCH_OUT || path.join(tmpdir(), "murmelo-bench");
await mkdir(out, { recursive: true });
const watchSource = new URL("./pointer_watch.c", import.meta.url).pathname;
const watchBinary = path.join(out, "pointer_watch");
if (!existsSync(watchBinary) || statSync(watchBinary).mtimeMs < statSync(watchSource).mtimeMs)
  await run("cc", ["-O2", "-Wall", "-Wextra", watchSource, "-o", watchBinary, "-lX11", "-lXi"]);
const watcher = spawn(watchBinary, [], { stdio: ["ignore", "pipe", "inherit"] });
const positions = [];  // { x, y, ms } in arrival order
const watcherReady = new Promise((resolve, reject) => {
  watcher.once("exit", (code) => reject(new Error(`pointer_watch ended (${code})`)));
  createInterface({ input: watcher.stdout }).on("line", (line) => {
    if (line === "ready") return resolve();
    const [x, y, us] = line.split(" ").map(Number);
    positions.push({ x, y, ms: us / 1000 });
  });
});
await watcherReady;

const dir = await mkdtemp(path.join(tmpdir(), "murmelo-input-bench-"));
const service = await startTestService({ port: SERVICE_PORT });
const profile = await createProfile(dir, { serviceOrigin: service.origin });
const program = new Program(helper, [], profile.env(), "bench");
service.watched.push(program);
try {
  const window = await program.mainWindow();
  const page = await service.waitPage((hello) => new URL(hello.href).pathname === "/chat", { timeout: 60_000 });
  assert.equal(await page.run((pw) => murmeloHelper.setRemotePassword(pw), PASSWORD), true);
  const approved = await page.run(async (arg, t) => {
    const nonce = "n-" + Math.random(), sid = "bench-call";
    return murmeloHelper.verifyRemoteControl(nonce, await t.sha256hex(sid + nonce + await t.sha256hex(arg.pw)), sid);
  }, { pw: PASSWORD });
  assert.equal(approved, true, "the proof was not accepted");
  await page.run(() => { murmeloHelper.sessionStarted("Bench"); return true; });
  await waitUntil(async () => !(await x.isViewable(window)), { what: "the session to minimise the window" });

  // Back on screen, so that the pointer's targets lie on the page.
  await run("xdotool", ["windowactivate", String(window)]);
  await waitUntil(() => x.isViewable(window), { what: "the window to be shown again" });
  const screen = await x.rootSize();
  await run("xdotool", ["windowmove", String(window), "100", "100"]);
  const area = await waitUntil(async () => {
    const info = await x.info(window);
    const inside = info && info.mapState === "IsViewable" && info.x >= 0 && info.y >= 0 &&
      info.x + info.width <= screen.width && info.y + info.height <= screen.height;
    return inside ? info : undefined;
  }, { what: "the window to lie on the screen" });
  // Two points well inside the page, away from the title bar and the window's edges. Every move
  // goes to the other one (with a small drift, so no two targets repeat back to back).
  const targets = [];
  for (let i = 0; i < moves; i++) {
    const drift = i % 20;
    const left = i % 2 === 0;
    targets.push({
      x: area.x + Math.round(area.width * (left ? 0.3 : 0.7)) + drift,
      y: area.y + Math.round(area.height * (left ? 0.4 : 0.6)) + drift,
    });
  }
  const fraction = (t) => ({ x: t.x / (screen.width - 1), y: t.y / (screen.height - 1) });

  // The session takes a moment to start; until it does, moves are turned away, so keep sending.
  await waitUntil(async () => {
    const f = fraction(targets[0]);
    await page.run((m) => { murmeloHelper.input(JSON.stringify(m)); return true; }, { t: "move", ...f });
    const at = await pointer();
    return at.x === targets[0].x && at.y === targets[0].y;
  }, { what: `the first move of the session (to ${JSON.stringify(targets[0])})` }).catch(async (error) => {
    error.message += ` (pointer at ${JSON.stringify(await pointer())}, window ${JSON.stringify(area)})\n${program.output.slice(-3000)}`;
    throw error;
  });

  // One block, in the page: per step a pause, a move timed from the input() call to the mousemove
  // at its target, a pause, and one awaited getCloseToTray() round trip. GTK holds a motion event
  // back until its next frame when the last frame was less than 16.7 ms ago, and each mousemove
  // starts a frame: moves sent back to back would measure that frame cadence (about 16 ms each)
  // rather than the input path. The pauses (a random BENCH_GAP_MS to twice that, twice per step)
  // keep the steps more than a frame apart and at random phases of the page's clock steps. Both
  // figures see the same pauses and the same load.
  const block = (list, gap) => page.run(async (arg) => {
    const moves = [];
    const starts = [];
    const trips = [];
    let want = null;
    let arrived = null;
    const seen = [];
    const pause = () => new Promise((resolve) => setTimeout(resolve, arg.gap * (1 + Math.random())));
    const listener = (event) => {
      if (want && event.screenX === want.x && event.screenY === want.y) {
        want = null;
        arrived(performance.now());
      } else if (seen.length < 5) {
        seen.push([event.screenX, event.screenY]);
      }
    };
    window.addEventListener("mousemove", listener, true);
    try {
      for (const target of arg.list) {
        if (arg.gap) await pause();
        const reached = new Promise((resolve) => { arrived = resolve; });
        want = target.pixel;
        const message = JSON.stringify({ t: "move", x: target.x, y: target.y });
        // On a tick of the wall clock, so that the start is known to the microsecond.
        const before = Date.now();
        let tick = before;
        while (tick === before) tick = Date.now();
        let start = performance.now();
        const sent = murmeloHelper.input(message);
        starts.push(tick);
        if (sent && sent.catch) sent.catch(() => {});
        const end = await Promise.race([reached, new Promise((resolve) => setTimeout(() => resolve(null), 5000))]);
        if (end === null)
          throw new Error(`no mousemove at ${JSON.stringify(target.pixel)} within 5 s; other events at ${JSON.stringify(seen)}`);
        moves.push(end - start);
        if (arg.gap) await pause();
        start = performance.now();
        await murmeloHelper.getCloseToTray();
        trips.push(performance.now() - start);
      }
    } finally {
      window.removeEventListener("mousemove", listener, true);
    }
    return { moves, starts, trips };
  }, { list, gap }, { timeout: 600_000 });

  // Back-to-back awaited round trips, timed as a whole, as tests/bench/bench.mjs does.
  const backToBack = (count) => page.run(async (arg) => {
    const start = performance.now();
    for (let i = 0; i < arg.count; i++) await murmeloHelper.getCloseToTray();
    return (performance.now() - start) / arg.count;
  }, { count }, { timeout: 300_000 });

  // The page's clock step: performance.now() is coarsened, so single calls are read in steps.
  const clockStep = await page.run(() => {
    let step = Infinity;
    let last = performance.now();
    for (let i = 0; i < 2_000_000 && step === Infinity; i++) {
      const now = performance.now();
      if (now !== last) step = Math.min(step, now - last);
      last = now;
    }
    for (let i = 0, changes = 0; i < 20_000_000 && changes < 50; i++) {
      const now = performance.now();
      if (now !== last) { step = Math.min(step, now - last); last = now; changes++; }
    }
    return step;
  });

  const gap = Number(process.env.BENCH_GAP_MS ?? 10);
  const asList = (slice) => slice.map((t) => ({ ...fraction(t), pixel: t }));
  // Warm-up of both paths, not counted; it ends away from the counted run's first target.
  await backToBack(200);
  await block(asList(targets.slice(1, 51)), gap);
  positions.length = 0;
  const perBlock = Math.ceil(moves / blocks);
  const moveTimes = [];
  const pointerTimes = [];
  const pointerMeans = [];
  const tripTimes = [];
  const moveMeans = [];
  const tripMeans = [];
  const backToBackMeans = [];
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  for (let b = 0; b < blocks; b++) {
    const list = asList(targets.slice(b * perBlock, (b + 1) * perBlock));
    if (!list.length) break;
    const result = await block(list, gap);
    // Each move's arrival: the first position the watcher saw at its target after its start.
    const arrivals = list.map((target, i) => {
      const start = result.starts[i];
      const seen = positions.find((p) => p.ms >= start && p.x === target.pixel.x && p.y === target.pixel.y);
      if (!seen) throw new Error(`the watcher never saw the pointer at ${JSON.stringify(target.pixel)}`);
      return seen.ms - start;
    });
    positions.length = 0;
    pointerTimes.push(...arrivals);
    pointerMeans.push(mean(arrivals));
    moveTimes.push(...result.moves);
    tripTimes.push(...result.trips);
    moveMeans.push(mean(result.moves));
    tripMeans.push(mean(result.trips));
    backToBackMeans.push(await backToBack(100));
  }
  const ms = (value) => Number(value.toFixed(3));
  const figures = {
    moves: moveTimes.length,
    gap_ms: gap,
    clock_step_ms: ms(clockStep),
    input_to_pointer_on_x_median_ms: ms(median(pointerTimes)),
    input_to_pointer_on_x_mean_ms: ms(mean(pointerTimes)),
    input_to_pointer_on_x_min_ms: ms(Math.min(...pointerTimes)),
    input_to_pointer_on_x_p90_ms: ms(percentile(pointerTimes, 0.9)),
    input_to_pointer_on_x_block_means_median_ms: ms(median(pointerMeans)),
    input_to_pointer_median_ms: ms(median(moveTimes)),
    input_to_pointer_mean_ms: ms(mean(moveTimes)),
    input_to_pointer_p90_ms: ms(percentile(moveTimes, 0.9)),
    input_to_pointer_block_means_median_ms: ms(median(moveMeans)),
    round_trips: tripTimes.length,
    round_trip_median_ms: ms(median(tripTimes)),
    round_trip_mean_ms: ms(mean(tripTimes)),
    round_trip_p90_ms: ms(percentile(tripTimes, 0.9)),
    round_trip_block_means_median_ms: ms(median(tripMeans)),
    round_trip_back_to_back_ms: ms(median(backToBackMeans)),
    load: (await run("cat", ["/proc/loadavg"])).stdout.trim(),
  };
  // Single calls are read in clock steps, so the ratio is taken from the block means (the
  // average of stepped readings at random phases is unbiased); the medians are given alongside.
  // The pointer's own arrival against the round trip is the figure the goal is judged by.
  figures.ratio_pointer_on_x_to_round_trip = Number((figures.input_to_pointer_on_x_block_means_median_ms /
    figures.round_trip_block_means_median_ms).toFixed(2));
  figures.ratio_of_block_means = Number((figures.input_to_pointer_block_means_median_ms /
    figures.round_trip_block_means_median_ms).toFixed(2));
  figures.ratio_to_back_to_back = Number((figures.input_to_pointer_block_means_median_ms /
    figures.round_trip_back_to_back_ms).toFixed(2));
  console.log(JSON.stringify(figures));
} finally {
  watcher.kill();
  await program.stop();
  await service.close();
  await rm(dir, { recursive: true, force: true });
}
