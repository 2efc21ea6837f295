// Sign-in in the system browser, carried back into the main window by a murmelo:// deep link.
import assert from "node:assert/strict";
import { challengeOf } from "../../tools/demo_service/server.mjs";
import { e2e, x } from "./harness.mjs";

e2e("a browser sign-in completes in the main window through the deep link", async (ctx) => {
  const { program, window, page } = await ctx.start();

  assert.deepEqual(await page.run((_, t) => t.settle(murmeloHelper.googleSignIn())), { status: "resolved", value: null });
  const call = await ctx.defaultHandler.wait((args) => args.some((arg) => arg.includes("/auth/google")),
    { what: "the sign-in page in the default browser" });
  assert.equal(call.length, 1, `one argument: ${JSON.stringify(call)}`);
  const start = new URL(call[0]);
  assert.equal(start.origin, ctx.service.origin);
  assert.equal(start.pathname, "/auth/google");
  assert.deepEqual([...start.searchParams.keys()], ["desktop"]);
  const challenge = start.searchParams.get("desktop");
  assert.match(challenge, /^[A-Za-z0-9_-]{43}$/);
  assert.deepEqual(ctx.chrome.calls(), [], "sign-in must use the default browser, not Chrome");

  // What the service's sign-in page would hand back after the user signed in.
  const ticket = ctx.service.issueTicket(challenge);
  // A malformed ticket is ignored and leaves the pending sign-in for the right one.
  for (const link of ["murmelo://login?ticket=not.valid", `murmelo://login?other=1&ticket=${ticket}&ticket=zzz`]) {
    const exit = await ctx.launch([link]).waitExit({ timeout: 20_000 });
    assert.equal(exit.code, 0, `the launch with ${link} ended with ${JSON.stringify(exit)}`);
  }

  const signIn = await ctx.service.wait(() => ctx.service.signIns.find((s) => s.ticket === ticket),
    { what: "the main window to load /auth/desktop" });
  assert.ok(signIn.ok, "the verifier does not match the challenge");
  assert.equal(challengeOf(signIn.verifier), challenge);
  assert.match(signIn.verifier, /^[A-Za-z0-9_-]{43}$/);

  const desktop = ctx.service.requests.filter((r) => r.path === "/auth/desktop");
  assert.equal(desktop.length, 1, `requests of /auth/desktop: ${desktop.map((r) => r.url).join(", ")}`);
  assert.deepEqual([...new URL(desktop[0].url, ctx.service.origin).searchParams.keys()], ["ticket", "verifier"]);
  assert.equal(desktop[0].host, new URL(ctx.service.origin).host);

  assert.ok(program.running, "the first process ended");
  assert.ok(await x.isViewable(window), "the main window is not shown");
});
