// Navigation decisions, new-window requests, document ends and close requests of real web views.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

// clang-format off
// GoogleTest first: Xlib's macros (None, Bool, Status) break its headers.
#include "linux/webkit_test_support.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// clang-format on

namespace murmelo::test {
namespace {

using platform::NavigationDecision;
using json = nlohmann::json;

// Collects what the window asked the application, from the UI thread.
struct Asked {
    std::vector<std::string> navigations;
    std::vector<bool> navigation_gestures;
    std::vector<std::string> new_windows;
    std::vector<bool> new_window_gestures;
    std::vector<platform::DocumentEnd> document_ends;
    int close_requests = 0;

    bool navigated_to(const std::string& url) const {
        return std::find(navigations.begin(), navigations.end(), url) != navigations.end();
    }
};

class WebKitNavigationTest : public WebKitTest {
protected:
    platform::WindowAttributes policed_window(std::string label, std::string url) {
        auto attributes = remote_window(std::move(label), std::move(url));
        const std::string allowed = m_server.origin() + "/";
        attributes.navigation_policy = [this, allowed](const platform::NavigationRequest& request) {
            m_asked.navigations.push_back(request.url);
            m_asked.navigation_gestures.push_back(request.user_gesture);
            return request.url.starts_with(allowed) ? NavigationDecision::Allow
                                                    : NavigationDecision::Refuse;
        };
        attributes.new_window_handler = [this](const platform::NavigationRequest& request) {
            m_asked.new_windows.push_back(request.url);
            m_asked.new_window_gestures.push_back(request.user_gesture);
        };
        attributes.document_ended = [this](platform::DocumentEnd why) {
            m_asked.document_ends.push_back(why);
        };
        return attributes;
    }

    // The page's identity: a random marker chosen at load, read back through eval.
    std::optional<json> probe(const std::string& label, std::size_t n) {
        if (!windows().eval(
                label,
                "window.__murmeloInvoke('probe', { marker: window.marker, href: location.href })"))
            return std::nullopt;
        return m_calls.wait_for("probe", n);
    }

    HttpServer m_server;
    Asked m_asked;
};

constexpr const char* marker_script = "window.marker = Math.random();";

TEST_F(WebKitNavigationTest, FramesLoadWithoutAskingWhileTopLevelLeavesAreRefused) {
    m_server.add("/frame.html",
                 R"(<script>parent.postMessage({ frame: "cross-origin" }, "*");</script>)");
    m_server.add("/away.html", "<p>away</p>");
    m_server.add("/host.html", std::string("<!doctype html><body><script>") + marker_script + R"(
const loaded = new Set();
window.addEventListener("message", (event) => {
  if (!event.data || !event.data.frame) return;
  loaded.add(event.data.frame);
  if (loaded.size === 4) window.__murmeloInvoke("ready", { frames: [...loaded].sort() });
});
const blank = document.createElement("iframe");
blank.src = "about:blank";
blank.onload = () => { if (blank.contentDocument.URL === "about:blank") parent.postMessage({ frame: "about:blank" }, "*"); };
document.body.appendChild(blank);
const data = document.createElement("iframe");
data.src = "data:text/html,<script>parent.postMessage({ frame: 'data' }, '*')</scr" + "ipt>";
document.body.appendChild(data);
const blob = document.createElement("iframe");
blob.src = URL.createObjectURL(new Blob(["<script>parent.postMessage({ frame: 'blob' }, '*')</scr" + "ipt>"],
                                        { type: "text/html" }));
document.body.appendChild(blob);
const cross = document.createElement("iframe");
cross.src = ")" + m_server.origin("localhost") +
                                   R"(/frame.html";
document.body.appendChild(cross);
</script></body>)");
    const std::string host = m_server.origin() + "/host.html";
    create_and_wait(policed_window("main", host));

    const auto ready = m_calls.wait_for("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["frames"], (json{"about:blank", "blob", "cross-origin", "data"}));
    EXPECT_EQ(m_asked.navigations, std::vector<std::string>{host})
        << "only the top-level load is the policy's business";

    const auto before = probe("main", 1);
    ASSERT_TRUE(before);
    const std::string away = m_server.origin("localhost") + "/away.html";
    ASSERT_TRUE(windows().eval("main", "location.href = '" + away + "';"));
    ASSERT_TRUE(wait_until([&] { return m_asked.navigated_to(away); }));

    const auto after = probe("main", 2);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "the page stayed, not reloaded";
    EXPECT_EQ(*windows().current_url("main"), host);
    EXPECT_EQ(m_calls.count("ready"), 1U);
}

// A page without frames is the whole story: the refusal comes before the request leaves, so
// the other site sees nothing and the page's own requests in flight go on undisturbed.
TEST_F(WebKitNavigationTest, FramelessPagesRefuseLeavingBeforeAnyRequest) {
    m_server.add("/slow.json", R"({"slow":true})", "application/json");
    m_server.hold("/slow.json");
    m_server.add("/away.html", "<p>away</p>");
    m_server.add("/host.html", std::string("<!doctype html><script>") + marker_script + R"(
fetch("/slow.json").then((r) => r.json()).then(
  (value) => window.__murmeloInvoke("fetched", value),
  (error) => window.__murmeloInvoke("fetched", { error: String(error) }));
window.__murmeloInvoke("ready", {});
</script>)");
    const std::string host = m_server.origin() + "/host.html";
    create_and_wait(policed_window("main", host));
    const auto before = probe("main", 1);
    ASSERT_TRUE(before);
    ASSERT_TRUE(wait_until([&] {
        auto asked = m_server.requests();
        return std::find(asked.begin(), asked.end(), "/slow.json") != asked.end();
    }));

    const std::string away = m_server.origin("localhost") + "/away.html";
    ASSERT_TRUE(windows().eval("main", "location.href = '" + away + "';"));
    ASSERT_TRUE(wait_until([&] { return m_asked.navigated_to(away); }));
    m_server.release_held();

    const auto fetched = m_calls.wait_for("fetched");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(*fetched, (json{{"slow", true}}));
    const auto after = probe("main", 2);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "the page stayed, not reloaded";
    const auto asked = m_server.requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/away.html"), 0);
    EXPECT_EQ(m_asked.navigations, (std::vector<std::string>{host, away}));
}

TEST_F(WebKitNavigationTest, AllowedTopLevelNavigationLoads) {
    m_server.add("/one.html", R"(<script>window.__murmeloInvoke("ready", { page: 1 });</script>)");
    m_server.add("/two.html", R"(<script>window.__murmeloInvoke("ready", { page: 2 });</script>)");
    create_and_wait(policed_window("main", m_server.origin() + "/one.html"));

    ASSERT_TRUE(windows().eval("main", "location.href = '/two.html';"));
    const auto second = m_calls.wait_for("ready", 2);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["page"], 2);
    EXPECT_EQ(*windows().current_url("main"), m_server.origin() + "/two.html");
    EXPECT_EQ(m_asked.navigations, (std::vector<std::string>{m_server.origin() + "/one.html",
                                                             m_server.origin() + "/two.html"}));
    EXPECT_EQ(m_calls.calls_named("ready")[1].page_url, m_server.origin() + "/two.html");
}

TEST_F(WebKitNavigationTest, SchemesWithoutAResponseAreRefusedAndHandedToThePolicy) {
    m_server.add("/host.html", std::string("<script>") + marker_script +
                                   "window.__murmeloInvoke('ready', {});</script>");
    create_and_wait(policed_window("main", m_server.origin() + "/host.html"));
    const auto before = probe("main", 1);
    ASSERT_TRUE(before);

    const std::vector<std::string> targets = {"mailto:someone@example.com?subject=hi",
                                              "tel:+4930123456", "murmelo://auth?ticket=1",
                                              "ftp://example.com/file"};
    std::size_t probes = 1;
    for (const auto& target : targets) {
        ASSERT_TRUE(windows().eval("main", "location.href = " + json(target).dump() + ";"));
        ASSERT_TRUE(wait_until([&] { return m_asked.navigated_to(target); })) << target;
        const auto after = probe("main", ++probes);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, *before) << target;
    }
}

TEST_F(WebKitNavigationTest, NewWindowRequestsGoToTheHandlerAndOpenNoWindow) {
    const std::string popup = m_server.origin("localhost") + "/popup.html";
    const std::string linked = m_server.origin("localhost") + "/linked.html";
    m_server.add("/host.html",
                 "<a id=link target=_blank href='" + linked +
                     "'>link</a><script>window.__murmeloInvoke('ready', {});</script>");
    create_and_wait(policed_window("main", m_server.origin() + "/host.html"));
    GList* toplevels = gtk_window_list_toplevels();
    const guint windows_before = g_list_length(toplevels);
    g_list_free(toplevels);

    ASSERT_TRUE(windows().eval(
        "main", "window.__murmeloInvoke('opened', { result: window.open('" + popup + "') });"));
    ASSERT_TRUE(wait_until([&] { return m_asked.new_windows.size() == 1; }));
    EXPECT_EQ(m_asked.new_windows[0], popup);
    const auto opened = m_calls.wait_for("opened");
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["result"], nullptr) << "window.open hands the page no window";

    ASSERT_TRUE(windows().eval("main", "document.getElementById('link').click();"));
    ASSERT_TRUE(wait_until([&] { return m_asked.new_windows.size() >= 2; }));
    // A third request after both shows that each reached the handler exactly once.
    ASSERT_TRUE(windows().eval("main", "window.open('about:blank#third');"));
    ASSERT_TRUE(wait_until([&] { return m_asked.new_windows.size() >= 3; }));
    EXPECT_EQ(m_asked.new_windows, (std::vector<std::string>{popup, linked, "about:blank#third"}));

    toplevels = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(toplevels), windows_before);
    g_list_free(toplevels);
    EXPECT_TRUE(m_asked.navigations.size() == 1)
        << "new windows are not navigations of this window";
    const auto requests = m_server.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/popup.html"), 0);
}

// What a frame tries without the user: to move the top document to another site, five
// windows, then a mail address with an attachment and a telephone number as its own location.
// It reports to the page when it is through.
std::string unasked_launches_script(const std::string& popup, const std::string& name) {
    const json args{{"popup", popup}, {"name", name}};
    return "<script>const args = " + args.dump() + R"(;
try { top.location.href = args.popup + "?top"; } catch (e) {}
for (let i = 0; i < 5; i++) window.open(args.popup + "?" + i);
location.href = "mailto:someone@example.com?attach=/etc/passwd";
setTimeout(() => {
  location.href = "tel:+4930123456";
  setTimeout(() => parent.postMessage({ done: args.name }, "*"), 200);
}, 200);
</script>)";
}

TEST_F(WebKitNavigationTest, FramesOpenNoWindowsAndTheirOtherSchemesCarryNoGesture) {
    const std::string popup = m_server.origin("localhost") + "/popup.html";
    m_server.add("/frame.html", unasked_launches_script(popup, "cross-origin"));
    // Inside the host's script, where "</" would end it.
    std::string data_frame =
        json("data:text/html," + unasked_launches_script(popup, "data")).dump();
    for (auto at = data_frame.find("</"); at != std::string::npos; at = data_frame.find("</", at))
        data_frame.replace(at, 2, "<\\/");
    m_server.add("/host.html", std::string("<!doctype html><body><script>") + marker_script + R"(
const done = new Set();
window.addEventListener("message", (event) => {
  if (!event.data || !event.data.done) return;
  done.add(event.data.done);
  if (done.size === 2) window.__murmeloInvoke("frames-done", {});
});
for (const source of [")" + m_server.origin("localhost") +
                                   R"(/frame.html", )" + data_frame + R"(]) {
  const frame = document.createElement("iframe");
  frame.src = source;
  document.body.appendChild(frame);
}
// The page's own script, without a click, is no better placed.
window.__murmeloInvoke("own-open", { result: window.open(")" +
                                   popup + R"(?own") === null });
window.__murmeloInvoke("ready", {});
</script></body>)");
    create_and_wait(policed_window("main", m_server.origin() + "/host.html"));
    ASSERT_TRUE(m_calls.wait_for("frames-done"));
    const auto own = m_calls.wait_for("own-open");
    ASSERT_TRUE(own);
    EXPECT_EQ((*own)["result"], true) << "a blocked window.open gives null";

    const std::vector<std::string> others = {"mailto:someone@example.com?attach=/etc/passwd",
                                             "tel:+4930123456"};
    ASSERT_TRUE(wait_until([&] {
        return std::count_if(m_asked.navigations.begin(), m_asked.navigations.end(),
                             [&](const std::string& url) {
                                 return std::find(others.begin(), others.end(), url) !=
                                        others.end();
                             }) == 4;
    }));
    // Anything still on its way has had a round trip and a grace period to arrive.
    ASSERT_TRUE(probe("main", 1));
    pump_for(300ms);
    EXPECT_TRUE(m_asked.new_windows.empty()) << m_asked.new_windows.front();
    EXPECT_FALSE(m_asked.navigated_to(popup + "?top")) << "a frame moved the top document";
    for (std::size_t i = 0; i < m_asked.navigations.size(); ++i) {
        if (std::find(others.begin(), others.end(), m_asked.navigations[i]) != others.end()) {
            EXPECT_FALSE(m_asked.navigation_gestures[i]) << m_asked.navigations[i];
        }
    }
    const auto requests = m_server.requests();
    EXPECT_EQ(
        std::count_if(requests.begin(), requests.end(),
                      [](const std::string& path) { return path.starts_with("/popup.html"); }),
        0);
}

// Where a window's client area lies on the root window.
std::pair<int, int> root_position(XObserver& x, XWindowId window) {
    int left = 0;
    int top = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.display(), window, DefaultRootWindow(x.display()), 0, 0, &left, &top,
                          &child);
    return {left, top};
}

TEST_F(WebKitNavigationTest, AClickInAFrameGivesItsRequestsTheGesture) {
    const std::string popup = m_server.origin("localhost") + "/popup.html";
    // One link fills the frame; after the first click it becomes a mail link.
    m_server.add("/frame.html", "<body style='margin:0'><a id=link target=_blank href='" + popup +
                                    "' style='display:block;width:100vw;height:100vh'>link</a>"
                                    "<script>document.getElementById('link').addEventListener("
                                    "'click', (event) => setTimeout(() => {"
                                    " event.target.removeAttribute('target');"
                                    " event.target.href = 'mailto:someone@example.com';"
                                    " parent.postMessage('switched', '*'); }, 0));"
                                    "parent.postMessage('loaded', '*');</script></body>");
    m_server.add("/host.html", R"(<!doctype html><body style="margin:0"><script>
window.addEventListener("message", (event) => window.__murmeloInvoke(String(event.data), {}));
const frame = document.createElement("iframe");
frame.style.cssText = "position:fixed;left:0;top:0;width:100%;height:100%;border:0";
frame.src = ")" + m_server.origin("localhost") +
                                   R"(/frame.html";
document.body.appendChild(frame);
window.__murmeloInvoke("ready", {});
</script></body>)");
    auto attributes = policed_window("main", m_server.origin() + "/host.html");
    attributes.decorations = false;
    attributes.position = platform::LogicalPosition{100, 100};
    create_and_wait(attributes);
    ASSERT_TRUE(m_calls.wait_for("loaded"));
    XObserver x;
    const XWindowId id = *windows().native_handle("main");
    ASSERT_TRUE(wait_until([&] { return x.geometry(id).viewable; }));
    const auto [left, top] = root_position(x, id);

    x.move_pointer(left + 160, top + 120);
    x.press_button(1, true);
    x.press_button(1, false);
    ASSERT_TRUE(wait_until([&] { return m_asked.new_windows.size() == 1; }));
    EXPECT_EQ(m_asked.new_windows[0], popup);
    EXPECT_TRUE(m_asked.new_window_gestures[0]);

    ASSERT_TRUE(m_calls.wait_for("switched"));
    x.press_button(1, true);
    x.press_button(1, false);
    ASSERT_TRUE(wait_until([&] { return m_asked.navigated_to("mailto:someone@example.com"); }));
    EXPECT_TRUE(m_asked.navigation_gestures.back());
}

TEST_F(WebKitNavigationTest, ANewDocumentIsReportedButFragmentsAndHistoryAreNot) {
    m_server.add("/one.html", std::string("<script>") + marker_script +
                                  "window.__murmeloInvoke('ready', {});</script>");
    m_server.add("/two.html", "<script>window.__murmeloInvoke('ready', { two: true });</script>");
    create_and_wait(policed_window("main", m_server.origin() + "/one.html"));
    ASSERT_TRUE(wait_until([&] { return m_asked.document_ends.size() == 1; }))
        << "the first document is reported too";

    std::size_t probes = 0;
    for (const char* same_document :
         {"location.hash = 'part';", "history.pushState({}, '', '/one.html?state');",
          "history.back();"}) {
        ASSERT_TRUE(windows().eval("main", same_document));
        ASSERT_TRUE(probe("main", ++probes));
        pump_for(300ms);
        EXPECT_EQ(m_asked.document_ends.size(), 1U) << same_document;
    }
    // Refused: the document stays.
    ASSERT_TRUE(
        windows().eval("main", "location.href = '" + m_server.origin("localhost") + "/one.html';"));
    ASSERT_TRUE(wait_until([&] { return m_asked.navigations.size() == 2; }));
    ASSERT_TRUE(probe("main", ++probes));
    pump_for(300ms);
    EXPECT_EQ(m_asked.document_ends.size(), 1U) << "a refused navigation";

    ASSERT_TRUE(windows().eval("main", "location.reload();"));
    ASSERT_TRUE(m_calls.wait_for("ready", 2));
    ASSERT_TRUE(wait_until([&] { return m_asked.document_ends.size() == 2; })) << "a reload";
    ASSERT_TRUE(windows().eval("main", "location.href = '/two.html';"));
    ASSERT_TRUE(m_calls.wait_for("ready", 3));
    ASSERT_TRUE(wait_until([&] { return m_asked.document_ends.size() == 3; })) << "a navigation";
    EXPECT_TRUE(std::all_of(m_asked.document_ends.begin(), m_asked.document_ends.end(),
                            [](auto why) { return why == platform::DocumentEnd::Replaced; }));
}

// The web content processes this test process started (bubblewrap may stand in between).
std::vector<pid_t> web_processes() {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        parents[pid] = parent;
        names[pid] = line.substr(open + 1, close - open - 1);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, command] : names) {
        if (!command.starts_with("WebKitWebProces")) continue;
        for (pid_t up = parents[pid]; up > 1; up = parents[up]) {
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

TEST_F(WebKitNavigationTest, AnEndedWebProcessIsReported) {
    m_server.add("/one.html", "<script>window.__murmeloInvoke('ready', {});</script>");
    create_and_wait(policed_window("main", m_server.origin() + "/one.html"));
    ASSERT_TRUE(wait_until([&] { return m_asked.document_ends.size() == 1; }));
    const auto processes = web_processes();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) kill(pid, SIGKILL);
    ASSERT_TRUE(wait_until([&] {
        return std::count(m_asked.document_ends.begin(), m_asked.document_ends.end(),
                          platform::DocumentEnd::ContentProcessGone) == 1;
    }));
}

// The banner's Stop must not stay blank for the rest of a session after a crash; a page whose
// process keeps ending is not started again and again.
TEST_F(WebKitNavigationTest, OwnPagesComeBackAfterTheirWebProcessEndsAFewTimesAtMost) {
    add_own_page("own.html", "<script>window.__murmeloInvoke('ready', {});</script>");
    create_and_wait(own_window("banner", "own.html"), 1);
    create_and_wait(own_window("border-top", "own.html"), 2);
    auto kill_web_processes = [] {
        const auto processes = web_processes();
        ASSERT_FALSE(processes.empty());
        for (pid_t pid : processes) kill(pid, SIGKILL);
    };
    std::size_t ready = 2;
    for (int restart = 1; restart <= 3; ++restart) {
        kill_web_processes();
        ready += 2;
        ASSERT_TRUE(m_calls.wait_for("ready", ready)) << "restart " << restart;
    }
    std::vector<std::string> labels;
    for (const auto& call : m_calls.calls_named("ready")) labels.push_back(call.window_label);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "banner"), 4);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "border-top"), 4);

    kill_web_processes();
    pump_for(2s);  // nothing comes back: a grace period bounds the check
    EXPECT_EQ(m_calls.count("ready"), ready);
}

TEST_F(WebKitNavigationTest, OwnPageWindowsStayOnTheirPage) {
    m_server.add("/elsewhere.html", "<p>elsewhere</p>");
    add_own_page("stay.html", std::string("<script>") + marker_script +
                                  "window.__murmeloInvoke('ready', {});</script>"
                                  "<form id=form action='" +
                                  m_server.origin() + "/elsewhere.html'></form>");
    add_own_page("other.html",
                 "<script>window.__murmeloInvoke('ready', { other: true });</script>");
    create_and_wait(own_window("ask", "stay.html"));
    const auto before = probe("ask", 1);
    ASSERT_TRUE(before);

    const std::vector<std::string> attempts = {
        "location.href = '" + m_server.origin() + "/elsewhere.html';",
        "location.href = 'murmelo-ui://app/other.html';",
        "location.href = 'about:blank';",
        "document.getElementById('form').submit();",
        "location.hash = 'section';",
    };
    std::size_t probes = 1;
    for (const auto& attempt : attempts) {
        ASSERT_TRUE(windows().eval("ask", attempt));
        // Refusals leave no trace; a later round trip plus a grace period bounds the check.
        const auto after = probe("ask", ++probes);
        ASSERT_TRUE(after);
        pump_for(300ms);
        EXPECT_EQ((*after)["marker"], (*before)["marker"]) << attempt;
        EXPECT_TRUE(windows().current_url("ask")->starts_with("murmelo-ui://app/stay.html"))
            << attempt;
    }
    EXPECT_EQ(m_calls.count("ready"), 1U);
    const auto requests = m_server.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/elsewhere.html"), 0);

    // A reload is no navigation away.
    ASSERT_TRUE(windows().eval("ask", "location.reload();"));
    ASSERT_TRUE(m_calls.wait_for("ready", 2));
    const auto reloaded = probe("ask", ++probes);
    ASSERT_TRUE(reloaded);
    EXPECT_NE((*reloaded)["marker"], (*before)["marker"]);
}

TEST_F(WebKitNavigationTest, NavigateChecksWhatTheWindowMayShow) {
    m_server.add("/one.html", "<script>window.__murmeloInvoke('ready', {});</script>");
    add_own_page("stay.html", "<script>window.__murmeloInvoke('ready', {});</script>");
    add_own_page("next.html", "<script>window.__murmeloInvoke('ready', { next: true });</script>");
    create_and_wait(own_window("ask", "stay.html"));
    create_and_wait(remote_window("main", m_server.origin() + "/one.html"), 2);

    EXPECT_FALSE(windows().navigate("ask", m_server.origin() + "/one.html"));
    EXPECT_FALSE(windows().navigate("ask", "murmelo-ui://app/missing.html"));
    EXPECT_FALSE(windows().navigate("main", "not a url"));
    EXPECT_EQ(windows().navigate("nobody", "about:blank").error(), "window not found");

    ASSERT_TRUE(windows().navigate("ask", "murmelo-ui://app/next.html"));
    const auto next = m_calls.wait_for("ready", 3);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["next"], true);
    EXPECT_EQ(*windows().current_url("ask"), "murmelo-ui://app/next.html");
}

TEST_F(WebKitNavigationTest, OwnPagesAreSecureContexts) {
    add_own_page("page.html", R"(<script>
window.__murmeloInvoke("ready", { secure: window.isSecureContext, subtle: typeof crypto.subtle });
</script>)");
    create_and_wait(own_window("ask", "page.html"));
    const auto ready = m_calls.wait_for("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, (json{{"secure", true}, {"subtle", "object"}}));
}

TEST_F(WebKitNavigationTest, RemotePagesCannotFrameOwnPages) {
    const std::string frame_script = R"(<script>parent.postMessage(document.title, "*");</script>)";
    add_own_page("secret.html", "<title>own page</title>" + frame_script);
    m_server.add("/control.html", "<title>control</title>" + frame_script);
    m_server.add("/host.html", R"(<body><script>
window.addEventListener("message", (event) => window.__murmeloInvoke("framed", { title: String(event.data) }));
for (const source of ["murmelo-ui://app/secret.html", "/control.html"]) {
  const frame = document.createElement("iframe");
  frame.src = source;
  document.body.appendChild(frame);
}
window.__murmeloInvoke("ready", {});
</script></body>)");
    create_and_wait(policed_window("main", m_server.origin() + "/host.html"));

    // The control frame shows that a loaded frame would be heard from.
    const auto control = m_calls.wait_for("framed");
    ASSERT_TRUE(control);
    EXPECT_EQ((*control)["title"], "control");
    pump_for(300ms);
    EXPECT_EQ(m_calls.count("framed"), 1U);
    EXPECT_EQ(std::count(m_looked_up->begin(), m_looked_up->end(), "secret.html"), 0)
        << "the own page was never even read";
}

TEST_F(WebKitNavigationTest, UnknownOwnPagesAndBadAddressesAreRefusedAtCreation) {
    add_own_page("known.html", "<p>known</p>");
    EXPECT_EQ(windows().create(own_window("a", "unknown.html")).error(),
              "no own page named `unknown.html`");
    EXPECT_FALSE(windows().create(own_window("a", "../known.html")));
    EXPECT_FALSE(windows().create(remote_window("a", "relative/path")));
    EXPECT_FALSE(windows().exists("a"));

    ASSERT_TRUE(windows().create(own_window("a", "known.html")));
    EXPECT_EQ(windows().create(own_window("a", "known.html")).error(),
              "a window labelled `a` exists already");
    EXPECT_FALSE(windows().create(own_window("", "known.html")));
}

// What a window manager sends when the user clicks the close button.
void send_close_request(XWindowId window) {
    XObserver x;
    Display* display = x.display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

TEST_F(WebKitNavigationTest, CloseButtonAsksTheHandlerOrClosesTheWindow) {
    add_own_page("page.html", "<script>window.__murmeloInvoke('ready', {});</script>");
    auto asked = own_window("asked", "page.html");
    asked.close_requested = [this] { ++m_asked.close_requests; };
    create_and_wait(asked);
    auto plain = own_window("plain", "page.html");
    create_and_wait(plain, 2);
    auto fixed = own_window("fixed", "page.html");
    fixed.closable = false;
    create_and_wait(fixed, 3);

    send_close_request(*windows().native_handle("asked"));
    send_close_request(*windows().native_handle("plain"));
    send_close_request(*windows().native_handle("fixed"));
    ASSERT_TRUE(
        wait_until([&] { return m_asked.close_requests == 1 && !windows().exists("plain"); }));
    // The three requests arrive in order; the last one's outcome shows once a later one lands.
    send_close_request(*windows().native_handle("asked"));
    ASSERT_TRUE(wait_until([&] { return m_asked.close_requests == 2; }));
    EXPECT_TRUE(windows().exists("asked"));
    EXPECT_TRUE(windows().exists("fixed"));
}

// Counts a web view's "close" signals and notes when the window's queued answer to the last
// one has run: that answer is default-priority work queued before this idle-priority one.
struct CloseSignals {
    int emitted = 0;
    int answered = 0;
};

void watch_close_signals(platform::LinuxWindowManager& windows, const std::string& label,
                         const std::shared_ptr<CloseSignals>& signals) {
    const auto handle = windows.native_handle(label);
    ASSERT_TRUE(handle) << handle.error();
    GdkWindow* native =
        gdk_x11_window_lookup_for_display(gdk_display_get_default(), static_cast<Window>(*handle));
    ASSERT_NE(native, nullptr);
    gpointer toplevel = nullptr;
    gdk_window_get_user_data(native, &toplevel);
    ASSERT_TRUE(GTK_IS_WINDOW(toplevel));
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(toplevel));
    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
    using Held = std::shared_ptr<CloseSignals>;
    const auto release = [](gpointer data, GClosure*) { delete static_cast<Held*>(data); };
    const auto on_close = [](WebKitWebView*, gpointer data) {
        auto& held = *static_cast<Held*>(data);
        ++held->emitted;
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer idle) -> gboolean {
                ++(*static_cast<Held*>(idle))->answered;
                return G_SOURCE_REMOVE;
            },
            new Held(held), [](gpointer idle) { delete static_cast<Held*>(idle); });
    };
    g_signal_connect_data(view, "close", G_CALLBACK(+on_close), new Held(signals), +release,
                          G_CONNECT_AFTER);
}

TEST_F(WebKitNavigationTest, PageClosingItsWindowGoesTheCloseButtonsWay) {
    add_own_page("page.html", "<script>window.__murmeloInvoke('ready', {});</script>");
    struct Case {
        const char* label;
        bool handler;
        bool closable;
        bool closed;
    };
    const Case cases[] = {
        {"asked", true, true, false},
        {"asked_fixed", true, false, false},
        {"plain", false, true, true},
        {"fixed", false, false, false},
    };
    std::size_t created = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto asked = std::make_shared<int>(0);
        auto attributes = own_window(c.label, "page.html");
        attributes.closable = c.closable;
        if (c.handler) attributes.close_requested = [asked] { ++*asked; };
        create_and_wait(attributes, ++created);
        auto signals = std::make_shared<CloseSignals>();
        watch_close_signals(windows(), c.label, signals);

        ASSERT_TRUE(windows().eval(c.label, "window.close()"));
        ASSERT_TRUE(wait_until([&] { return signals->answered == 1; }));
        EXPECT_EQ(signals->emitted, 1);
        EXPECT_EQ(*asked, c.handler ? 1 : 0);
        EXPECT_EQ(windows().exists(c.label), !c.closed);
        if (windows().exists(c.label)) {
            ASSERT_TRUE(windows().destroy(c.label));
        }
    }
}

}  // namespace
}  // namespace murmelo::test
