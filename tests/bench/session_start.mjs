// A control session's start as the person sees it: from the page's sessionStarted() to the banner's
// red rim on screen (its page loaded and painted, so its Stop works), and the memory of the whole
// process tree while the session runs. Starts the program given in BENCH_HELPER on the X server in
// $DISPLAY; BENCH_BEFORE names a second build run in the same rotation, so both see the same load:
//   tests/tools/with_display.sh -- env BENCH_HELPER=build/release/murmelo_helper node tests/bench/session_start.mjs
// BENCH_SESSIONS (10) timed sessions per program and round, BENCH_ROUNDS (3) rounds, each
// program started afresh per round; the first session of each start only finds the banner.
//
// The rim is watched by pixel_watch.py, which reads one pixel of the root window every 2 ms and
// stamps the first red one with the monotonic clock that node's process.hrtime also reads.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { createProfile, descendants, Program, SERVICE_PORT, sleep } from "../e2e/harness.mjs";
import { startTestService } from "../e2e/test_service.mjs";
import { waitForIndicators, waitForNoIndicators } from "../e2e/control_tools.mjs";

const helpers = [["program", process.env.BENCH_HELPER], ["before", process.env.BENCH_BEFORE]].filter(([, b]) => b);
if (!helpers.length) throw new Error("set BENCH_HELPER to the murmelo_helper binary");
const sessions = Number(process.env.BENCH_SESSIONS || 10);
const rounds = Number(process.env.BENCH_ROUNDS || 3);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

// The first time the pixel at (x, y) shows the colour, in ms of the monotonic clock.
function watchPixel(x, y, colour) {
  const child = spawn("python3", [new URL("./pixel_watch.py", import.meta.url).pathname, String(x), String(y), colour],
    { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve) => lines.once("line", resolve));
  const seen = new Promise((resolve, reject) => {
    lines.on("line", (line) => { if (line !== "ready") resolve(Number(line) * 1000); });
    child.once("exit", (code) => reject(new Error(`pixel_watch ended (${code})`)));
  });
  return { ready, seen, stop: () => child.kill() };
}

// Proportional set size of a process and all its descendants, in MiB.
function treePss(root) {
  let kib = 0;
  let processes = 0;
  for (const pid of [root, ...descendants(root).map((p) => p.pid)]) {
    try {
      kib += Number(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+)/m)[1]);
      processes += 1;
    } catch (_) { /* gone */ }
  }
  return { mib: kib / 1024, processes };
}

const service = await startTestService({ port: SERVICE_PORT });
let lastPage = 0;
const results = Object.fromEntries(helpers.map(([name]) => [name, { painted: [], pss: [], processes: [] }]));
try {
  for (let round = 0; round < rounds; round++) {
    for (const [name, binary] of round % 2 ? [...helpers].reverse() : helpers) {
      const dir = await mkdtemp(path.join(tmpdir(), "murmelo-session-bench-"));
      const profile = await createProfile(dir, { serviceOrigin: service.origin });
      mkdirSync(profile.settingsDir, { recursive: true });
      writeFileSync(path.join(profile.settingsDir, "trusted.json"), JSON.stringify([{ id: "be-ef", name: "Bench" }]));
      const program = new Program(binary, [], profile.env(), name);
      service.watched.push(program);
      try {
        await program.mainWindow();
        const page = await service.waitPage((hello) => new URL(hello.href).pathname === "/chat",
          { timeout: 60_000, after: lastPage });
        lastPage = page.id;
        let banner = null;
        for (let session = 0; session <= sessions; session++) {
          assert.equal(await page.run(() => murmeloHelper.askPermission("Bench", "be-ef")), true, "a trusted peer is approved");
          const watch = banner && watchPixel(banner.x + 84, banner.y + 1, "dc2626");
          if (watch) await watch.ready;
          const asked = nowMs();
          await page.run(() => { murmeloHelper.sessionStarted("Bench"); return true; });
          if (watch) {
            const painted = await watch.seen;
            results[name].painted.push(painted - asked);
          } else {
            ({ banners: [banner] } = await waitForIndicators());
          }
          await sleep(1000);
          const { mib, processes } = treePss(program.pid);
          results[name].pss.push(mib);
          results[name].processes.push(processes);
          await page.run(() => { murmeloHelper.sessionEnded(); return true; });
          await waitForNoIndicators();
          watch?.stop();
        }
      } finally {
        await program.stop();
        service.watched.splice(service.watched.indexOf(program), 1);
        await rm(dir, { recursive: true, force: true });
      }
    }
  }
} finally {
  await service.close();
}

console.log("| | " + helpers.map(([name]) => name).join(" | ") + " |");
console.log("|---|" + helpers.map(() => "---").join("|") + "|");
const row = (label, pick, digits) =>
  console.log(`| ${label} | ` + helpers.map(([name]) => median(pick(results[name])).toFixed(digits)).join(" | ") + " |");
row("sessionStarted() to the banner painted, median ms", (r) => r.painted, 0);
row("PSS of the process tree during a session, median MiB", (r) => r.pss, 1);
row("processes in the tree during a session", (r) => r.processes, 0);
console.log(JSON.stringify(results));
