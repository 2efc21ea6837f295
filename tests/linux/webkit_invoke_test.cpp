// The page-side invoke function: replies, the page's world, and what frames can reach.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "linux/webkit_test_support.h"
#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::test {
namespace {

using platform::PageCall;
using platform::PageReply;
using json = nlohmann::json;

// Runs window.__CASES ([command, args] pairs) one after another and reports each outcome.
constexpr const char* runner_page = R"HTML(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const outcomes = [];
  for (const [command, args] of window.__CASES || []) {
    try {
      const value = await window.__murmeloInvoke(command, args);
      outcomes.push({ ok: true, type: typeof value,
        value: typeof value === "string" && value.length > 64 ? { length: value.length, head: value.slice(0, 8), tail: value.slice(-8) } : value });
    } catch (error) {
      outcomes.push({ ok: false, type: typeof error, value: typeof error === "string" ? error : String(error) });
    }
  }
  window.__murmeloInvoke("ready", {
    outcomes, webkit: typeof window.webkit, reply: typeof window.__murmeloReply, href: location.href, init: window.__INIT === undefined ? null : window.__INIT });
})();
</script>)HTML";

class WebKitInvokeTest : public WebKitTest {
protected:
    WebKitInvokeTest() { add_own_page("runner.html", runner_page); }

    platform::WindowAttributes runner(const json& cases, std::string extra_script = {}) const {
        auto attributes = own_window("runner", "runner.html");
        attributes.initialization_script = extra_script + "window.__CASES = " + cases.dump() + ";";
        return attributes;
    }
};

TEST_F(WebKitInvokeTest, OwnPageCallsReachTheHandlerWithWindowPageAndArguments) {
    const json args = {{"text", "grüße \"quoted\" \\ \u2028"},
                       {"list", {1, 2.5, nullptr, true}},
                       {"nested", {{"a", {}}}}};
    create_and_wait(runner(json::array({json::array({"echo", args})})));

    const auto echo = m_calls.calls_named("echo");
    ASSERT_EQ(echo.size(), 1U);
    EXPECT_EQ(echo[0].window_label, "runner");
    EXPECT_EQ(echo[0].page_url, "murmelo-ui://app/runner.html");
    EXPECT_EQ(json::parse(echo[0].args_json), args);

    const auto report = m_calls.wait_for("ready");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["href"], "murmelo-ui://app/runner.html");
    EXPECT_EQ((*report)["webkit"], "undefined")
        << "the page's own world must not see the message handler";
    EXPECT_EQ((*report)["reply"], "undefined") << "nor the relay's way in for replies";
    EXPECT_EQ((*report)["outcomes"][0], (json{{"ok", true}, {"type", "object"}, {"value", args}}));
}

TEST_F(WebKitInvokeTest, RepliesResolveOrRejectAsTheirKindSays) {
    const std::string big(3 * 1024 * 1024 + 1, 'Q');
    struct Case {
        const char* command;
        PageReply reply;
        json outcome;
    };
    const std::vector<Case> cases = {
        {"json_object",
         {PageReply::Kind::Json, R"({"k":[1,"two",null],"u":"é"})"},
         {{"ok", true}, {"type", "object"}, {"value", {{"k", {1, "two", nullptr}}, {"u", "é"}}}}},
        {"json_string",
         {PageReply::Kind::Json, R"("text")"},
         {{"ok", true}, {"type", "string"}, {"value", "text"}}},
        {"json_null",
         {PageReply::Kind::Json, "null"},
         {{"ok", true}, {"type", "object"}, {"value", nullptr}}},
        {"json_false",
         {PageReply::Kind::Json, "false"},
         {{"ok", true}, {"type", "boolean"}, {"value", false}}},
        {"raw_not_json",
         {PageReply::Kind::RawString, R"(not "json" {)"},
         {{"ok", true}, {"type", "string"}, {"value", R"(not "json" {)"}}},
        {"raw_empty",
         {PageReply::Kind::RawString, ""},
         {{"ok", true}, {"type", "string"}, {"value", ""}}},
        {"raw_big",
         {PageReply::Kind::RawString, big},
         {{"ok", true},
          {"type", "string"},
          {"value", {{"length", big.size()}, {"head", "QQQQQQQQ"}, {"tail", "QQQQQQQQ"}}}}},
        {"error_text",
         {PageReply::Kind::Error, "plain failure: \"quoted\" ü"},
         {{"ok", false}, {"type", "string"}, {"value", "plain failure: \"quoted\" ü"}}},
        {"error_empty",
         {PageReply::Kind::Error, ""},
         {{"ok", false}, {"type", "string"}, {"value", ""}}},
        {"json_broken",
         {PageReply::Kind::Json, "{oops"},
         {{"ok", false}, {"type", "string"}, {"value", "the reply is not JSON"}}},
        // Texts that look like the shapes replies travel in stay what their kind says.
        {"raw_like_an_error",
         {PageReply::Kind::RawString, R"(["text","error"])"},
         {{"ok", true}, {"type", "string"}, {"value", R"(["text","error"])"}}},
        {"json_like_an_error",
         {PageReply::Kind::Json, R"(["text","error"])"},
         {{"ok", true}, {"type", "object"}, {"value", {"text", "error"}}}},
        {"error_like_json",
         {PageReply::Kind::Error, "false"},
         {{"ok", false}, {"type", "string"}, {"value", "false"}}},
        {"raw_ending_in_a_mark",
         {PageReply::Kind::RawString, "text e"},
         {{"ok", true}, {"type", "string"}, {"value", "text e"}}},
    };
    json requests = json::array();
    for (const auto& c : cases) requests.push_back(json::array({c.command, json::object()}));
    m_calls.set_answer([&cases](const PageCall& call, std::function<void(PageReply)>& reply) {
        for (const auto& c : cases) {
            if (call.command == c.command) return reply(c.reply);
        }
        reply({PageReply::Kind::Json, "null"});
    });

    create_and_wait(runner(requests));

    const auto report = m_calls.wait_for("ready");
    ASSERT_TRUE(report);
    ASSERT_EQ((*report)["outcomes"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ((*report)["outcomes"][i], cases[i].outcome) << cases[i].command;
}

// Long raw texts (frames of the screen) cross to the relay by another way than short ones; the
// page gets the same string either way, and a function of the page's own world named like the
// relay's entry hears nothing.
TEST_F(WebKitInvokeTest, LongRawRepliesArriveWhole) {
    const auto repeated = [](std::string_view piece, std::size_t length) {
        std::string text;
        while (text.size() < length) text += piece;
        return text;
    };
    std::string frame(700'000, 'A');
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = alphabet[(i * 7 + i / 64) % 64];
    std::string with_nul = repeated("abc", 300'000);
    with_nul[150'000] = '\0';
    std::string invalid = repeated("xy", 250'000);
    invalid[1000] = static_cast<char>(0xff);
    std::string replaced = invalid;
    replaced.replace(1000, 1, "\xef\xbf\xbd");
    struct Case {
        const char* command;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"frame", frame, frame},
        {"below_the_line", std::string(192 * 1024 - 1, 'b'), std::string(192 * 1024 - 1, 'b')},
        {"at_the_line", std::string(192 * 1024, 'c'), std::string(192 * 1024, 'c')},
        {"non_ascii", repeated("grüße € 😀 ", 400'000), repeated("grüße € 😀 ", 400'000)},
        {"with_nul", with_nul, with_nul},
        {"invalid_utf8", invalid, replaced},
    };
    json commands = json::array();
    for (const auto& c : cases) commands.push_back(c.command);
    add_own_page("long.html", R"(<script>
const stolen = [];
window.__murmeloReply = (...args) => { stolen.push(args.length); };
(async () => {
  const values = [];
  for (const command of )" + commands.dump() +
                                  R"() {
    try { values.push(await window.__murmeloInvoke(command, {})); }
    catch (error) { values.push({ error: String(error) }); }
  }
  window.__murmeloInvoke("ready", { values, stolen: stolen.length });
})();
</script>)");
    m_calls.set_answer([&cases](const PageCall& call, std::function<void(PageReply)>& reply) {
        for (const auto& c : cases) {
            if (call.command == c.command) return reply({PageReply::Kind::RawString, c.text});
        }
        reply({PageReply::Kind::Json, "null"});
    });

    create_and_wait(own_window("long", "long.html"));

    const auto report = m_calls.wait_for("ready");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["stolen"], 0);
    ASSERT_EQ((*report)["values"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const json& value = (*report)["values"][i];
        ASSERT_TRUE(value.is_string()) << cases[i].command << ": " << value.dump().substr(0, 200);
        EXPECT_TRUE(value.get<std::string>() == cases[i].expected) << cases[i].command;
    }
}

// A call carries the address its document has when the call is made (history changes it
// without a new document), and a call made by a page's listener of the call event while another
// call is on its way arrives too, each with its own reply.
TEST_F(WebKitInvokeTest, CallsCarryTheAddressOfTheMomentAndNestedCallsArrive) {
    HttpServer server;
    server.add("/address.html", R"(<!doctype html><script>
(async () => {
  let armed = true;
  let nested = null;
  window.addEventListener("murmelo-invoke-call", () => {
    if (!armed) return;
    armed = false;
    nested = window.__murmeloInvoke("echo", { nested: true });
  }, true);
  const outer = await window.__murmeloInvoke("echo", { outer: true });
  const inner = await nested;
  history.pushState({}, "", "?moved=1#part");
  await window.__murmeloInvoke("where", {});
  history.replaceState({}, "", "/elsewhere.html");
  await window.__murmeloInvoke("where", {});
  window.__murmeloInvoke("ready", { outer, inner });
})();
</script>)");
    create_and_wait(remote_window("address", server.origin() + "/address.html"));

    const auto report = m_calls.wait_for("ready");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (json{{"outer", {{"outer", true}}}, {"inner", {{"nested", true}}}}));
    EXPECT_EQ(m_calls.count("echo"), 2U);
    const auto where = m_calls.calls_named("where");
    ASSERT_EQ(where.size(), 2U);
    EXPECT_EQ(where[0].page_url, server.origin() + "/address.html?moved=1#part");
    EXPECT_EQ(where[1].page_url, server.origin() + "/elsewhere.html");
}

TEST_F(WebKitInvokeTest, RepliesFromOtherThreadsArriveAndEachCallIsAnsweredOnce) {
    std::vector<std::function<void(PageReply)>> held;
    m_calls.set_answer([&held](const PageCall& call, std::function<void(PageReply)>& reply) {
        if (call.command == "later" || call.command == "dropped")
            held.push_back(reply);
        else
            reply({PageReply::Kind::Json, "null"});
    });
    auto attributes =
        runner(json::array({json::array({"later", nullptr}), json::array({"dropped", nullptr})}));
    ASSERT_TRUE(windows().create(attributes));

    ASSERT_TRUE(wait_until([&] { return held.size() == 1; }));
    std::thread([reply = held[0]] {
        reply({PageReply::Kind::Json, "\"from a worker\""});
        reply({PageReply::Kind::Json, "\"a second answer\""});
    }).join();
    held.clear();
    // The second call's responder is dropped on a worker thread without an answer.
    ASSERT_TRUE(wait_until([&] { return held.size() == 1; }));
    std::thread([reply = std::move(held[0])]() mutable { reply = nullptr; }).join();
    held.clear();

    const auto report = m_calls.wait_for("ready");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["outcomes"][0],
              (json{{"ok", true}, {"type", "string"}, {"value", "from a worker"}}));
    EXPECT_EQ((*report)["outcomes"][1],
              (json{{"ok", false}, {"type", "string"}, {"value", "the command gave no reply"}}));
}

TEST_F(WebKitInvokeTest, AReplyToAReplacedDocumentDoesNotReachItsSuccessor) {
    // Every document numbers its calls from the start, so both documents' first call has the
    // same number in its page.
    add_own_page("held.html", R"(<script>
window.__murmeloInvoke("held", {}).then((value) => window.__murmeloInvoke("ready", { value }),
                                        (error) => window.__murmeloInvoke("ready", { error }));
</script>)");
    std::vector<std::function<void(PageReply)>> held;
    m_calls.set_answer([&held](const PageCall& call, std::function<void(PageReply)>& reply) {
        if (call.command == "held")
            held.push_back(reply);
        else
            reply({PageReply::Kind::Json, "null"});
    });
    // Short replies and long raw ones (which cross by another way) alike.
    const std::string long_stale(400'000, 's');
    const std::string long_fresh(400'000, 'f');
    const struct {
        PageReply stale;
        PageReply fresh;
        json value;
    } cases[] = {
        {{PageReply::Kind::Json, "\"stale\""}, {PageReply::Kind::Json, "\"fresh\""}, "fresh"},
        {{PageReply::Kind::RawString, long_stale},
         {PageReply::Kind::RawString, long_fresh},
         long_fresh},
    };
    std::size_t reports = 0;
    for (const auto& c : cases) {
        held.clear();
        ASSERT_TRUE(windows().create(own_window("held", "held.html")));
        ASSERT_TRUE(wait_until([&] { return held.size() == 1; }));
        ASSERT_TRUE(windows().eval("held", "location.reload()"));
        ASSERT_TRUE(wait_until([&] { return held.size() == 2; }));

        held[0](c.stale);
        held[1](c.fresh);
        held.clear();
        const auto report = m_calls.wait_for("ready", ++reports);
        ASSERT_TRUE(report);
        EXPECT_TRUE(*report == (json{{"value", c.value}}));
        pump_for(200ms);
        EXPECT_EQ(m_calls.count("ready"), reports) << "the replaced document hears nothing";
        ASSERT_TRUE(windows().destroy("held"));
    }
}

// Every call holds WebKit's reply for its message until it is answered. Replies whose page
// navigated away or whose window went are still answered (or let go) exactly once: a reply given
// twice or freed early would crash here under the sanitizers, one never let go shows as a leak.
TEST_F(WebKitInvokeTest, HeldRepliesOfGonePagesAndWindowsAreAnsweredOnce) {
    add_own_page("held.html", R"(<script>
window.__murmeloInvoke("held", {}).then((value) => window.__murmeloInvoke("ready", { value }),
                                        (error) => window.__murmeloInvoke("ready", { error }));
</script>)");
    std::vector<std::pair<std::string, std::function<void(PageReply)>>> held;  // window, reply
    m_calls.set_answer([&held](const PageCall& call, std::function<void(PageReply)>& reply) {
        if (call.command == "held")
            held.emplace_back(call.window_label, reply);
        else
            reply({PageReply::Kind::Json, "null"});
    });
    ASSERT_TRUE(windows().create(own_window("navigated", "held.html")));
    ASSERT_TRUE(windows().create(own_window("closed", "held.html")));
    ASSERT_TRUE(wait_until([&] { return held.size() == 2; }));
    ASSERT_TRUE(windows().eval("navigated", "location.reload()"));
    ASSERT_TRUE(wait_until([&] { return held.size() == 3; }));
    ASSERT_TRUE(windows().destroy("closed"));

    std::function<void(PageReply)> replaced_document, closed_window, reloaded_document;
    for (auto& [window, reply] : held) {
        auto& slot = window == "closed"  ? closed_window
                     : replaced_document ? reloaded_document
                                         : replaced_document;
        slot = std::move(reply);
    }
    held.clear();
    ASSERT_TRUE(replaced_document && closed_window && reloaded_document);
    // The replaced document's call is never answered; the others are, from a worker.
    replaced_document = nullptr;
    std::thread([closed = std::move(closed_window), reloaded = std::move(reloaded_document)] {
        closed({PageReply::Kind::Json, "\"stale\""});
        reloaded({PageReply::Kind::Json, "\"fresh\""});
    }).join();

    const auto report = m_calls.wait_for("ready");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (json{{"value", "fresh"}}));
    pump_for(200ms);
    EXPECT_EQ(m_calls.count("ready"), 1U) << "only the reloaded page hears back";
}

TEST_F(WebKitInvokeTest, InvokeExistsBeforeTheInitializationScriptAndWorksFromIt) {
    const std::string early =
        "window.__INIT = typeof window.__murmeloInvoke;"
        "window.__murmeloInvoke('early', { at: document.readyState });";
    create_and_wait(runner(json::array(), early));

    const auto report = m_calls.wait_for("ready");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["init"], "function");
    const auto call = m_calls.wait_for("early");
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["at"], "loading");
}

TEST_F(WebKitInvokeTest, EvalRunsInThePageWorldAndTheBridgeSurvivesReloads) {
    add_own_page(
        "state.html",
        R"(<script>window.secret = 41 + 1; window.__murmeloInvoke("ready", {});</script>)");
    create_and_wait(own_window("state", "state.html"));

    ASSERT_TRUE(windows().eval("state",
                               "window.__murmeloInvoke('evaluated', { secret: window.secret, "
                               "webkit: typeof window.webkit })"));
    const auto evaluated = m_calls.wait_for("evaluated");
    ASSERT_TRUE(evaluated);
    EXPECT_EQ(*evaluated, (json{{"secret", 42}, {"webkit", "undefined"}}));

    ASSERT_TRUE(windows().eval("state", "location.reload()"));
    ASSERT_TRUE(m_calls.wait_for("ready", 2));
    ASSERT_TRUE(windows().eval("state",
                               "window.__murmeloInvoke('echo', { after: 'reload' })"
                               ".then((v) => window.__murmeloInvoke('evaluated', v))"));
    const auto again = m_calls.wait_for("evaluated", 2);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (json{{"after", "reload"}}));
}

TEST_F(WebKitInvokeTest, EvalOfAnUnknownWindowFails) {
    const auto result = windows().eval("nobody", "1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "window not found");
}

// Every trick a cross-origin frame could try; the handler must see none of its calls.
constexpr const char* attacker_page = R"HTML(<!doctype html><script>
const results = { webkit: typeof window.webkit, invoke: typeof window.__murmeloInvoke,
                  init: typeof window.__INIT_MARK };
const attempt = (name, fn) => {
  try { fn(); results[name] = "no error"; } catch (error) { results[name] = String(error && error.name); }
};
const call = JSON.stringify(["1", "attack", "{}"]);
const forged = () => new CustomEvent("murmelo-invoke-call", { detail: call, cancelable: true });
attempt("parent_invoke", () => parent.__murmeloInvoke("attack", {}));
attempt("top_invoke", () => top.__murmeloInvoke("attack", {}));
attempt("parent_document_event", () => parent.document.dispatchEvent(forged()));
attempt("parent_window_event", () => parent.dispatchEvent(forged()));
attempt("parent_webkit", () => parent.webkit.messageHandlers.murmeloRelay.postMessage(
  { command: "attack", args: "{}", url: "x" }));
attempt("own_webkit", () => window.webkit.messageHandlers.murmeloRelay.postMessage(
  { command: "attack", args: "{}", url: location.href }));
attempt("own_events", () => {
  document.dispatchEvent(forged());
  window.dispatchEvent(forged());
  document.dispatchEvent(new Event("murmelo-invoke-ready"));
});
attempt("post_message", () => {
  for (const shape of [call, JSON.parse(call), { command: "attack", args: "{}", url: location.href },
                       { type: "murmelo-invoke-call", detail: call }, { detail: call, cancelable: true }])
    parent.postMessage(shape, "*");
});
attempt("nested_frame", () => {
  const inner = document.createElement("iframe");
  document.body.appendChild(inner);
  inner.contentDocument.dispatchEvent(forged());
  inner.contentWindow.parent.parent.postMessage(call, "*");
});
// Sent after every forged message, so the parent's report comes after anything they caused.
parent.postMessage({ done: true, results }, "*");
</script><body></body>)HTML";

TEST_F(WebKitInvokeTest, CrossOriginFrameCannotReachTheHandler) {
    HttpServer server;
    server.add("/attacker.html", attacker_page);
    server.add("/host.html", R"(<!doctype html><body><script>
window.addEventListener("message", (event) => {
  if (event.data && event.data.done)
    window.__murmeloInvoke("frame_done", { origin: event.origin, results: event.data.results });
});
window.__murmeloInvoke("ready", {});
</script><iframe src=")" + server.origin("localhost") +
                                 R"(/attacker.html"></iframe></body>)");
    auto host = remote_window("host", server.origin() + "/host.html");
    host.initialization_script = "window.__INIT_MARK = 1;";
    create_and_wait(host);

    const auto done = m_calls.wait_for("frame_done");
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["origin"], server.origin("localhost"));
    const json& results = (*done)["results"];
    EXPECT_EQ(results["webkit"], "undefined");
    EXPECT_EQ(results["invoke"], "undefined")
        << "the invoke function belongs to the top frame only";
    EXPECT_EQ(results["init"], "undefined") << "so does the initialization script";
    EXPECT_EQ(results["parent_invoke"], "SecurityError");
    EXPECT_EQ(results["top_invoke"], "SecurityError");
    EXPECT_EQ(results["parent_document_event"], "SecurityError");

    EXPECT_EQ(m_calls.count("attack"), 0U);
    for (const auto& seen : m_calls.calls())
        EXPECT_EQ(seen.page_url, server.origin() + "/host.html") << seen.command;
    EXPECT_EQ(m_calls.calls().size(), 2U) << "only the host page's own calls";
}

// Round trips: our invoke (page world -> relay world -> native -> back) against a bare
// message handler with reply in the page's world. Measured, not asserted.
constexpr int round_trips = 1000;

constexpr const char* timing_script = R"JS(
async function measure(call) {
  for (let i = 0; i < 50; ++i) await call(i);
  const start = performance.now();
  for (let i = 0; i < %d; ++i) await call(i);
  return (performance.now() - start) / %d;
}
)JS";

std::string with_count(const char* format) {
    std::string text(format);
    for (auto at = text.find("%d"); at != std::string::npos; at = text.find("%d"))
        text.replace(at, 2, std::to_string(round_trips));
    return text;
}

gboolean answer_raw(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* reported = static_cast<std::optional<double>*>(data);
    if (jsc_value_is_number(value) && jsc_value_to_double(value) < 0) {
        // Negative numbers carry the result: -(ms per round trip).
        *reported = -jsc_value_to_double(value);
    }
    auto answer = platform::adopt_object(jsc_value_new_number(jsc_value_get_context(value), 1));
    webkit_script_message_reply_return_value(reply, answer.get());
    return TRUE;
}

TEST_F(WebKitInvokeTest, RoundTripMeasurement) {
    add_own_page("bench.html", std::string("<script>") + with_count(timing_script) + R"JS(
(async () => {
  const ms = await measure((i) => window.__murmeloInvoke("echo", { i }));
  window.__murmeloInvoke("ready", { ms });
})();
</script>)JS");
    create_and_wait(own_window("bench", "bench.html"));
    const double ours = (*m_calls.wait_for("ready"))["ms"].get<double>();
    EXPECT_EQ(m_calls.count("echo"), static_cast<std::size_t>(round_trips + 50));

    // The bare handler, on its own web view with the same kind of context.
    std::optional<double> raw;
    auto content = platform::adopt_object(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-with-reply-received::bare",
                     G_CALLBACK(answer_raw), &raw);
    ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), "bare", nullptr));
    auto view = platform::retain_object(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr)));
    // Shown like our windows, so neither page is throttled as hidden.
    std::unique_ptr<GtkWidget, decltype(&gtk_widget_destroy)> window(
        gtk_window_new(GTK_WINDOW_TOPLEVEL), gtk_widget_destroy);
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view.get()));
    gtk_widget_show_all(window.get());
    const std::string page = "<script>" + with_count(timing_script) + R"JS(
(async () => {
  const ms = await measure((i) => window.webkit.messageHandlers.bare.postMessage(i));
  window.webkit.messageHandlers.bare.postMessage(-ms);
})();
</script>)JS";
    webkit_web_view_load_html(view.get(), page.c_str(), "http://bench.invalid/");
    ASSERT_TRUE(wait_until([&] { return raw.has_value(); }, 60s));
    g_signal_handlers_disconnect_by_data(content.get(), &raw);
    // WebKit lets go of a closed view only from the loop.
    gpointer watched = view.get();
    g_object_add_weak_pointer(G_OBJECT(view.get()), &watched);
    window.reset();
    view.reset();
    EXPECT_TRUE(wait_until([&] { return watched == nullptr; }));

    std::cout << "[ measured ] invoke round trip: " << ours
              << " ms per call; bare message handler: " << *raw << " ms per call (" << round_trips
              << " sequential calls)\n";
    RecordProperty("invoke_ms_per_call", std::to_string(ours));
    RecordProperty("bare_handler_ms_per_call", std::to_string(*raw));
}

}  // namespace
}  // namespace murmelo::test
