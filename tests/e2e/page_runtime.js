// Runs inside every test page of the e2e service. It reports what the page found at load
// ("hello"), then asks the service for tasks (function sources sent by the test), runs each one
// with the page's tools and posts the outcome to /report.
"use strict";
(() => {
  const { page } = window.__e2e;
  // Taken before the page does anything else, so tests see what the program put there.
  const rawInvoke = window.__murmeloInvoke;

  // keepalive lets a report outlive the document, but the browser refuses bodies over 64 KiB with it.
  const post = (body) => {
    const text = JSON.stringify({ page, ...body });
    return fetch("/report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: text,
      keepalive: text.length < 60_000,
    });
  };
  const describe = (error) => (typeof error === "string" ? error : (error && error.stack) || String(error));
  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // A promise's outcome as data, keeping the type of a rejection value.
  const settle = (promise) =>
    Promise.resolve()
      .then(() => promise)
      .then(
        (value) => ({ status: "resolved", value }),
        (reason) => ({ status: "rejected", type: typeof reason, text: typeof reason === "string" ? reason : String(reason) }),
      );

  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
  const sha256hex = async (text) => hex(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));

  const hooks = [];
  for (const name of ["__murmeloClosing", "__murmeloStopSharing", "__mlUpdate", "__mlMinibar"]) {
    window[name] = (...args) => {
      hooks.push(name);
      post({ kind: "hook", data: { name, args } });
    };
  }

  const tools = { settle, sha256hex, rawInvoke, hooks, report: (kind, data) => post({ kind, data }) };

  async function runTasks() {
    for (;;) {
      let response;
      try {
        // The service answers a poll within seconds; a poll WebKit dropped is given up and redone.
        response = await fetch(`/e2e/task?page=${page}`, { cache: "no-store", signal: AbortSignal.timeout(20000) });
      } catch (_) {
        await delay(250); // the service went away or the document is unloading
        continue;
      }
      if (response.status !== 200) {
        if (response.status !== 204) await delay(250);
        continue;
      }
      const task = await response.json();
      let outcome;
      try {
        const fn = (0, eval)(`(${task.source})`);
        outcome = { ok: true, value: await fn(task.arg, tools) };
      } catch (error) {
        outcome = { ok: false, error: describe(error) };
      }
      // In a page with frames, a request in flight when WebKit refuses a top-level navigation at
      // its response may never settle, although the service got it; don't let that stop the page.
      await Promise.race([post({ kind: "result", task: task.id, ...outcome }).catch(() => {}), delay(2000)]);
    }
  }

  const helper = window.murmeloHelper;
  post({
    kind: "hello",
    data: {
      href: location.href,
      early: window.__e2eEarly,
      helperType: typeof helper,
      version: helper ? helper.version : null,
      stopType: typeof window.__murmeloStop,
      invokeType: typeof rawInvoke,
      secureContext: window.isSecureContext,
    },
  });
  runTasks();
})();
