// How the program starts on machines that lack something: no display, no working sandbox for
// web pages, no session bus. Each problem is one line on stderr and in the program's log.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { BINARY, createProfile, e2e, PROGRAM_VERSION, Program, waitUntil } from "./harness.mjs";

const programLog = (profile) => path.join(profile.dataHome, "app.murmelo.helper", "logs", "murmelo_helper.log");
const logMessages = (profile) => {
  const file = programLog(profile);
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => {
    assert.match(line, /^\d+ /, `a log line without its time: ${line}`);
    return line.replace(/^\d+ /, "");
  });
};
const errLines = (program) => program.output.split("\n").filter((l) => l.startsWith("err| ")).map((l) => l.slice(5));

// A profile with no display and no session bus, as a service or a fresh login without a desktop.
async function withoutDesktop(body) {
  const dir = await mkdtemp(path.join(tmpdir(), "murmelo-startup-"));
  try {
    const profile = await createProfile(dir);
    const env = profile.env();
    delete env.DISPLAY;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    await body(profile, env);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

test("--version and --help answer and exit 0 without a display", { skip: !BINARY && "MURMELO_HELPER_BIN is not set" },
  async () => {
    await withoutDesktop(async (profile, env) => {
      const cases = [
        { args: ["--version"], code: 0, out: new RegExp(`^murmelo_helper ${PROGRAM_VERSION.replaceAll(".", "\\.")}$`) },
        { args: ["--help"], code: 0, out: /^Usage: murmelo_helper \[LINK\.\.\.\][^]*--version/ },
        { args: ["murmelo://x", "--help"], code: 0, out: /^Usage: / },
        { args: ["--frobnicate"], code: 2, err: /unknown option --frobnicate/ },
      ];
      for (const c of cases) {
        const program = new Program(BINARY, c.args, env, c.args.join(" "));
        const exit = await program.waitExit();
        assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: c.code, signal: null }, program.output);
        const out = program.output.split("\n").filter((l) => l.startsWith("out| ")).map((l) => l.slice(5)).join("\n").trimEnd();
        if (c.out) assert.match(out, c.out, program.output);
        if (c.err) assert.match(errLines(program).join("\n"), c.err);
      }
      // Nothing was started: no log, no settings.
      assert.deepEqual(logMessages(profile), []);
      assert.equal(existsSync(profile.settingsDir), false);
    });
  });

test("without a display the program stops with one line, on stderr and in its log",
  { skip: !BINARY && "MURMELO_HELPER_BIN is not set" }, async () => {
    await withoutDesktop(async (profile, env) => {
      const program = new Program(BINARY, [], env, "no display");
      const exit = await program.waitExit();
      assert.equal(exit.code, 1, program.output);
      const line = "error while running Talvora: no X display: DISPLAY is not set (start Talvora from a desktop session)";
      assert.deepEqual(errLines(program).filter((l) => !/^(==|\s*$)/.test(l)), [line]);
      assert.deepEqual(logMessages(profile), [line]);
    });
  });

// Where bubblewrap cannot set up (here: no capabilities and no way to map users, as in many
// containers), WebKit with its sandbox on would abort the program as its first page loads.
e2e("where bubblewrap cannot set up, the chat page opens without the sandbox and the program says so",
  async (ctx, t) => {
    const confined = ["--user", "--map-root-user", "setpriv", "--inh-caps=-all", "--bounding-set=-all", BINARY];
    const probe = new Program("unshare", [...confined.slice(0, -1), "/usr/bin/bwrap", "--ro-bind", "/", "/",
      "--unshare-all", "true"], ctx.env(), "bwrap probe");
    const probed = await probe.waitExit();
    if (probed.code === 0) {
      t.skip("bubblewrap works here even without capabilities, so its failure cannot be shown");
      return;
    }
    const program = ctx.launch(confined, {}, "unshare");
    ctx.service.watched.push(program);
    await program.mainWindow();
    await ctx.service.waitPage((hello) => new URL(hello.href).pathname === "/chat");
    const warning = /^web pages run without WebKit's sandbox: bubblewrap cannot set up its sandbox here: bwrap: .+$/;
    await waitUntil(() => logMessages(ctx).some((m) => warning.test(m)), { what: "the sandbox warning in the program log" });
    assert.equal(logMessages(ctx).filter((m) => warning.test(m)).length, 1, logMessages(ctx).join("\n"));
    assert.equal(errLines(program).filter((l) => warning.test(l.replace(/^murmelo_helper: /, ""))).length, 1, program.output);
    // The page stays up: the program did not die when its web process started.
    assert.ok(program.running, JSON.stringify(program.exit));
  });

e2e("without a session bus the program says so once and still opens the chat page", async (ctx) => {
  const program = ctx.launch([], { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(ctx.dir, "no-bus")}` });
  ctx.service.watched.push(program);
  await program.mainWindow();
  await ctx.service.waitPage((hello) => new URL(hello.href).pathname === "/chat");
  const warning = /^cannot reach the D-Bus session bus at unix:path=.*no-bus: .*; the tray icon, desktop notifications and the desktop's keyring are unavailable$/;
  await waitUntil(() => logMessages(ctx).some((m) => warning.test(m)), { what: "the session bus warning in the program log" });
  assert.equal(errLines(program).filter((l) => warning.test(l.replace(/^murmelo_helper: /, ""))).length, 1, program.output);
  assert.ok(program.running, JSON.stringify(program.exit));
});

// The URL scheme is registered for the user while the window comes up (the files are written off
// the UI thread): the desktop entry names the program, the default handler points at it, and the
// defaults already in mimeapps.list stay.
e2e("the murmelo: scheme is registered for the user once the program runs", async (ctx) => {
  const program = ctx.launch([]);
  ctx.service.watched.push(program);
  await program.mainWindow();
  const entry = path.join(ctx.dataHome, "applications", "app.murmelo.helper.desktop");
  const defaults = path.join(ctx.configHome, "mimeapps.list");
  const registered = () => existsSync(defaults) &&
    readFileSync(defaults, "utf8").includes("x-scheme-handler/murmelo=app.murmelo.helper.desktop;");
  await waitUntil(() => existsSync(entry) && registered(), { what: "the scheme's desktop entry and default" });
  const text = readFileSync(entry, "utf8");
  assert.match(text, /^MimeType=x-scheme-handler\/murmelo;$/m, text);
  assert.match(text, /^Exec=.*murmelo_helper.* %u$/m, text);
  assert.match(readFileSync(defaults, "utf8"), /e2e-default-handler\.desktop/);
  assert.ok(program.running, JSON.stringify(program.exit));
});
