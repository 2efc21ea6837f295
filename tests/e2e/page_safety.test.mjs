// What frames of the chat page cannot do without the user, and what a new document in the main
// window does to a control session.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { e2e } from "./harness.mjs";
import { waitForIndicators, waitForNoIndicators } from "./control_tools.mjs";

const addFrame = (src) => {
  const frame = document.createElement("iframe");
  frame.src = src;
  document.body.append(frame);
  return true;
};

e2e("frames start no outside program without a click, and the page's own links still go out", async (ctx) => {
  const { page } = await ctx.start();
  await page.run((_, t) => {
    window.addEventListener("message", (event) => {
      if (event.data && event.data.launched) t.report("launched", event.data);
    });
    return true;
  });
  const popup = `${ctx.otherSite.origin}/popup`;
  const query = `launch=${encodeURIComponent(popup)}`;
  const script = `${ctx.service.origin}/e2e/frame.js`;
  const frames = [
    { run: "cross-origin", src: `${ctx.service.otherOrigin}/e2e/frame?run=cross-origin&${query}` },
    {
      run: "data",
      src: "data:text/html," + encodeURIComponent(
        `<script>window.__frameQuery = ${JSON.stringify(`run=data&${query}`)};</script><script src="${script}"></script>`),
    },
  ];
  for (const frame of frames) {
    await page.run(addFrame, frame.src);
    const { data } = await ctx.service.waitReport((r) => r.kind === "launched" && r.data.launched === frame.run,
      { what: `the ${frame.run} frame to finish its tries` });
    assert.deepEqual(data.opened, ["null", "null", "null", "null", "null"], `${frame.run}: window.open gave a window`);
  }
  // The page's own script, without a click, opens no window on its own origin either.
  assert.equal(await page.run(() => window.open("/e2e/landing?popup")), null);

  // The page's own window.open to other sites goes out through the bridge as before (mail
  // links without their attachments). Had anything above been handed on, it would have arrived
  // before these.
  const marker = `${ctx.otherSite.origin}/marker`;
  assert.equal(await page.run((href) => window.open(href), marker), null);
  assert.deepEqual(await ctx.chrome.wait((args) => args.includes(marker), { what: "the marker link" }), [marker]);
  await page.run((href) => window.open(href), "mailto:marker@example.org?subject=Hi&attach=/etc/passwd");
  await ctx.defaultHandler.wait((args) => args.some((arg) => arg.startsWith("mailto:marker@")), { what: "the mail marker" });

  assert.deepEqual(ctx.chrome.calls(), [[marker]], "the browser was started for a frame");
  assert.deepEqual(ctx.defaultHandler.calls(), [["mailto:marker@example.org?subject=Hi"]],
    "the default handler was started for a frame, or got the attachment");
  assert.deepEqual(ctx.otherSite.requests, [], "a window was opened on the other site");
  assert.ok(!ctx.service.requests.some((r) => r.path === "/e2e/landing"), "a window was opened on the service");
});

e2e("a reload or another document in the main window ends a control session", async (ctx) => {
  mkdirSync(ctx.settingsDir, { recursive: true });
  writeFileSync(path.join(ctx.settingsDir, "trusted.json"), JSON.stringify([{ id: "ab", name: "Ana" }]));
  let { page } = await ctx.start();

  const ways = [
    ["a reload", () => { location.reload(); }],
    ["a navigation", () => { location.assign("/chat?again"); }],
  ];
  for (const [how, leave] of ways) {
    assert.equal(await page.run(() => murmeloHelper.askPermission("Ana", "ab")), true, how);
    await page.run(() => { murmeloHelper.sessionStarted("Ana"); return true; });
    await waitForIndicators(`the strips and the banner before ${how}`);

    await page.run(leave);
    page = await ctx.service.waitPage((hello) => new URL(hello.href).pathname === "/chat",
      { after: page.id, what: `the chat page after ${how}` });
    await waitForNoIndicators(`${how} to remove the strips and the banner`);
  }
});
