// Where the main window may go: its own origin stays inside, other sites go to the browser,
// mail and telephone links to the desktop's default handler, other schemes nowhere.
import assert from "node:assert/strict";
import { e2e, sleep, x } from "./harness.mjs";

// Page-side helpers, sent as source: each puts one element on the page and acts on it.
const clickLink = (href) => {
  const a = document.createElement("a");
  a.href = href;
  a.textContent = href;
  document.body.append(a);
  a.click();
};
// A large target at a fixed place, for a real pointer click; returns its centre.
const placeTarget = ({ tag, url }) => {
  document.getElementById("e2e-target")?.remove();
  let element;
  if (tag === "a") {
    element = document.createElement("a");
    element.href = url;
    element.textContent = "outside link";
  } else {
    element = document.createElement("form");
    element.action = url;
    element.method = "post";
    element.target = "_blank";
    const button = document.createElement("button");
    button.type = "submit";
    button.textContent = "submit to a new window";
    button.style.cssText = "width:100%;height:100%";
    element.append(button);
  }
  element.id = "e2e-target";
  element.style.cssText = "position:fixed;left:40px;top:40px;width:320px;height:140px;display:block;" +
    "background:#fc0;z-index:2147483647;margin:0";
  document.body.append(element);
  const r = element.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
};

const pathOf = (href) => new URL(href).pathname;

e2e("navigations within the service's origin stay in the window", async (ctx) => {
  const { page } = await ctx.start();
  const ways = [
    ["a link", clickLink],
    ["location.assign", (href) => location.assign(href)],
  ];
  let current = page;
  for (const [how, act] of ways) {
    const target = `/e2e/landing?via=${encodeURIComponent(how)}`;
    await current.run(act, target);
    current = await ctx.service.waitPage((h) => new URL(h.href).search === target.slice(target.indexOf("?")),
      { after: current.id, what: `the landing page after ${how}` });
    assert.equal(current.url.origin, ctx.service.origin, how);
  }
  assert.deepEqual(ctx.chrome.calls(), [], "nothing was handed to the browser");
  assert.deepEqual(ctx.defaultHandler.calls(), [], "nothing was handed to the default handler");
});

e2e("pages of other sites open in the browser, one argument each, and the window stays", async (ctx) => {
  const { window, page } = await ctx.start();
  const other = ctx.otherSite.origin;

  const ways = [
    ["a link clicked by the page", async (url) => page.run(clickLink, url)],
    ["a link clicked with the pointer", async (url) => {
      const centre = await page.run(placeTarget, { tag: "a", url });
      await x.click(window, centre.x, centre.y);
    }],
    ["location.assign", async (url) => page.run((href) => { location.assign(href); }, url)],
    ["window.open", async (url) => {
      assert.equal(await page.run((href) => window.open(href, "_blank"), url), null, "window.open returned a window");
    }],
    ["a form posted to a new window", async (url) => {
      const centre = await page.run(placeTarget, { tag: "form", url });
      await x.click(window, centre.x, centre.y);
    }],
  ];
  for (const [index, [how, act]] of ways.entries()) {
    // The program starts at most three outside programs in any one second.
    if (index > 0 && index % 3 === 0) await sleep(1100);
    const url = `${other}/away/${index}?words=two%20words&how=${encodeURIComponent(how)}`;
    await act(url);
    const call = await ctx.chrome.wait((args) => args.some((arg) => arg.includes(`/away/${index}?`)),
      { what: `the browser start for ${how}` });
    assert.deepEqual(call, [url], `${how}: the browser's arguments`);
    assert.equal(pathOf(await page.run(() => location.href)), "/chat", `${how}: the window left the chat page`);
  }
  // The chat page has no frames, so each refusal comes before the request: the other site
  // hears nothing at all.
  assert.deepEqual(ctx.otherSite.requests, [], "the program fetched something of the other site");
  assert.deepEqual(ctx.defaultHandler.calls(), [], "web links went to the default handler instead of the browser");
});

e2e("mail and telephone links go to the default handler, never the browser", async (ctx) => {
  const { page } = await ctx.start();
  for (const url of ["mailto:ana@example.org?subject=Hello%20there", "tel:+4930123456"]) {
    await page.run(clickLink, url);
    const call = await ctx.defaultHandler.wait((args) => args.includes(url), { what: `the default handler for ${url}` });
    assert.deepEqual(call, [url]);
  }
  assert.equal(pathOf(await page.run(() => location.href)), "/chat");
  assert.deepEqual(ctx.chrome.calls(), [], "a mail or telephone link started the browser");
});

e2e("a navigation to another scheme does nothing", async (ctx) => {
  const { page } = await ctx.start();
  const ftp = `ftp://127.0.0.1:${new URL(ctx.otherSite.origin).port}/file.txt`;
  await page.run((href) => { location.assign(href); }, ftp);
  await page.run(clickLink, ftp);
  // A call through the program after the navigations have been decided, then a web link as a
  // marker: had the ftp address been handed on, it would have arrived before the marker.
  await page.run(() => murmeloHelper.getCloseToTray());
  const marker = `${ctx.otherSite.origin}/marker`;
  await page.run((href) => { location.assign(href); }, marker);
  await ctx.chrome.wait((args) => args.includes(marker), { what: "the marker link" });

  assert.deepEqual(ctx.chrome.calls(), [[marker]], "the browser was started for the ftp address");
  assert.deepEqual(ctx.defaultHandler.calls(), [], "the default handler was started for the ftp address");
  assert.equal(pathOf(await page.run(() => location.href)), "/chat", "the window left the chat page");
});
