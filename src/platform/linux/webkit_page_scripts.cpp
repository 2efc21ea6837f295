#include "platform/linux/webkit_page_scripts.h"

namespace murmelo::platform::page_scripts {
namespace {

// The two worlds share the DOM but no JavaScript objects. A call travels as a string in a
// cancelable CustomEvent dispatched on the top document; only scripts that can reach that
// document (the page itself, never a cross-origin frame) can raise it. The relay cancels the
// event to say it took the call. Replies come back as MessageEvents whose string fields
// (data, lastEventId, origin) cross worlds unchanged, so large strings are not copied.
// Strings rather than objects to and from the handler: WebKit serialises objects across
// processes at several times the cost of a string.
constexpr std::string_view call_event = "murmelo-invoke-call";
constexpr std::string_view reply_event = "murmelo-invoke-reply";
constexpr std::string_view ready_event = "murmelo-invoke-ready";

std::string fill(std::string text) {
    const std::pair<std::string_view, std::string_view> names[] = {
        {"@CALL@", call_event},      {"@REPLY@", reply_event}, {"@READY@", ready_event},
        {"@HANDLER@", handler_name}, {"@JSON@", reply_json},   {"@RAW@", reply_raw},
        {"@ERROR@", reply_error},
    };
    for (const auto& [placeholder, value] : names) {
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at))
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

constexpr std::string_view invoke_source = R"JS((() => {
  "use strict";
  // Taken before any page script runs, so later changes to the globals do not reach us.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(doc);
  const listen = EventTarget.prototype.addEventListener.bind(doc);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const CallEvent = CustomEvent;
  const PromiseType = Promise;
  const pending = new Map();
  const pendingGet = Map.prototype.get.bind(pending);
  const pendingSet = Map.prototype.set.bind(pending);
  const pendingDelete = Map.prototype.delete.bind(pending);
  // Calls made before the relay world has run (user scripts of different worlds run in no
  // fixed order) wait for its ready event.
  const waiting = [];
  let nextId = 0;

  const send = (text) => !dispatch(new CallEvent("@CALL@", { detail: text, cancelable: true }));
  listen("@READY@", () => {
    while (waiting.length > 0 && send(waiting[0])) waiting.shift();
  });
  listen("@REPLY@", (event) => {
    const id = event.lastEventId;
    const entry = pendingGet(id);
    if (entry === undefined) return;
    pendingDelete(id);
    const kind = event.origin;
    const text = event.data;
    if (kind === "@JSON@") {
      let value;
      try { value = parse(text); } catch (_) { entry.reject("the reply is not JSON"); return; }
      entry.resolve(value);
    } else if (kind === "@RAW@") {
      entry.resolve(text);
    } else {
      entry.reject(String(text));
    }
  });

  // A call is "id\ncommand\narguments as JSON"; no command name holds a line break.
  const invoke = (command, args) => new PromiseType((resolve, reject) => {
    const id = String(++nextId);
    let text;
    try {
      const name = String(command);
      if (name.indexOf("\n") !== -1) { reject("command `" + name + "` not found"); return; }
      const encoded = stringify(args === undefined ? null : args);
      text = id + "\n" + name + "\n" + (encoded === undefined ? "null" : encoded);
    } catch (error) {
      reject(String(error && error.message !== undefined ? error.message : error));
      return;
    }
    pendingSet(id, { resolve, reject });
    if (!send(text)) waiting.push(text);
  });
  Object.defineProperty(window, "__murmeloInvoke",
    { value: invoke, writable: false, configurable: false, enumerable: false });

  // Drag regions: a primary-button press on an element marked data-drag-region (the element
  // itself, so controls inside a region stay clickable) asks the shell to move the window.
  // Only windows granted the dragging command get anywhere with it.
  const hasAttribute = Element.prototype.hasAttribute;
  listen("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) ||
        !hasAttribute.call(target, "data-drag-region")) return;
    event.preventDefault();
    invoke("start_dragging", null).catch(() => {});
  }, true);
})();
)JS";

constexpr std::string_view relay_source = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["@HANDLER@"];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const doc = document;
  const place = window.location;
  const answer = (id, kind, text) =>
    doc.dispatchEvent(new MessageEvent("@REPLY@", { data: text, lastEventId: id, origin: kind }));
  const describe = (error) => String(error && error.message !== undefined ? error.message : error);

  // The handler gets "page address\ncommand\narguments"; an address never holds a line break.
  // It answers with the JSON text itself, or with [kind, text] for the other kinds.
  doc.addEventListener("@CALL@", (event) => {
    const text = event.detail;
    if (event.target !== doc || typeof text !== "string") return;
    const cut = text.indexOf("\n");
    if (cut < 1 || text.indexOf("\n", cut + 1) === -1) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const id = text.slice(0, cut);
    post(place.href + text.slice(cut)).then(
      (reply) => {
        if (typeof reply === "string")
          answer(id, "@JSON@", reply);
        else if (Array.isArray(reply) && reply.length === 2 && typeof reply[1] === "string")
          answer(id, String(reply[0]), reply[1]);
        else
          answer(id, "@ERROR@", "malformed reply");
      },
      (error) => answer(id, "@ERROR@", describe(error)));
  }, true);
  doc.dispatchEvent(new Event("@READY@"));
})();
)JS";

}  // namespace

std::string invoke_script() { return fill(std::string(invoke_source)); }

std::string relay_script() { return fill(std::string(relay_source)); }

}  // namespace murmelo::platform::page_scripts
