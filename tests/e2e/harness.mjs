// Runs the real program under the current X display for end-to-end tests: a private home per
// test, the test service on the local development origin, recording stand-ins for the browsers,
// X queries through xdotool/xwininfo/xprop, and evidence (screenshot, program output) on failure.
import { execFile, spawn } from "node:child_process";
import { accessSync, constants, readFileSync, readdirSync, readlinkSync, realpathSync } from "node:fs";
import { chmod, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startOtherSite, startTestService } from "./test_service.mjs";

const run = promisify(execFile);

// The program's version, written once in the project() call of CMakeLists.txt.
export const PROGRAM_VERSION = readFileSync(new URL("../../CMakeLists.txt", import.meta.url), "utf8")
  .match(/project\(murmelo_helper VERSION (\d+\.\d+\.\d+)/)[1];
export const BINARY = process.env.MURMELO_HELPER_BIN || "";
// The program grants commands to the local development origin only, which is fixed at build time.
export const SERVICE_PORT = Number(process.env.MURMELO_E2E_PORT || 3031);
export const OUTPUT_DIR = process.env.MURMELO_E2E_OUT || path.join(tmpdir(), "murmelo-e2e");
export const TITLE = "Talvora";
const STARTUP_MS = 60_000;
const POLL_MS = 100;

// ---------------------------------------------------------------- waiting

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// For the losing side of a race: a timer that does not keep the test process alive.
const deadline = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

// Polls `probe` until it returns something other than undefined/false; returns that value.
export async function waitUntil(probe, { timeout = 30_000, interval = POLL_MS, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false) return value;
      last = undefined;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? ` (last error: ${last.message})` : ""}`);
    }
    await sleep(interval);
  }
}

// ---------------------------------------------------------------- X queries

async function tool(program, args, { allowFailure = false } = {}) {
  try {
    const { stdout } = await run(program, args, { timeout: 15_000 });
    return stdout;
  } catch (error) {
    if (allowFailure) return null;
    throw new Error(`${program} ${args.join(" ")} failed: ${(error.stderr || error.message).trim()}`);
  }
}

export const x = {
  // Top-level windows of a process with exactly this title (mapped or not).
  async windows(pid, title = TITLE) {
    const out = await tool("xdotool", ["search", "--all", "--pid", String(pid), "--name", `^${title}$`], { allowFailure: true });
    return out ? out.split(/\s+/).filter(Boolean).map(Number) : [];
  },

  // Windows of any process whose title matches the regular expression (xdotool's syntax).
  async windowsNamed(pattern) {
    const out = await tool("xdotool", ["search", "--name", pattern], { allowFailure: true });
    return out ? out.split(/\s+/).filter(Boolean).map(Number) : [];
  },

  // { x, y, width, height, mapState } of the client area, in root coordinates.
  async info(id) {
    const out = await tool("xwininfo", ["-id", String(id)], { allowFailure: true });
    if (out === null) return null; // the window is gone
    const field = (label) => {
      const match = out.match(new RegExp(`${label}:\\s+(\\S+)`));
      return match ? match[1] : undefined;
    };
    return {
      x: Number(field("Absolute upper-left X")),
      y: Number(field("Absolute upper-left Y")),
      width: Number(field("Width")),
      height: Number(field("Height")),
      mapState: field("Map State"),
    };
  },

  async isViewable(id) {
    const info = await x.info(id);
    return Boolean(info && info.mapState === "IsViewable");
  },

  async isNormal(id) {
    return /_NET_WM_WINDOW_TYPE_NORMAL/.test((await x.property(id, "_NET_WM_WINDOW_TYPE")) || "");
  },

  async rootSize() {
    const out = await tool("xwininfo", ["-root"]);
    return { width: Number(out.match(/Width:\s+(\d+)/)[1]), height: Number(out.match(/Height:\s+(\d+)/)[1]) };
  },

  async property(id, name) {
    return tool("xprop", ["-id", String(id), name], { allowFailure: true });
  },

  async hasWindowManager() {
    const out = await tool("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { allowFailure: true });
    return Boolean(out && /window id/.test(out));
  },

  async activeWindow() {
    const out = await tool("xdotool", ["getactivewindow"], { allowFailure: true });
    return out ? Number(out.trim()) : null;
  },

  // A click of the main button at window coordinates, through XTest like a real pointer.
  async click(id, left, top) {
    await tool("xdotool", ["mousemove", "--window", String(id), String(Math.round(left)), String(Math.round(top))]);
    await tool("xdotool", ["click", "1"]);
  },

  // Key presses through XTest, to whichever window has the focus (and to global grabs).
  async key(...keys) {
    await tool("xdotool", ["key", "--clearmodifiers", ...keys]);
  },

  // The window manager's close (WM_DELETE_WINDOW), as the title bar's close button does. Asked
  // of the window manager for this window (_NET_CLOSE_WINDOW): Alt+F4 would close whichever window
  // has the focus by the time the key lands, and a prompt raising itself may have taken it.
  async requestClose(id) {
    await tool("wmctrl", ["-i", "-c", `0x${id.toString(16)}`]);
  },

  async focus(id) {
    await tool("xdotool", ["windowactivate", String(id)], { allowFailure: true });
    await waitUntil(async () => (await x.activeWindow()) === id, { timeout: 10_000, what: `window ${id} to get the focus` });
  },

  async minimize(id) {
    await tool("xdotool", ["windowminimize", String(id)]);
  },

  async screenshot(file) {
    await tool("import", ["-window", "root", file]);
  },
};

// ---------------------------------------------------------------- the program

export class Program {
  constructor(binary, args, env, label) {
    this.label = label;
    this.output = "";
    this.exit = null;
    this.child = spawn(binary, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
    this.pid = this.child.pid;
    const keep = (stream, name) => stream.on("data", (chunk) => {
      this.output += chunk.toString("utf8").replace(/^/gm, `${name}| `);
      if (this.output.length > 400_000) this.output = this.output.slice(-200_000);
    });
    keep(this.child.stdout, "out");
    keep(this.child.stderr, "err");
    this.exited = new Promise((resolve) => {
      this.child.on("error", (error) => {
        this.output += `spawn failed: ${error.message}\n`;
        this.exit = { code: null, signal: null, error: error.message, at: performance.now() };
        resolve(this.exit);
      });
      this.child.on("exit", (code, signal) => {
        this.exit = { code, signal, at: performance.now() };
        resolve(this.exit);
      });
    });
    live.add(this);
    this.exited.then(() => live.delete(this));
  }

  get running() {
    return this.exit === null;
  }

  async waitExit({ timeout = 20_000 } = {}) {
    const timer = deadline(timeout).then(() => null);
    const result = await Promise.race([this.exited, timer]);
    if (!result) throw new Error(`${this.label} (pid ${this.pid}) did not exit within ${timeout} ms`);
    return result;
  }

  // The main window, once it exists (mapped or not, as `mapped` asks). GTK's hidden client
  // leader and the tray icon's embedded window carry the title too; they are not normal windows.
  async mainWindow({ mapped = true, timeout = STARTUP_MS } = {}) {
    return waitUntil(async () => {
      if (!this.running) throw new Error(`${this.label} exited early: ${JSON.stringify(this.exit)}`);
      for (const id of await x.windows(this.pid)) {
        if (mapped ? await x.isViewable(id) : await x.isNormal(id)) return id;
      }
      return undefined;
    }, { timeout, what: `a ${mapped ? "mapped " : ""}window titled "${TITLE}" of ${this.label}` });
  }

  // Ends the whole process group (the web view's helper processes too), politely first.
  async stop() {
    if (!this.running) {
      signalGroup(this.pid, "SIGKILL"); // helper processes that outlived the program
      return;
    }
    signalGroup(this.pid, "SIGTERM");
    const ended = await Promise.race([this.exited, deadline(5_000).then(() => null)]);
    if (!ended) {
      signalGroup(this.pid, "SIGKILL");
      await this.exited;
    }
  }
}

const live = new Set();
function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch (_) {
    // already gone
  }
}
// A test runner that dies on an uncaught error must not leave programs behind.
process.on("exit", () => {
  for (const program of live) signalGroup(program.pid, "SIGKILL");
});

// Processes running the program's executable with this test's HOME.
export function processesOf(binary, home) {
  const target = realpathSync(binary);
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== target) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (environ.includes(`HOME=${home}`)) found.push(Number(entry));
    } catch (_) {
      // exited meanwhile, or not ours to read
    }
  }
  return found;
}

// Every process below `root` (bubblewrap and the web processes included), with its name.
export function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const parent = Number(stat.slice(close + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push({ pid: Number(entry), name: stat.slice(stat.indexOf("(") + 1, close) });
    } catch (_) {
      // exited meanwhile
    }
  }
  const found = [];
  for (const stack = [...(children.get(root) || [])]; stack.length;) {
    const child = stack.pop();
    found.push(child);
    stack.push(...(children.get(child.pid) || []));
  }
  return found;
}

// ---------------------------------------------------------------- recorders

// A stand-in program that appends its arguments (one JSON array per start) to a log.
async function writeRecorder(file, log) {
  await writeFile(file, `#!${process.execPath}
require("node:fs").appendFileSync(${JSON.stringify(log)}, JSON.stringify(process.argv.slice(2)) + "\\n");
`);
  await chmod(file, 0o755);
}

export class Recorder {
  constructor(log) {
    this.log = log;
  }

  calls() {
    let text;
    try {
      text = readFileSync(this.log, "utf8");
    } catch (_) {
      return [];
    }
    // The last piece is empty, or a line still being written.
    return text.split("\n").slice(0, -1).map((line) => JSON.parse(line));
  }

  // The first recorded call that satisfies `match`.
  wait(match, { timeout = 30_000, what = "a recorded call" } = {}) {
    return waitUntil(() => this.calls().find(match), { timeout, what: `${what} in ${this.log}` });
  }
}

const SCHEMES = ["http", "https", "mailto", "tel", "ftp"];

// ---------------------------------------------------------------- per-test context

function skipReason() {
  if (!BINARY) return "MURMELO_HELPER_BIN is not set (point it at the built murmelo_helper)";
  try {
    accessSync(BINARY, constants.X_OK);
  } catch (_) {
    return `MURMELO_HELPER_BIN=${BINARY} is not an executable file`;
  }
  if (!process.env.DISPLAY) return "no DISPLAY: run under tests/tools/with_display.sh";
  return false;
}

// A private user for one run of the program: home and XDG folders, and recorders standing in
// for the browsers. Outside web links go to Chrome when one is on PATH; the rest, and the
// sign-in page, go to the desktop's default handler, which GIO looks up in mimeapps.list.
export async function createProfile(dir, { serviceOrigin = `http://localhost:${SERVICE_PORT}` } = {}) {
  const home = path.join(dir, "home");
  const profile = {
    dir,
    home,
    configHome: path.join(home, ".config"),
    dataHome: path.join(home, ".local", "share"),
    cacheHome: path.join(home, ".cache"),
    runtimeDir: path.join(dir, "runtime"),
    fakeBin: path.join(dir, "bin"),
    chrome: new Recorder(path.join(dir, "chrome.log")),
    defaultHandler: new Recorder(path.join(dir, "default-handler.log")),
  };
  profile.settingsDir = path.join(profile.configHome, "app.murmelo.helper");
  const applications = path.join(profile.dataHome, "applications");
  for (const folder of [profile.configHome, applications, profile.cacheHome, profile.fakeBin]) {
    await mkdir(folder, { recursive: true, mode: 0o700 });
  }
  await mkdir(profile.runtimeDir, { mode: 0o700 });

  for (const name of ["google-chrome", "google-chrome-stable"]) {
    await writeRecorder(path.join(profile.fakeBin, name), profile.chrome.log);
  }
  const recorder = path.join(profile.fakeBin, "default-handler");
  await writeRecorder(recorder, profile.defaultHandler.log);
  await writeFile(path.join(applications, "e2e-default-handler.desktop"), [
    "[Desktop Entry]", "Type=Application", "Name=E2E default handler", `Exec=${recorder} %u`, "NoDisplay=true",
    `MimeType=${SCHEMES.map((s) => `x-scheme-handler/${s};`).join("")}`, "",
  ].join("\n"));
  await writeFile(path.join(profile.configHome, "mimeapps.list"), ["[Default Applications]",
    ...SCHEMES.map((s) => `x-scheme-handler/${s}=e2e-default-handler.desktop`), ""].join("\n"));

  profile.env = (extra = {}) => {
    const env = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: profile.configHome,
      XDG_DATA_HOME: profile.dataHome,
      XDG_CACHE_HOME: profile.cacheHome,
      XDG_RUNTIME_DIR: profile.runtimeDir,
      MURMELO_URL: serviceOrigin,
      PATH: `${profile.fakeBin}:${process.env.PATH || "/usr/bin:/bin"}`,
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      // Sanitizer builds: leaks inside GTK and WebKit at exit are not this program's to report here.
      ASAN_OPTIONS: process.env.ASAN_OPTIONS || "detect_leaks=0",
      UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || "print_stacktrace=1",
      ...extra,
    };
    delete env.WAYLAND_DISPLAY;
    delete env.BROWSER;
    return env;
  };
  return profile;
}

async function prepareContext(ctx) {
  ctx.service = await startTestService({ port: SERVICE_PORT }).catch((error) => {
    throw new Error(`cannot start the test service on port ${SERVICE_PORT} (${error.message}); ` +
      "is a demo service or another e2e run using it?");
  });
  ctx.otherSite = await startOtherSite();
  Object.assign(ctx, await createProfile(ctx.dir, { serviceOrigin: ctx.service.origin }));

  // Starts the program; the first start of a test is "first", later ones "launch N".
  ctx.launch = (args = [], extraEnv = {}, binary = BINARY) => {
    const label = ctx.programs.length === 0 ? "first instance" : `launch ${ctx.programs.length + 1}`;
    const program = new Program(binary, args, ctx.env(extraEnv), label);
    ctx.programs.push(program);
    return program;
  };

  // Starts the program and waits until its main window is up and its chat page has reported in.
  // `binary` and `env` start another copy of the program, or with more environment.
  ctx.start = async ({ binary = BINARY, env = {} } = {}) => {
    const program = ctx.launch([], env, binary);
    ctx.service.watched.push(program);
    const window = await program.mainWindow();
    const page = await ctx.service.waitPage((hello) => new URL(hello.href).pathname === "/chat",
      { timeout: STARTUP_MS });
    return { program, window, page };
  };

  ctx.processes = () => processesOf(BINARY, ctx.home);
}

async function saveEvidence(ctx, error) {
  const slug = ctx.name.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-|-$/g, "").slice(0, 80);
  const folder = path.join(OUTPUT_DIR, slug);
  await mkdir(folder, { recursive: true });
  const notes = [];
  try {
    await x.screenshot(path.join(folder, "screen.png"));
    notes.push(`screenshot: ${path.join(folder, "screen.png")}`);
  } catch (shotError) {
    notes.push(`no screenshot: ${shotError.message}`);
  }
  const programs = ctx.programs.map((p) => `== ${p.label} (pid ${p.pid}), exit ${JSON.stringify(p.exit)}\n${p.output}`).join("\n");
  const service = ctx.service
    ? ctx.service.requests.map((r) => `${r.method} ${r.host} ${r.url}`).join("\n") + "\n\nreports:\n" +
      ctx.service.reports.map((r) => JSON.stringify(r)).join("\n")
    : "";
  await writeFile(path.join(folder, "program.log"), programs);
  await writeFile(path.join(folder, "service.log"), service);
  notes.push(`program output: ${path.join(folder, "program.log")}`, `service log: ${path.join(folder, "service.log")}`);
  const tail = programs.split("\n").slice(-40).join("\n");
  error.message += `\n--- evidence\n${notes.join("\n")}\n--- program output (end)\n${tail}`;
}

async function cleanup(ctx, failed) {
  await Promise.all(ctx.programs.map((p) => p.stop()));
  if (ctx.service) await ctx.service.close();
  if (ctx.otherSite) await ctx.otherSite.close();
  // A failed test keeps its home (settings files) for a look; the path is in the evidence.
  if (!failed) await rm(ctx.dir, { recursive: true, force: true });
}

// Declares a test that runs the program. It is skipped, saying why, when there is no program
// binary or display (or window manager, with `wm`). The body gets a fresh context.
export function e2e(name, options, body) {
  if (typeof options === "function") [options, body] = [{}, options];
  const { wm = false, timeout = 180_000 } = options;
  return test(name, { timeout, skip: skipReason() }, async (t) => {
    if (wm && !(await x.hasWindowManager())) {
      t.skip("needs a window manager: run under tests/tools/with_display.sh --wm");
      return;
    }
    const ctx = { name, dir: await mkdtemp(path.join(tmpdir(), "murmelo-e2e-")), programs: [] };
    let failed = false;
    try {
      await prepareContext(ctx);
      await body(ctx, t);
    } catch (error) {
      failed = true;
      await saveEvidence(ctx, error).catch(() => {});
      throw error;
    } finally {
      await cleanup(ctx, failed);
    }
  });
}

