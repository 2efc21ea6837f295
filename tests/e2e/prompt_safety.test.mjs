// The permission prompt under openbox: an Allow in its first half second does nothing, Escape
// takes the prompt off the screen at once; and the program's own folders are private.
import assert from "node:assert/strict";
import { stat } from "node:fs/promises";
import path from "node:path";
import { e2e, waitUntil, x, sleep } from "./harness.mjs";
import { describe, shown, waitForPixels } from "./control_tools.mjs";

// Starts askPermission in the page without waiting for it; the answer arrives as a report.
async function ask(page, name) {
  await page.run((name, t) => {
    murmeloHelper.askPermission(name, null).then((value) => t.report("asked", value));
    return true;
  }, name);
}

const answers = (ctx, page) => ctx.service.reports.filter((r) => r.kind === "asked" && r.page === page.id).map((r) => r.data);

// Every window titled "Screen control", viewable or not: a window left behind unmapped is
// harmless, one left viewable is the fault.
async function promptWindows() {
  const ids = await x.windowsNamed("^Screen control$");
  return (await Promise.all(ids.map(describe))).filter(Boolean);
}

// The prompt window on screen; with `painted`, also its page: the red frame and the green Allow.
async function promptUp(ctx, { painted }) {
  const [prompt] = await waitUntil(async () => {
    const found = await shown("Screen control");
    return found.length === 1 ? found : false;
  }, { what: "the prompt window" });
  if (painted) {
    await waitForPixels(ctx, "prompt.png", [[prompt.x + 1, prompt.y + 100, "dc2626"], [prompt.x + 360, prompt.y + 192, "059669"]],
      "the prompt to paint");
  }
  return prompt;
}

e2e("Escape refuses and takes the prompt off the screen at once, even before its page is up", { wm: true }, async (ctx) => {
  const { page } = await ctx.start();
  // The first prompt's page is the slowest to load: Escape comes while it may still be blank.
  const rounds = [false, true, false, true, false, true];
  for (const [index, painted] of rounds.entries()) {
    const round = `round ${index + 1} (${painted ? "page painted" : "as soon as it shows"})`;
    await ask(page, `Ben ${index + 1}`);
    const prompt = await promptUp(ctx, { painted });
    await waitUntil(async () => (await x.activeWindow()) === prompt.id, { what: `${round}: the prompt to have the focus` });
    await x.key("Escape");
    await waitUntil(() => answers(ctx, page).length === index + 1, { timeout: 5000, what: `${round}: Escape to answer` });
    assert.equal(answers(ctx, page)[index], false, `${round}: Escape refuses`);
    await waitUntil(async () => (await shown("Screen control")).length === 0,
      { timeout: 1500, what: `${round}: the prompt to leave the screen after Escape` });
    // And nothing titled so comes back on screen (a late re-raise, a second prompt).
    await sleep(1000);
    assert.deepEqual((await promptWindows()).filter((w) => w.viewable), [], `${round}: a prompt is on screen again`);
  }
});
