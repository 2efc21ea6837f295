// Runs murmelo_helper and the minimal WebKitGTK program against the bench page, in alternating
// order, and compares start-up, memory (PSS of the process tree) and message round trips.
// Needs DISPLAY and a D-Bus session (run.sh provides both). Options through the environment:
//   BENCH_HELPER, BENCH_MINIMAL  the two executables
//   BENCH_RUNS (10)              starts of each program
//   BENCH_SETTLE_MS (2000)       wait after load before reading memory
//   BENCH_OUT                    folder for profiles and results.json
//   BENCH_BEFORE                 another build of murmelo_helper, started in the same rotation
//   BENCH_EXTRA                  more round-trip targets of the bench page for murmelo_helper
//   BENCH_PORT (3031)            the bench page's port: the program's development origin's
//   BENCH_CPU_CALLS (10000)      calls per target timed by CPU time in each process (0: none)
//   BENCH_FRAME                  1: also captureFrame() from the program against the raw handler
//                                answering a string as long as the program's frame
//   BENCH_RAW_EXTRA              with BENCH_FRAME, more ways for the minimal program to hand over
//                                a text as long (rawFetch, rawTicketFetch, rawCallReply)
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { startBenchServer } from "./bench_server.mjs";

const HELPER = process.env.BENCH_HELPER;
const MINIMAL = process.env.BENCH_MINIMAL;
const RUNS = Number(process.env.BENCH_RUNS || 10);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS || 2000);
const OUT = process.env.BENCH_OUT || path.join(tmpdir(), "murmelo-bench");
const PORT = Number(process.env.BENCH_PORT || 3031);
const CPU_CALLS = Number(process.env.BENCH_CPU_CALLS ?? 10000);
const ORIGIN = `http://localhost:${PORT}`;
// performance.now() in the page is coarse (about 0.5 ms), so a start's figure is its 500
// calls' total over 500; batches only show the spread within a start.
// The first few hundred calls still run slower (JIT), hence the long warm-up.
const ROUND_TRIPS = { warmup: 300, batches: 5, perBatch: 100 };
const FRAME = process.env.BENCH_FRAME === "1";
// A frame is hundreds of kB: fewer calls.
const FRAME_ROUND_TRIPS = { warmup: 20, batches: 5, perBatch: 20 };
const FRAME_CPU_CALLS = Math.ceil(CPU_CALLS / 20);
const isFrame = (target) => target === "frame" || (target.startsWith("raw") && target !== "raw");
const RAW_EXTRA = FRAME && process.env.BENCH_RAW_EXTRA ? process.env.BENCH_RAW_EXTRA.split(",") : [];
// The length of the program's frame, measured at its first start; the raw handler answers as much.
let frameChars = 0;
const LOAD_TIMEOUT_MS = 60_000;

if (!HELPER || !MINIMAL || !process.env.DISPLAY) {
  console.error("needs BENCH_HELPER, BENCH_MINIMAL and DISPLAY (use run.sh)");
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n === 0 ? NaN : n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const spread = (xs) => ({ median: median(xs), min: Math.min(...xs), max: Math.max(...xs), n: xs.length });

// ---------------------------------------------------------------- processes

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch (_) {
    return null;
  }
}

// The root and every descendant (bwrap moves the web process into its own PID namespace, but
// /proc still shows it under bwrap with its outer PID).
function tree(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (/^\d+$/.test(entry)) parents.set(Number(entry), parentOf(Number(entry)));
  }
  const found = [root];
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!found.includes(pid) && found.includes(ppid)) { found.push(pid); grew = true; }
    }
  }
  return found.filter((pid) => parents.has(pid));
}

function pssKiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return match ? Number(match[1]) : null;
  } catch (_) {
    return null;
  }
}

// The main (UI) thread's time on a CPU and waiting for one, in ms, from its schedstat.
function mainThreadSched(pid) {
  try {
    const [onCpu, queued] = readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").trim().split(" ").map(Number);
    return { cpuMs: onCpu / 1e6, runQueueMs: queued / 1e6 };
  } catch (_) {
    return null;
  }
}

function commOf(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, "utf8").trim(); } catch (_) { return "?"; }
}

function memory(root) {
  const parts = tree(root).map((pid) => ({ pid, comm: commOf(pid), pssKiB: pssKiB(pid) }));
  const unreadable = parts.filter((p) => p.pssKiB === null).map((p) => `${p.comm}:${p.pid}`);
  return { totalKiB: parts.reduce((sum, p) => sum + (p.pssKiB || 0), 0), parts, unreadable };
}

// CPU time in ns of every thread alive in a process (/proc/<pid>/task/*/schedstat, first field).
function cpuNs(pid) {
  let total = 0;
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      try { total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]); } catch (_) { /* ended */ }
    }
  } catch (_) {
    return null;
  }
  return total;
}

// The program's own process, the web process, the network process, the rest (bwrap, proxies).
function roleOf(pid, root) {
  if (pid === root) return "ui";
  const comm = commOf(pid);
  if (comm.startsWith("WebKitWebProc")) return "web";
  if (comm.startsWith("WebKitNetwork")) return "network";
  return "other";
}

function cpuSnapshot(pids) {
  return new Map(pids.map((pid) => [pid, cpuNs(pid)]));
}

// Per call, in us, by role; processes that came or went in between are left out.
function cpuPerCall(before, after, root, calls) {
  const roles = { ui: 0, web: 0, network: 0, other: 0 };
  for (const [pid, start] of before) {
    const end = after.get(pid);
    if (start === null || end === null || end === undefined) continue;
    roles[roleOf(pid, root)] += (end - start) / 1000 / calls;
  }
  roles.total = roles.ui + roles.web + roles.network + roles.other;
  return roles;
}

async function profile(name) {
  const dir = await mkdtemp(path.join(OUT, `${name}-`));
  const home = path.join(dir, "home");
  const env = {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    LANG: process.env.LANG || "C.UTF-8",
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
    XDG_RUNTIME_DIR: path.join(dir, "runtime"),
    MURMELO_URL: ORIGIN,
  };
  for (const folder of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_STATE_HOME]) {
    await mkdir(folder, { recursive: true, mode: 0o700 });
  }
  await mkdir(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return { dir, env };
}

// ---------------------------------------------------------------- one start

const CONFIGS = {
  helper: { binary: () => HELPER, args: [], target: "bridge",
            extra: ["invoke", ...(process.env.BENCH_EXTRA ? process.env.BENCH_EXTRA.split(",") : []),
              ...(FRAME ? ["frame"] : [])] },
  minimal_sandbox: { binary: () => MINIMAL, args: ["--sandbox", `${ORIGIN}/chat`], target: "raw",
                     extra: FRAME ? ["rawFrame", ...RAW_EXTRA] : [] },
  minimal: { binary: () => MINIMAL, args: [`${ORIGIN}/chat`], target: "raw",
             extra: FRAME ? ["rawFrame", ...RAW_EXTRA] : [] },
};
if (process.env.BENCH_BEFORE)
  CONFIGS.before = { ...CONFIGS.helper, binary: () => process.env.BENCH_BEFORE };

function once(emitter, name, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { emitter.off(name, on); reject(new Error(`timed out waiting for ${what}`)); }, timeoutMs);
    const on = (value) => { clearTimeout(timer); resolve(value); };
    emitter.once(name, on);
  });
}

async function runOnce(server, name, round) {
  const config = CONFIGS[name];
  const { dir, env } = await profile(`${name}-${round}`);
  server.reset();
  const loaded = once(server.events, "loaded", LOAD_TIMEOUT_MS, `${name} to load the page`);
  let output = "";
  const record = { name, round };
  const started = performance.now();
  const child = spawn(config.binary(), config.args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  // When the page's request arrives, the UI thread has started the load: what it spent until
  // then (on a CPU, waiting for one, and asleep: waiting for children, files or other processes)
  // says where its start-up time went, less dependent on the machine's load than the wall time.
  const onRequest = ({ at }) => {
    const sched = mainThreadSched(child.pid);
    if (!sched || record.request) return;
    const requestMs = at - started;
    record.request = { requestMs, ...sched, asleepMs: requestMs - sched.cpuMs - sched.runQueueMs };
  };
  server.events.on("requested", onRequest);
  child.stdout.on("data", (c) => { output += c; });
  child.stderr.on("data", (c) => { output += c; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  let seen = [];
  try {
    const event = await Promise.race([loaded, exited.then((e) => { throw new Error(`exited early ${JSON.stringify(e)}`); })]);
    record.startupMs = event.at - started;
    record.pageHasBridge = event.bridge;
    record.pageHasRaw = event.raw;

    await sleep(SETTLE_MS);
    const mem = memory(child.pid);
    seen = mem.parts.map((p) => p.pid);
    record.pssKiB = mem.totalKiB;
    record.processes = mem.parts.map((p) => `${p.comm}:${p.pssKiB}`);
    if (mem.unreadable.length) record.unreadable = mem.unreadable;

    record.roundTrips = {};
    // Rotated from start to start: a page gets quieter the longer it has loaded, which would
    // otherwise favour whichever target comes last.
    const targets = [config.target, ...config.extra];
    const shift = Number.isInteger(round) ? round % targets.length : 0;
    for (const target of [...targets.slice(shift), ...targets.slice(0, shift)]) {
      const result = once(server.events, "result", 120_000, `${name} round trips`);
      server.give({ kind: "roundTrips", target, chars: frameChars, ...(isFrame(target) ? FRAME_ROUND_TRIPS : ROUND_TRIPS) });
      const r = await result;
      if (r.error || !r.check || !r.check.ok) throw new Error(`round trips of ${target} failed: ${JSON.stringify(r)}`);
      if (target === "frame") frameChars = r.check.value.length;
      const meanUs = r.perCallUs.reduce((a, b) => a + b, 0) / r.perCallUs.length;
      record.roundTrips[target] = { check: r.check, perCallUs: r.perCallUs, meanUs, bestUs: Math.min(...r.perCallUs) };
    }
    if (CPU_CALLS > 0) {
      record.cpuUs = {};
      const pids = tree(child.pid);
      for (const target of [...targets.slice(shift), ...targets.slice(0, shift)]) {
        let before = null;
        // Synchronous, so the reading is taken before the page hears back and starts its calls.
        const onMark = () => { before = cpuSnapshot(pids); };
        server.events.once("mark", onMark);
        const result = once(server.events, "result", 600_000, `${name} CPU calls`);
        server.give(isFrame(target)
          ? { kind: "cpuCalls", target, chars: frameChars, warmup: FRAME_ROUND_TRIPS.warmup, calls: FRAME_CPU_CALLS }
          : { kind: "cpuCalls", target, warmup: ROUND_TRIPS.warmup, calls: CPU_CALLS });
        const r = await result.finally(() => server.events.off("mark", onMark));
        const after = cpuSnapshot(pids);
        if (r.error || !r.check || !r.check.ok || !before) throw new Error(`CPU calls of ${target} failed: ${JSON.stringify(r)}`);
        record.cpuUs[target] = { ...cpuPerCall(before, after, child.pid, r.calls), wallUs: (r.wallMs * 1000) / r.calls };
      }
    }
    server.give({ kind: "done" });
  } catch (error) {
    record.error = error.message;
    record.output = output.slice(-4000);
  } finally {
    server.events.off("requested", onRequest);
    seen = [...new Set([...seen, ...tree(child.pid)])];
    try { process.kill(-child.pid, "SIGTERM"); } catch (_) { /* gone */ }
    await Promise.race([exited, sleep(5000)]);
    // Helpers that left the process group (bwrap starts a new session) go by their own ids.
    for (const pid of seen) { try { process.kill(pid, "SIGKILL"); } catch (_) { /* gone */ } }
    try { process.kill(-child.pid, "SIGKILL"); } catch (_) { /* gone */ }
    await sleep(300);
    await rm(dir, { recursive: true, force: true });
  }
  return record;
}

// ---------------------------------------------------------------- all of it

await mkdir(OUT, { recursive: true });
const server = await startBenchServer({ port: PORT });
const names = Object.keys(CONFIGS);
const records = [];
const loadBefore = loadavg();
try {
  // A first start of each, not counted: it warms the disk cache for both alike.
  for (const name of names) {
    const r = await runOnce(server, name, "warm");
    if (r.error) { console.error(`${name}: ${r.error}\n${r.output || ""}`); process.exitCode = 1; }
  }
  for (let round = 0; round < RUNS; round++) {
    // Rotated, so neither program always runs right after the other.
    const order = names.map((_, i) => names[(i + round) % names.length]);
    for (const name of order) {
      const r = await runOnce(server, name, round);
      records.push(r);
      const rt = [
        ...Object.entries(r.roundTrips || {}).map(([t, v]) => `${t} ${v.meanUs.toFixed(1)}us`),
        ...Object.entries(r.cpuUs || {}).map(([t, v]) => `${t} CPU ui ${v.ui.toFixed(1)} + web ${v.web.toFixed(1)} us`),
      ].join(", ");
      console.error(`round ${round} ${name}: ${r.error ? `ERROR ${r.error}` : `start ${r.startupMs.toFixed(0)} ms, pss ${(r.pssKiB / 1024).toFixed(1)} MiB, ${rt}`}`);
      if (r.error && r.output) console.error(r.output);
    }
  }
} finally {
  await server.close();
}
const loadAfter = loadavg();

const summary = {};
for (const name of names) {
  const ok = records.filter((r) => r.name === name && !r.error);
  const rt = {};
  for (const target of [CONFIGS[name].target, ...CONFIGS[name].extra]) {
    rt[target] = spread(ok.map((r) => r.roundTrips[target].meanUs));
    // The quietest batch of each start: closer to the intrinsic cost on a busy machine.
    rt[`${target}Best`] = spread(ok.map((r) => r.roundTrips[target].bestUs));
  }
  const cpu = {};
  for (const target of CPU_CALLS > 0 ? [CONFIGS[name].target, ...CONFIGS[name].extra] : []) {
    cpu[target] = {};
    for (const role of ["total", "ui", "web", "network", "other", "wallUs"])
      cpu[target][role] = spread(ok.map((r) => r.cpuUs[target][role]));
  }
  summary[name] = {
    failures: records.filter((r) => r.name === name && r.error).length,
    startupMs: spread(ok.map((r) => r.startupMs)),
    requestMs: spread(ok.filter((r) => r.request).map((r) => r.request.requestMs)),
    uiCpuMs: spread(ok.filter((r) => r.request).map((r) => r.request.cpuMs)),
    uiRunQueueMs: spread(ok.filter((r) => r.request).map((r) => r.request.runQueueMs)),
    uiAsleepMs: spread(ok.filter((r) => r.request).map((r) => r.request.asleepMs)),
    pssMiB: spread(ok.map((r) => r.pssKiB / 1024)),
    roundTripUs: rt,
    cpuUsPerCall: cpu,
    processes: ok.length ? ok[ok.length - 1].processes : [],
  };
}
await writeFile(path.join(OUT, "results.json"), JSON.stringify({ loadBefore, loadAfter, summary, records }, null, 2));

// ---------------------------------------------------------------- table

const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : "n/a");
const range = (s, d = 1) => `${f(s.median, d)} [${f(s.min, d)}..${f(s.max, d)}]`;
const h = summary.helper, ms = summary.minimal_sandbox, m = summary.minimal;
const verdict = (ratio, goal) => (Number.isFinite(ratio) ? (ratio <= goal ? "meets" : "MISSES") : "n/a");
const rows = [
  ["startup to load (ms)", range(h.startupMs, 0), range(ms.startupMs, 0), range(m.startupMs, 0), h.startupMs.median / ms.startupMs.median, 1.1],
  ["PSS of tree (MiB)", range(h.pssMiB), range(ms.pssMiB), range(m.pssMiB), h.pssMiB.median / ms.pssMiB.median, 1.1],
  ["round trip (us/call)", range(h.roundTripUs.bridge), range(ms.roundTripUs.raw), range(m.roundTripUs.raw),
    h.roundTripUs.bridge.median / ms.roundTripUs.raw.median, 1.1],
  ["  quietest 100 (us/call)", range(h.roundTripUs.bridgeBest), range(ms.roundTripUs.rawBest), range(m.roundTripUs.rawBest),
    h.roundTripUs.bridgeBest.median / ms.roundTripUs.rawBest.median, 1.1],
];
const header = ["measure", "murmelo_helper", "minimal +sandbox", "minimal -sandbox", "ratio vs +sandbox", "goal", "verdict"];
if (CPU_CALLS > 0) {
  const cpuRow = (label, role) => {
    const [a, b, c] = [h.cpuUsPerCall.bridge[role], ms.cpuUsPerCall.raw[role], m.cpuUsPerCall.raw[role]];
    return [label, range(a), range(b), range(c), a.median / b.median, 1.1];
  };
  rows.push(cpuRow(`CPU per call, all (us)`, "total"), cpuRow("  program / UI process", "ui"),
    cpuRow("  web process", "web"), cpuRow(`  wall per call, ${CPU_CALLS} calls`, "wallUs"));
}
const table = [header, ...rows.map(([label, a, b, c, ratio, goal]) =>
  [label, a, b, c, `${f(ratio, 2)}x`, `<= ${goal}x`, verdict(ratio, goal)])];
const widths = header.map((_, i) => Math.max(...table.map((row) => row[i].length)));
const line = (row) => row.map((cell, i) => cell.padEnd(widths[i])).join("  ");
console.log(`\nmedians [min..max]; ${RUNS} starts each, alternating; round trip per start = mean of ${ROUND_TRIPS.batches * ROUND_TRIPS.perBatch} sequential calls after ${ROUND_TRIPS.warmup} warm-up calls`);
console.log(line(table[0]));
console.log(widths.map((w) => "-".repeat(w)).join("  "));
for (const row of table.slice(1)) console.log(line(row));
console.log(`\nratios vs minimal -sandbox: startup ${f(h.startupMs.median / m.startupMs.median, 2)}x, PSS ${f(h.pssMiB.median / m.pssMiB.median, 2)}x, round trip ${f(h.roundTripUs.bridge.median / m.roundTripUs.raw.median, 2)}x`);
console.log("until the page's request (ms; the UI thread's time on a CPU / waiting for one / asleep):");
for (const name of names) {
  const x = summary[name];
  console.log(`  ${name}: request ${range(x.requestMs, 0)}, UI thread cpu ${range(x.uiCpuMs, 0)} / run queue ` +
    `${range(x.uiRunQueueMs, 0)} / asleep ${range(x.uiAsleepMs, 0)}; load ${range(x.startupMs, 0)}`);
}
if (summary.before) {
  const b = summary.before;
  console.log(`before: startup to load ${range(b.startupMs, 0)} ms (${f(b.startupMs.median / ms.startupMs.median, 2)}x), ` +
    `PSS ${range(b.pssMiB)} MiB (${f(b.pssMiB.median / ms.pssMiB.median, 2)}x)`);
  console.log(`before (${process.env.BENCH_BEFORE}): round trip ${range(b.roundTripUs.bridge)} us/call ` +
    `(${f(b.roundTripUs.bridge.median / ms.roundTripUs.raw.median, 2)}x), quietest 100 ${range(b.roundTripUs.bridgeBest)} ` +
    `(${f(b.roundTripUs.bridgeBest.median / ms.roundTripUs.rawBest.median, 2)}x); __murmeloInvoke ${range(b.roundTripUs.invoke)}`);
}
for (const target of CONFIGS.helper.extra) {
  const cpu = CPU_CALLS > 0 ? h.cpuUsPerCall[target] : null;
  console.log(`helper's ${target}: ${range(h.roundTripUs[target])} us/call, quietest 100: ${range(h.roundTripUs[`${target}Best`])}` +
    (cpu ? `; CPU per call ${range(cpu.total)} us (UI ${range(cpu.ui)}, web ${range(cpu.web)})` : ""));
}
if (FRAME) {
  const pair = (what) => `${range(h[what].frame)} against ${range(ms[what].rawFrame)} us ` +
    `(${f(h[what].frame.median / ms[what].rawFrame.median, 2)}x)`;
  console.log(`frames of ${frameChars} characters: captureFrame() ${pair("roundTripUs")} per call` +
    (CPU_CALLS > 0 ? `; CPU ${range(h.cpuUsPerCall.frame.total)} (UI ${range(h.cpuUsPerCall.frame.ui)}, ` +
      `web ${range(h.cpuUsPerCall.frame.web)}) against ${range(ms.cpuUsPerCall.rawFrame.total)} (UI ` +
      `${range(ms.cpuUsPerCall.rawFrame.ui)}, web ${range(ms.cpuUsPerCall.rawFrame.web)})` : ""));
}
if (FRAME) {
  const cpuOf = (x, target) => (CPU_CALLS > 0 ? `; CPU ${range(x.cpuUsPerCall[target].total)} (UI ` +
    `${range(x.cpuUsPerCall[target].ui)}, web ${range(x.cpuUsPerCall[target].web)})` : "");
  if (summary.before)
    console.log(`before: captureFrame() ${range(summary.before.roundTripUs.frame)} us per call` + cpuOf(summary.before, "frame"));
  for (const target of RAW_EXTRA)
    console.log(`minimal +sandbox's ${target}: ${range(ms.roundTripUs[target])} us per call` + cpuOf(ms, target));
}
if (summary.before && CPU_CALLS > 0) {
  const b = summary.before.cpuUsPerCall.bridge;
  console.log(`before: CPU per call ${range(b.total)} us (UI ${range(b.ui)}, web ${range(b.web)}), ` +
    `${f(b.total.median / ms.cpuUsPerCall.raw.total.median, 2)}x the raw handler's`);
}
console.log(`processes (last run, comm:PSS kB): helper ${h.processes.join(" ")}; minimal +sandbox ${ms.processes.join(" ")}; minimal -sandbox ${m.processes.join(" ")}`);
console.log(`load average before ${loadBefore.map((x) => x.toFixed(2)).join(" ")}, after ${loadAfter.map((x) => x.toFixed(2)).join(" ")}; failures: ${names.map((n) => `${n} ${summary[n].failures}`).join(", ")}`);
console.log(`details: ${path.join(OUT, "results.json")}`);
