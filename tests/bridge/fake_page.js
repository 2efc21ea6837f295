"use strict";
// A minimal top-level document for running the bridge script: the window is a real
// EventTarget and the context's global, the location a real URL, and the native
// invoke function a recorder whose promises each test settles by hand.
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SCRIPT_PATH = path.join(__dirname, "..", "..", "src", "bridge.js");
// The version is written once, in the project() call of CMakeLists.txt; the build puts it into the
// script as this does.
const VERSION = fs.readFileSync(path.join(__dirname, "..", "..", "CMakeLists.txt"), "utf8")
  .match(/project\(murmelo_helper VERSION (\d+\.\d+\.\d+)/)[1];
const SCRIPT = fs.readFileSync(SCRIPT_PATH, "utf8").replaceAll("@MURMELO_VERSION@", VERSION);
const PAGE_URL = "https://chat.murmelo.test/chat/room?id=7";

function makePage({ url = PAGE_URL, invoke } = {}) {
  const window = new EventTarget();
  const calls = [];
  const opened = [];
  const listeners = [];

  // Arguments are cloned into this realm so deepStrictEqual can compare them with
  // literals; the cloned copy also proves they are plain data.
  const recordingInvoke = (cmd, args) => {
    let settle;
    const promise = new Promise((resolve, reject) => { settle = { resolve, reject }; });
    calls.push({ cmd, args: structuredClone(args), ...settle });
    return promise;
  };

  const nativeResult = { fakeWindow: true };
  const addEventListener = window.addEventListener.bind(window);
  Object.assign(window, {
    window,
    location: new URL(url),
    URL,
    Event,
    __murmeloInvoke: invoke || recordingInvoke,
    addEventListener(type, fn, options) {
      listeners.push({ type, options });
      return addEventListener(type, fn, options);
    },
    open: function (...args) {
      opened.push({ self: this, args });
      return nativeResult;
    },
  });
  const context = vm.createContext(window);
  const page = {
    window,
    // What page code sees as `window`: the context's global proxy, not the object above.
    global: vm.runInContext("window", context),
    calls,
    opened,
    listeners,
    nativeResult,
    install: () => vm.runInContext(SCRIPT, context, { filename: "bridge.js" }),
    get helper() { return window.murmeloHelper; },
    // Lets the outer code see a value produced inside the page's realm as plain data.
    plain: (value) => (value === undefined ? undefined : structuredClone(value)),
    lastCall: () => calls[calls.length - 1],
  };
  return page;
}

// Element stand-ins with just what the click listener may touch.
function element(tag, attrs = {}, parent = null, props = {}) {
  const el = {
    tagName: tag.toUpperCase(),
    parentElement: parent,
    ...props,
    getAttribute: (name) => (name in attrs ? attrs[name] : null),
    hasAttribute: (name) => name in attrs,
    closest(selector) {
      if (selector !== "a[href]") throw new Error(`selector not supported by the fake: ${selector}`);
      for (let n = el; n; n = n.parentElement) {
        if (n.tagName === "A" && n.hasAttribute("href")) return n;
      }
      return null;
    },
  };
  return el;
}

// A click whose target is chosen by the test (the window's own dispatch would make
// the window the target).
class Click extends Event {
  #target;
  constructor(target, { button = 0, prevented = false } = {}) {
    super("click", { cancelable: true });
    this.#target = target;
    this.button = button;
    if (prevented) this.preventDefault();
  }
  get target() { return this.#target; }
}

// Settles pending promise reactions, including those chained inside the page's realm.
const flush = () => new Promise((resolve) => setImmediate(resolve));

module.exports = { makePage, element, Click, flush, SCRIPT, PAGE_URL, VERSION };
