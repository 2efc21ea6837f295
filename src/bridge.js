// Page bridge: gives the chat page window.murmeloHelper. Runs in every top-level
// document of the main window before the page's own scripts.
(() => {
  "use strict";
  // A document that already has a bridge keeps it untouched.
  if (window.murmeloHelper) return;

  // Held privately so a page that swaps the global later cannot intercept our calls.
  const call = window.__murmeloInvoke;
  // A synchronous throw becomes a rejection, so the fallbacks below still apply. The call's own
  // promise is handed on as it is: wrapping it would cost each call two more promise jobs.
  const invoke = (cmd, args) => {
    try {
      return Promise.resolve(call(cmd, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const quiet = (p) => p.then(undefined, () => undefined);
  // Result passed through, or a neutral value so page code never has to catch.
  const ask = (cmd, args, fallback) => invoke(cmd, args).then(undefined, () => fallback);
  // Only whether the command succeeded.
  const ok = (cmd, args) => invoke(cmd, args).then(() => true, () => false);
  // Started, not awaited; failures are swallowed.
  const send = (cmd, args) => { quiet(invoke(cmd, args)); };

  const stops = new Set();
  window.__murmeloStop = () => {
    for (const handler of stops) {
      try { handler(); } catch (_) { /* one failing handler must not stop the others */ }
    }
  };

  window.murmeloHelper = {
    version: "@MURMELO_VERSION@",  // the build writes the program's version here
    askPermission: (name, who) =>
      ask("ask_permission", { name: String(name), who: who ? String(who) : null }, false),
    minibar: (state) => send("minibar_update", { state: JSON.stringify(state || {}) }),
    attention: (on) => ask("call_attention", { on: !!on }, undefined),
    setRemotePassword: (p) => ok("set_remote_password", { password: p ? String(p) : null }),
    remotePasswordSet: () => ask("remote_password_set", null, false),
    getRemotePassword: () => ask("get_remote_password", null, null),
    verifyRemoteControl: (nonce, resp, sid) =>
      invoke("verify_remote_control", { nonce: String(nonce), resp: String(resp), sid: String(sid) })
        .then((r) => !!r, () => false),
    getUnattended: () => ask("get_unattended", null, false),
    setUnattended: (on) => ask("set_unattended", { on: !!on }, false),
    remoteBannerActive: (active) => send("remote_banner_active", { active: !!active }),
    remoteSession: (name, start) => send("remote_session", { name: String(name), start: !!start }),
    getRemoteSessions: () => ask("get_remote_sessions", null, []),
    clearRemoteSessions: () => ok("clear_remote_sessions"),
    getTrusted: () => ask("get_trusted", null, []),
    setTrusted: (id, on) => ok("set_trusted", { id: String(id), on: !!on }),
    sessionStarted: (name) => send("session_started", { name: String(name) }),
    sessionEnded: () => send("session_ended"),
    sharingStarted: (name) => send("sharing_started", { name: String(name) }),
    sharingEnded: () => send("sharing_ended"),
    input: (message) => send("send_input", { message: String(message) }),
    googleSignIn: () => invoke("google_sign_in"),
    getCloseToTray: () => ask("get_close_to_tray", null, false),
    setCloseToTray: (on) => ok("set_close_to_tray", { on: !!on }),
    updateNow: () => invoke("update_now"),
    saveFile: (name, data) => invoke("save_file", { name: String(name), data: String(data) }),
    protectScreen: (on) => ok("set_capture_protected", { on: !!on }),
    notify: (title, body) => ok("show_notification", { title: String(title), body: String(body) }),
    stopAllRemote: () => ok("stop_all_remote"),
    captureFrame: (monitor) =>
      invoke("capture_frame", { monitor: Number.isInteger(monitor) ? monitor : 0 }),
    listMonitors: () => invoke("list_monitors"),
    getDefaultMonitor: () => ask("get_default_monitor", null, 0),
    // NaN from a non-numeric value is refused natively, so this then resolves false.
    setDefaultMonitor: (monitor) => ok("set_default_monitor", { monitor: Number(monitor) }),
    onStop: (handler) => {
      stops.add(handler);
      return () => stops.delete(handler);
    },
  };

  window.dispatchEvent(new Event("murmelohelperready"));

  // Links off the service's origin go to the native side, which opens them in the
  // browser; the web view's new-window handling could drop them silently.
  const outside = (href) => {
    let u;
    try { u = new URL(href, location.href); } catch (_) { return null; }
    const schemes = ["http:", "https:", "mailto:", "tel:"];
    return schemes.includes(u.protocol) && u.origin !== location.origin ? u.href : null;
  };
  const openLink = (url) => quiet(invoke("open_link", { url }));

  // Bubbling phase on window: the page's own handlers get the click first.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const t = e.target;
    const a = t && typeof t.closest === "function" ? t.closest("a[href]") : null;
    if (!a || a.hasAttribute("download")) return;
    const url = outside(a.getAttribute("href"));
    if (!url) return;
    e.preventDefault();
    openLink(url);
  }, false);

  const nativeOpen = window.open.bind(window);
  window.open = (...args) => {
    const url = args[0] ? outside(String(args[0])) : null;
    if (!url) return nativeOpen(...args);
    openLink(url);
    return null;
  };
})();
