// captureFrame() as the chat page sees it: from the call to the Base64 string in hand, timed in
// the page. Starts the program given in BENCH_HELPER on the X server in $DISPLAY.
//   node tests/bench/capture_page.mjs   (BENCH_CALLS, default 40, after 5 warm-up calls)
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createProfile, Program, SERVICE_PORT } from "../e2e/harness.mjs";
import { startTestService } from "../e2e/test_service.mjs";

const helper = process.env.BENCH_HELPER;
const calls = Number(process.env.BENCH_CALLS || 40);
if (!helper) throw new Error("set BENCH_HELPER to the murmelo_helper binary");

const dir = await mkdtemp(path.join(tmpdir(), "murmelo-capture-bench-"));
const service = await startTestService({ port: SERVICE_PORT });
const profile = await createProfile(dir, { serviceOrigin: service.origin });
const program = new Program(helper, [], profile.env(), "bench");
service.watched.push(program);
try {
  await program.mainWindow();
  const page = await service.waitPage((hello) => new URL(hello.href).pathname === "/chat", { timeout: 60_000 });
  const result = await page.run(async (arg) => {
    const times = [];
    let length = 0;
    for (let i = 0; i < arg.warmup + arg.calls; i++) {
      const start = performance.now();
      const text = await murmeloHelper.captureFrame();
      const took = performance.now() - start;
      length = text.length;
      if (i >= arg.warmup) times.push(took);
    }
    return { times, length };
  }, { calls, warmup: 5 }, { timeout: 300_000 });
  const sorted = [...result.times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(JSON.stringify({ page_capture_median_ms: Number(median.toFixed(2)),
    p10_ms: Number(sorted[Math.floor(sorted.length / 10)].toFixed(2)), base64_kB: result.length / 1000, calls }));
} finally {
  await program.stop();
  await service.close();
  await rm(dir, { recursive: true, force: true });
}
