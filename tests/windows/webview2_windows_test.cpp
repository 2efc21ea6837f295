#include "platform/windows/webview2_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_webview2_control.h"
#include "platform/page_bridge.h"
#include "platform/windows/ui_queue.h"
#include "platform/windows/webview2_com.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/win32_util.h"
#include "test_window.h"
#include "webview2_runtime_registration.h"
#include "win32_test_support.h"

namespace murmelo::platform {
namespace {

using webview2::ComPtr;
using webview2::CoTaskText;
using webview2::IFakeWebView;

const std::string own_base(webview2_own_page_base_url);

std::string utf8(const CoTaskText& text) { return win32::to_utf8(text.get()); }

class WebView2WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto runtime = WebView2Runtime::load();
        ASSERT_TRUE(runtime) << runtime.error();
        m_manager = std::make_unique<WebView2WindowManager>(
            std::move(*runtime), m_temp.path() / L"data",
            [this](std::string_view name) -> std::optional<std::string_view> {
                auto found = m_pages.find(std::string(name));
                if (found == m_pages.end()) return std::nullopt;
                return std::string_view(found->second);
            },
            m_queue.poster());
        m_manager->set_page_call_handler(
            [this](PageCall call, std::function<void(PageReply)> reply) {
                m_calls.push_back(call);
                reply(PageReply{PageReply::Kind::Json, "{\"ok\":true}"});
            });
    }
    void TearDown() override { m_manager.reset(); }

    // The fake web view of a window, once its document script is in place and its first
    // document shows.
    ComPtr<IFakeWebView> fake_of(const std::string& label) {
        auto handle = m_manager->native_handle(label);
        if (!handle) return {};
        auto lookup = reinterpret_cast<webview2::FakeWebViewFor>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"EmbeddedBrowserWebView.dll"),
                                                   webview2::fake_webview_for_export)));
        if (!lookup) return {};
        ComPtr<IFakeWebView> view;
        testing::pump_until([&] {
            view = ComPtr<IFakeWebView>::adopt(lookup(reinterpret_cast<HWND>(*handle)));
            UINT32 scripts = 0;
            if (view) view->document_script_count(&scripts);
            return view && scripts > 0 && current(label) != "about:blank";
        });
        return view;
    }
    // Runs everything posted to the UI thread so far (the queue keeps its order).
    void drain() {
        bool reached = false;
        m_queue.poster()([&reached] { reached = true; });
        ASSERT_TRUE(testing::pump_until([&] { return reached; }));
    }
    std::string current(const std::string& label) {
        auto url = m_manager->current_url(label);
        return url ? *url : std::string();
    }
    // One of the fake web view's lists, read through its count and item methods.
    static std::vector<std::string> list(IFakeWebView* view,
                                         HRESULT (STDMETHODCALLTYPE IFakeWebView::*count_of)(UINT32*),
                                         HRESULT (STDMETHODCALLTYPE IFakeWebView::*item_of)(UINT32, LPWSTR*)) {
        UINT32 count = 0;
        (view->*count_of)(&count);
        std::vector<std::string> items;
        for (UINT32 i = 0; i < count; ++i) {
            CoTaskText item;
            (view->*item_of)(i, item.put());
            items.push_back(utf8(item));
        }
        return items;
    }
    std::vector<std::string> executed(IFakeWebView* view) {
        return list(view, &IFakeWebView::executed_script_count, &IFakeWebView::executed_script);
    }
    std::vector<std::string> navigations(IFakeWebView* view) {
        return list(view, &IFakeWebView::navigate_count, &IFakeWebView::navigated);
    }

    testing::FakeRuntimeRegistration m_registration;
    testing::TempFolder m_temp;
    UiQueue m_queue;
    std::map<std::string, std::string> m_pages{{"ask.html", "<!doctype html><title>ask</title>"}};
    std::vector<PageCall> m_calls;
    std::unique_ptr<WebView2WindowManager> m_manager;
};

WindowAttributes own_page_window(const std::string& label, const std::string& page) {
    WindowAttributes attributes;
    attributes.label = label;
    attributes.page = PageSource::own_page(page);
    attributes.title = "Talvora";
    attributes.inner_size = LogicalSize{320, 200};
    attributes.visible = false;
    return attributes;
}

TEST_F(WebView2WindowsTest, OwnPagesComeFromTheExecutableAtTheFixedHostAndNeverLeave) {
    ASSERT_TRUE(m_manager->create(own_page_window("ask", "ask.html")));
    auto view = fake_of("ask");
    ASSERT_TRUE(view);
    EXPECT_EQ(current("ask"), own_base + "ask.html");

    struct Case {
        std::string url;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {own_base + "ask.html", 200, m_pages["ask.html"]},
        {own_base + "ask.html?x=1#y", 200, m_pages["ask.html"]},
        {own_base + "missing.html", 404, ""},
        {own_base + "sub/ask.html", 404, ""},
        {own_base + "%61sk.html", 404, ""},
        {"https://example.test/ask.html", 0, ""},  // not ours: the filter does not take it
    };
    for (const Case& c : cases) {
        int status = -1;
        char body[256] = {};
        UINT32 size = 0;
        ASSERT_EQ(view->request_resource(win32::to_wide(c.url).c_str(), &status, body, sizeof body,
                                         &size),
                  S_OK);
        EXPECT_EQ(status, c.status) << c.url;
        EXPECT_EQ(std::string(body, size), c.body) << c.url;
    }

    struct Move {
        std::string url;
        BOOL cancelled;
    };
    for (const Move& m :
         {Move{"https://example.test/", TRUE}, Move{own_base + "missing.html", TRUE},
          Move{own_base + "ask.html#again", FALSE}}) {
        BOOL cancelled = -1;
        view->begin_navigation(win32::to_wide(m.url).c_str(), TRUE, &cancelled);
        EXPECT_EQ(cancelled, m.cancelled) << m.url;
    }
}

TEST_F(WebView2WindowsTest, TopLevelNavigationsAreDecidedByThePolicyBeforeTheyStart) {
    std::vector<NavigationRequest> asked;
    WindowAttributes attributes;
    attributes.label = "main";
    attributes.page = PageSource::remote("https://chat.example.test/chat");
    attributes.visible = false;
    attributes.navigation_policy = [&](const NavigationRequest& request) {
        asked.push_back(request);
        return request.url.starts_with("https://chat.example.test/") ? NavigationDecision::Allow
                                                                     : NavigationDecision::Refuse;
    };
    ASSERT_TRUE(m_manager->create(attributes));
    auto view = fake_of("main");
    ASSERT_TRUE(view);
    EXPECT_EQ(current("main"), "https://chat.example.test/chat");

    struct Case {
        std::string url;
        BOOL user;
        BOOL cancelled;
    };
    const Case cases[] = {
        {"https://chat.example.test/settings", TRUE, FALSE},
        {"https://elsewhere.test/", TRUE, TRUE},
        {"mailto:someone@example.test", FALSE, TRUE},
    };
    for (const Case& c : cases) {
        asked.clear();
        BOOL cancelled = -1;
        view->begin_navigation(win32::to_wide(c.url).c_str(), c.user, &cancelled);
        EXPECT_EQ(cancelled, c.cancelled) << c.url;
        ASSERT_EQ(asked.size(), 1u) << c.url;
        EXPECT_EQ(asked[0].url, c.url);
        EXPECT_EQ(asked[0].user_gesture, c.user != FALSE);
    }
    EXPECT_EQ(current("main"), "https://chat.example.test/settings");

    // Frames navigate without asking: the rule is the top document's.
    asked.clear();
    BOOL cancelled = -1;
    view->begin_frame_navigation(L"https://elsewhere.test/frame", &cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(asked.empty());
}

TEST_F(WebView2WindowsTest, NewWindowsNeverOpenAndTheirAddressGoesToTheHandler) {
    std::vector<NavigationRequest> requests;
    WindowAttributes attributes;
    attributes.label = "main";
    attributes.page = PageSource::remote("https://chat.example.test/chat");
    attributes.visible = false;
    attributes.new_window_handler = [&](const NavigationRequest& r) { requests.push_back(r); };
    ASSERT_TRUE(m_manager->create(attributes));
    auto view = fake_of("main");
    ASSERT_TRUE(view);

    BOOL handled = FALSE;
    view->request_new_window(L"https://elsewhere.test/page", TRUE, &handled);
    EXPECT_TRUE(handled);
    drain();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://elsewhere.test/page");
    EXPECT_TRUE(requests[0].user_gesture);
}

TEST_F(WebView2WindowsTest, PageCallsCarryTheRuntimesSenderAndGetTheirReplyByScript) {
    WindowAttributes attributes;
    attributes.label = "main";
    attributes.page = PageSource::remote("https://chat.example.test/chat");
    attributes.visible = false;
    attributes.initialization_script = "window.bridgeInstalled = true;";
    ASSERT_TRUE(m_manager->create(attributes));
    auto view = fake_of("main");
    ASSERT_TRUE(view);

    // One document script: kept to the top document, relay and invoke before the window's own.
    CoTaskText script;
    ASSERT_EQ(view->document_script(0, script.put()), S_OK);
    const std::string text = utf8(script);
    EXPECT_TRUE(text.starts_with("if (window === window.top) {"));
    EXPECT_NE(text.find("chrome.webview"), std::string::npos);
    EXPECT_LT(text.find("__murmeloInvoke"), text.find("window.bridgeInstalled = true;"));

    // The message names another address; the runtime's source is what counts.
    view->post_message(L"https://chat.example.test/chat",
                       L"tok:1\nhttps://forged.test/\nget_trusted\n{\"a\":1}");
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].window_label, "main");
    EXPECT_EQ(m_calls[0].page_url, "https://chat.example.test/chat");
    EXPECT_EQ(m_calls[0].command, "get_trusted");
    EXPECT_EQ(m_calls[0].args_json, "{\"a\":1}");
    auto scripts = executed(view.get());
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0],
              page_bridge::reply_script("tok:1", {PageReply::Kind::Json, "{\"ok\":true}"}));

    // A malformed call reaches no command and is answered as such.
    view->post_message(L"https://chat.example.test/chat", L"tok:2\nno command");
    EXPECT_EQ(m_calls.size(), 1u);
    scripts = executed(view.get());
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[1].find("malformed call"), std::string::npos);
}

TEST_F(WebView2WindowsTest, ScriptsWaitForTheWebViewAndRunInOrder) {
    WindowAttributes attributes = own_page_window("ask", "ask.html");
    ASSERT_TRUE(m_manager->create(attributes));
    // Before the runtime has answered: queued, not lost.
    ASSERT_TRUE(m_manager->eval("ask", "first();"));
    ASSERT_TRUE(m_manager->eval("ask", "second();"));
    auto view = fake_of("ask");
    ASSERT_TRUE(view);
    ASSERT_TRUE(testing::pump_until([&] { return executed(view.get()).size() == 2; }));
    EXPECT_EQ(executed(view.get()), (std::vector<std::string>{"first();", "second();"}));
}

TEST_F(WebView2WindowsTest, OnlyTheContentProcessEndingEndsTheDocument) {
    std::vector<DocumentEnd> ends;
    WindowAttributes attributes;
    attributes.label = "main";
    attributes.page = PageSource::remote("https://chat.example.test/chat");
    attributes.visible = false;
    attributes.document_ended = [&](DocumentEnd why) { ends.push_back(why); };
    ASSERT_TRUE(m_manager->create(attributes));
    auto view = fake_of("main");
    ASSERT_TRUE(view);

    using webview2::ProcessFailedKind;
    view->fail_process(ProcessFailedKind::FrameRenderProcessExited);
    view->fail_process(ProcessFailedKind::GpuProcessExited);
    view->fail_process(ProcessFailedKind::RenderProcessExited);
    drain();
    EXPECT_EQ(ends, (std::vector<DocumentEnd>{DocumentEnd::ContentProcessGone}));
    EXPECT_EQ(navigations(view.get()).size(), 1u) << "a remote page is not loaded again";
}

TEST_F(WebView2WindowsTest, AnOwnPageComesBackAfterItsRendererEndsAFewTimesAtMost) {
    ASSERT_TRUE(m_manager->create(own_page_window("ask", "ask.html")));
    auto view = fake_of("ask");
    ASSERT_TRUE(view);
    ASSERT_TRUE(testing::pump_until([&] { return navigations(view.get()).size() == 1; }));
    const std::string page = navigations(view.get()).front();

    using webview2::ProcessFailedKind;
    view->fail_process(ProcessFailedKind::FrameRenderProcessExited);
    view->fail_process(ProcessFailedKind::GpuProcessExited);
    view->fail_process(ProcessFailedKind::BrowserProcessExited);
    drain();
    EXPECT_EQ(navigations(view.get()).size(), 1u) << "only the page's own renderer ending counts";

    for (int i = 0; i < 5; ++i) view->fail_process(ProcessFailedKind::RenderProcessExited);
    drain();
    EXPECT_EQ(navigations(view.get()), std::vector<std::string>(4, page));
}

TEST_F(WebView2WindowsTest, EscapeGoesToTheWindowFromTheStartAndNotToThePage) {
    int escapes = 0;
    WindowAttributes attributes = own_page_window("ask", "ask.html");
    attributes.escape_pressed = [&] { ++escapes; };
    ASSERT_TRUE(m_manager->create(attributes));
    HWND handle = reinterpret_cast<HWND>(*m_manager->native_handle("ask"));
    // While the page loads, the window itself has the key.
    SendMessageW(handle, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(escapes, 1);

    auto view = fake_of("ask");
    ASSERT_TRUE(view);
    struct Case {
        UINT key;
        BOOL handled;
        int escapes;
    };
    for (const Case& c : {Case{'A', FALSE, 1}, Case{VK_F5, FALSE, 1}, Case{VK_ESCAPE, TRUE, 2}}) {
        BOOL handled = -1;
        ASSERT_EQ(view->press_key(c.key, &handled), S_OK);
        EXPECT_EQ(handled, c.handled) << c.key;
        drain();
        EXPECT_EQ(escapes, c.escapes) << c.key;
    }
}

TEST_F(WebView2WindowsTest, WindowsTakeTheirAttributes) {
    WindowAttributes strip = own_page_window("border-top", "ask.html");
    strip.kind = WindowKind::Overlay;
    strip.position = LogicalPosition{10, 20};
    strip.inner_size = LogicalSize{300, 6};
    strip.focusable = false;
    strip.visible = true;
    WindowAttributes tool = own_page_window("minibar", "ask.html");
    tool.decorations = false;
    tool.always_on_top = true;
    tool.skip_taskbar = true;
    tool.focusable = false;
    tool.min_inner_size = LogicalSize{100, 50};
    ASSERT_TRUE(m_manager->create(strip));
    ASSERT_TRUE(m_manager->create(tool));
    EXPECT_FALSE(m_manager->create(tool)) << "a label is taken once";

    auto style_of = [&](const char* label) {
        return static_cast<DWORD>(GetWindowLongPtrW(
            reinterpret_cast<HWND>(*m_manager->native_handle(label)), GWL_EXSTYLE));
    };
    const DWORD strip_style = style_of("border-top");
    EXPECT_TRUE(strip_style & WS_EX_TRANSPARENT);
    EXPECT_TRUE(strip_style & WS_EX_LAYERED);
    EXPECT_TRUE(strip_style & WS_EX_TOPMOST);
    EXPECT_TRUE(strip_style & WS_EX_NOACTIVATE);
    EXPECT_EQ(*m_manager->is_click_through("border-top"), true);
    EXPECT_EQ(*m_manager->inner_size("border-top"), (PhysicalSize{300, 6}));
    EXPECT_EQ(*m_manager->outer_position("border-top"), (PhysicalPosition{10, 20}));

    const DWORD tool_style = style_of("minibar");
    EXPECT_TRUE(tool_style & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(tool_style & WS_EX_TOPMOST);
    EXPECT_TRUE(tool_style & WS_EX_NOACTIVATE);
    EXPECT_EQ(*m_manager->inner_size("minibar"), (PhysicalSize{320, 200}));
    EXPECT_EQ(*m_manager->scale_factor("minibar"), 1.0);
    ASSERT_TRUE(m_manager->set_inner_size("minibar", LogicalSize{10, 10}));
    EXPECT_EQ(*m_manager->inner_size("minibar"), (PhysicalSize{100, 50})) << "the minimum holds";

    ASSERT_TRUE(m_manager->set_click_through("minibar", true));
    EXPECT_EQ(*m_manager->is_click_through("minibar"), true);
    ASSERT_TRUE(m_manager->set_click_through("minibar", false));
    EXPECT_EQ(*m_manager->is_click_through("minibar"), false);

    ASSERT_TRUE(m_manager->destroy("minibar"));
    EXPECT_FALSE(m_manager->exists("minibar"));
    EXPECT_FALSE(m_manager->show("minibar"));
}

// The close button and a page's window.close() go the same way: to the window's handler when
// it has one, otherwise the window goes, unless the user could not close it either.
TEST_F(WebView2WindowsTest, ClosingAWindowAsksItsHandlerOrDestroysIt) {
    enum class Way { Button, Page };
    struct Case {
        Way way;
        bool handler;
        bool closable;
        int requests;
        bool stays;
    };
    const Case cases[] = {
        {Way::Button, true, true, 1, true}, {Way::Button, false, true, 0, false},
        {Way::Page, true, true, 1, true},   {Way::Page, true, false, 1, true},
        {Way::Page, false, true, 0, false}, {Way::Page, false, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.way == Way::Page ? "page" : "button") << " handler="
                                          << c.handler << " closable=" << c.closable);
        int requests = 0;
        WindowAttributes attributes = own_page_window("main", "ask.html");
        attributes.closable = c.closable;
        if (c.handler) attributes.close_requested = [&] { ++requests; };
        ASSERT_TRUE(m_manager->create(attributes)) << "the label is free again";
        HWND handle = reinterpret_cast<HWND>(*m_manager->native_handle("main"));

        if (c.way == Way::Button) {
            SendMessageW(handle, WM_CLOSE, 0, 0);
        } else {
            auto view = fake_of("main");
            ASSERT_TRUE(view);
            ASSERT_EQ(view->close_from_page(), S_OK);
            // Never inside the runtime's event: the answer may take the web view away.
            EXPECT_EQ(requests, 0);
            EXPECT_TRUE(IsWindow(handle));
            drain();
        }
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(IsWindow(handle) != FALSE, c.stays);
        EXPECT_EQ(m_manager->exists("main"), c.stays);
        if (c.stays) {
            ASSERT_TRUE(m_manager->destroy("main"));
        }
    }
}

TEST_F(WebView2WindowsTest, CallsFromAnotherThreadAreRefused) {
    ASSERT_TRUE(m_manager->create(own_page_window("ask", "ask.html")));
    std::optional<Result<void>> shown;
    std::thread([&] { shown.emplace(m_manager->show("ask")); }).join();
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(*shown);
    EXPECT_FALSE(*m_manager->is_visible("ask"));
}

}  // namespace
}  // namespace murmelo::platform
