// captureFrame() as the chat page sees it: from the call to the Base64 string in hand, timed in
// the page. Starts the program given in BENCH_HELPER on the X server in $DISPLAY. With BENCH_BIN
// (capture_bench) it alternates page rounds with rounds of the in-process path on the same screen,
// the program's window included, so both see the same pixels and the same machine load. Before
// each page call, untimed, capture_bench changes one pixel (and waits until the X server has it),
// so that every frame is taken afresh as in the in-process rounds, which draw before each call;
// a frame equal to the one before is counted (page_unchanged_frames should be 0). The page's clock
// may be coarse (whole milliseconds), so the mean is given beside the median.
//   node tests/bench/capture_page.mjs   (BENCH_CALLS per round, default 20; BENCH_ROUNDS, default 3)
import { execFile, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdtemp, rm } from "node:fs/promises";
import { promisify } from "node:util";
import { tmpdir } from "node:os";
import path from "node:path";
import { createProfile, Program, SERVICE_PORT } from "../e2e/harness.mjs";
import { startTestService } from "../e2e/test_service.mjs";

const helper = process.env.BENCH_HELPER;
const calls = Number(process.env.BENCH_CALLS || 20);
const rounds = Number(process.env.BENCH_ROUNDS || 3);
const inProcess = process.env.BENCH_BIN;
// BENCH_PAINT=one-pixel: a pixel changed before each call instead of the whole screen drawn on.
const onePixel = process.env.BENCH_PAINT === "one-pixel";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function inProcessRound() {
  const { stdout } = await promisify(execFile)(inProcess, [`--benchmark_filter=capture_frame_path/changed:${onePixel ? 2 : 1}`,
    `--benchmark_repetitions=${calls}`, "--benchmark_min_time=0.05", "--benchmark_format=json"],
  { maxBuffer: 16 << 20 });
  return JSON.parse(stdout).benchmarks.filter((b) => b.run_type === "iteration").map((b) => b.real_time);
}
if (!helper) throw new Error("set BENCH_HELPER to the murmelo_helper binary");

const dir = await mkdtemp(path.join(tmpdir(), "murmelo-capture-bench-"));
const service = await startTestService({ port: SERVICE_PORT });
const profile = await createProfile(dir, { serviceOrigin: service.origin });
const program = new Program(helper, [], profile.env(), "bench");
service.watched.push(program);
try {
  await program.mainWindow();
  const page = await service.waitPage((hello) => new URL(hello.href).pathname === "/chat", { timeout: 60_000 });
  // One capture timed in the page; the text stays there, compared with the one before.
  const pageCall = () => page.run(async () => {
    const start = performance.now();
    const text = await murmeloHelper.captureFrame();
    const took = performance.now() - start;
    const unchanged = text === window.__lastFrame;
    window.__lastFrame = text;
    return { took, length: text.length, unchanged };
  }, undefined, { timeout: 60_000 });
  // The painter changes a pixel on each request and answers once the X server has it.
  const painter = inProcess ? spawn(inProcess, ["--paint-on-request", ...(onePixel ? ["one-pixel"] : [])], { stdio: ["pipe", "pipe", "ignore"] }) : null;
  const painted = painter ? createInterface({ input: painter.stdout })[Symbol.asyncIterator]() : null;
  const paint = async () => {
    if (!painter) return;
    painter.stdin.write("\n");
    const { done } = await painted.next();
    if (done) throw new Error("the painter ended");
  };
  const pageTimes = [];
  const localTimes = [];
  let length = 0;
  let unchangedFrames = 0;
  try {
    for (let round = 0; round < rounds; round++) {
      const warmup = round === 0 ? 5 : 0;
      for (let i = 0; i < warmup + calls; i++) {
        await paint();
        const result = await pageCall();
        length = result.length;
        if (i < warmup) continue;
        pageTimes.push(result.took);
        if (result.unchanged && painter) unchangedFrames++;
      }
      if (inProcess) localTimes.push(...await inProcessRound());
    }
  } finally {
    painter?.kill();
  }
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  const figures = { page_capture_median_ms: Number(median(pageTimes).toFixed(2)),
    page_capture_mean_ms: Number(mean(pageTimes).toFixed(2)), page_calls: pageTimes.length,
    page_unchanged_frames: unchangedFrames, base64_kB: length / 1000 };
  if (inProcess) {
    figures.in_process_median_ms = Number(median(localTimes).toFixed(2));
    figures.in_process_mean_ms = Number(mean(localTimes).toFixed(2));
    figures.page_over_in_process = Number((figures.page_capture_median_ms / figures.in_process_median_ms).toFixed(2));
    figures.page_over_in_process_means = Number((figures.page_capture_mean_ms / figures.in_process_mean_ms).toFixed(2));
  }
  console.log(JSON.stringify(figures));
} finally {
  await program.stop();
  await service.close();
  await rm(dir, { recursive: true, force: true });
}
