#include "platform/windows/webview2_host.h"

#include <shlwapi.h>

#include <cstdio>
#include <utility>

#include "platform/windows/win32_util.h"

namespace murmelo::platform {

using namespace webview2;

namespace {

// chrome.webview.postMessage reaches the host only from the top-level document; frames get
// nothing from the document script either, which skips them.
constexpr std::string_view post_function =
    "(() => { const view = window.chrome && window.chrome.webview;"
    " return view ? view.postMessage.bind(view) : null; })()";

std::string text_of(const CoTaskText& text) { return win32::to_utf8(text.get()); }

}  // namespace

std::string WebViewHost::document_script(std::string_view initialization_script) {
    std::string script = "if (window === window.top) {\n";
    script += page_bridge::relay_script(post_function);
    script += "\n";
    script += page_bridge::invoke_script();
    script += "\n";
    script += initialization_script;
    script += "\n}\n";
    return script;
}

WebViewHost::WebViewHost(HWND parent, WebViewHostConfig config)
    : m_parent(parent), m_config(std::move(config)), m_address(m_config.address) {}

WebViewHost::~WebViewHost() { close(); }

void WebViewHost::attach(ICoreWebView2Environment* environment) {
    if (m_closed || m_environment) return;
    m_environment = ComPtr<ICoreWebView2Environment>::retain(environment);
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak = weak_from_this()](HRESULT result, ICoreWebView2Controller* controller) {
            if (auto host = weak.lock()) host->on_controller(result, controller);
            return S_OK;
        });
    const HRESULT result = environment->CreateCoreWebView2Controller(m_parent, handler.get());
    if (FAILED(result)) fail(win32::os_error(static_cast<DWORD>(result)).message);
}

void WebViewHost::fail(const std::string& reason) {
    std::fprintf(stderr, "murmelo: window %s has no web view: %s\n", m_config.window_label.c_str(),
                 reason.c_str());
    m_waiting.clear();
}

void WebViewHost::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (m_closed) {
        if (controller) controller->Close();
        return;
    }
    if (FAILED(result) || !controller) {
        fail(win32::os_error(static_cast<DWORD>(result)).message);
        return;
    }
    m_controller = ComPtr<ICoreWebView2Controller>::retain(controller);
    if (FAILED(m_controller->get_CoreWebView2(m_view.put())) || !m_view) {
        fail("the runtime gave no web view");
        return;
    }
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_view->get_Settings(settings.put())) && settings) {
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        // Our own pages are controls, not documents.
        if (!m_config.own_page_url.empty()) settings->put_AreDefaultContextMenusEnabled(FALSE);
    }
    if (m_config.background) {
        if (auto with_colour = m_controller.query<ICoreWebView2Controller2>()) {
            const Rgba& c = *m_config.background;
            with_colour->put_DefaultBackgroundColor(Color{c.a, c.r, c.g, c.b});
        }
    }
    m_calls = std::make_shared<page_bridge::CallChannel>(
        m_config.window_label,
        [weak = weak_from_this()](const std::string& script) {
            auto host = weak.lock();
            // Nobody waits for the outcome: the reply script reports nothing back.
            if (host && host->m_view && !host->m_closed)
                host->m_view->ExecuteScript(win32::to_wide(script).c_str(), nullptr);
        },
        m_config.ui);
    register_events();
    resize();

    // The first document loads only once the document script is in place.
    const std::wstring script = win32::to_wide(document_script(m_config.initialization_script));
    auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [weak = weak_from_this()](HRESULT, LPCWSTR) {
            auto host = weak.lock();
            if (!host || host->m_closed || !host->m_view) return S_OK;
            host->m_view->Navigate(win32::to_wide(host->m_address).c_str());
            host->m_ready = true;
            auto waiting = std::move(host->m_waiting);
            host->m_waiting.clear();
            for (auto& step : waiting) step();
            return S_OK;
        });
    if (FAILED(m_view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get())))
        fail("the page bridge cannot be set up");
}

void WebViewHost::register_events() {
    auto weak = weak_from_this();
    EventToken token;
    m_view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                if (auto host = weak.lock()) host->on_navigation_starting(args);
                return S_OK;
            })
            .get(),
        &token);
    m_view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                if (auto host = weak.lock()) host->on_new_window(args);
                return S_OK;
            })
            .get(),
        &token);
    m_view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (auto host = weak.lock()) host->on_web_message(args);
                return S_OK;
            })
            .get(),
        &token);
    m_view->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                if (auto host = weak.lock()) host->on_process_failed(args);
                return S_OK;
            })
            .get(),
        &token);
    if (m_config.close_requested)
        m_view->add_WindowCloseRequested(
            make_handler<ICoreWebView2WindowCloseRequestedEventHandler>([weak](ICoreWebView2*,
                                                                               IUnknown*) {
                if (auto host = weak.lock()) host->on_close_requested();
                return S_OK;
            }).get(),
            &token);
    // The key goes to the window, not the page, whatever the page does with it.
    if (m_config.escape_pressed)
        m_controller->add_AcceleratorKeyPressed(
            make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                [weak](ICoreWebView2Controller*,
                       ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                    if (auto host = weak.lock()) host->on_accelerator_key(args);
                    return S_OK;
                })
                .get(),
            &token);
    if (!m_config.own_page_base.empty()) {
        m_view->AddWebResourceRequestedFilter(win32::to_wide(m_config.own_page_base + "*").c_str(),
                                              WebResourceContext::All);
        m_view->add_WebResourceRequested(
            make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    if (auto host = weak.lock()) host->on_resource(args);
                    return S_OK;
                })
                .get(),
            &token);
    }
}

// Decided here, before the request leaves: the event has no deferral, and the page must not
// reach an address it may not have even for a moment.
void WebViewHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    CoTaskText uri;
    args->get_Uri(uri.put());
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    const std::string url = text_of(uri);
    bool allow = true;
    if (!m_config.own_page_url.empty())
        allow = page_bridge::same_document(url, m_config.own_page_url);
    else if (m_config.navigation_policy)
        allow = m_config.navigation_policy({url, user != FALSE}) == NavigationDecision::Allow;
    if (!allow) {
        args->put_Cancel(TRUE);
        return;
    }
    const bool replaces = !page_bridge::same_document(url, m_address);
    m_address = url;
    if (replaces && m_config.document_ended) {
        auto ended = m_config.document_ended;
        m_config.ui.post([ended] { ended(DocumentEnd::Replaced); });
    }
}

// No second web window, ever: the request is handled here and its address goes to the window's
// handler, after the event.
void WebViewHost::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    CoTaskText uri;
    args->get_Uri(uri.put());
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (!m_config.new_window_handler) return;
    NavigationRequest request{text_of(uri), user != FALSE};
    m_config.ui.post([weak = weak_from_this(), request = std::move(request)] {
        auto host = weak.lock();
        if (!host || host->m_closed || !host->m_config.new_window_handler) return;
        auto handler = host->m_config.new_window_handler;
        handler(request);
    });
}

void WebViewHost::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoTaskText text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) {
        std::fprintf(stderr, "murmelo: a page call that is not text was dropped\n");
        return;
    }
    // The runtime's word for the sending document, not the address the message claims: the
    // relay shares its world with the page.
    CoTaskText source;
    args->get_Source(source.put());
    auto handler = m_config.page_call_handler ? m_config.page_call_handler() : nullptr;
    // The handler may close this window: the channel and this host stay until the call returns.
    auto calls = m_calls;
    auto self = shared_from_this();
    calls->receive(text_of(text), handler ? *handler : PageCallHandler(), text_of(source));
}

void WebViewHost::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request || !m_environment) return;
    CoTaskText uri;
    request->get_Uri(uri.put());
    std::optional<std::string_view> bytes;
    if (auto file = page_bridge::own_page_file(m_config.own_page_base, text_of(uri)))
        if (m_config.pages) bytes = m_config.pages(*file);
    ComPtr<IStream> content;
    if (bytes)
        content = ComPtr<IStream>::adopt(SHCreateMemStream(
            reinterpret_cast<const BYTE*>(bytes->data()), static_cast<UINT>(bytes->size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (content)
        m_environment->CreateWebResourceResponse(
            content.get(), 200, L"OK",
            L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store", response.put());
    else
        m_environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    if (response) args->put_Response(response.get());
}

void WebViewHost::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    ProcessFailedKind kind = ProcessFailedKind::UnknownProcessExited;
    args->get_ProcessFailedKind(&kind);
    // A frame's process or a helper going away leaves the document in place.
    if (kind != ProcessFailedKind::BrowserProcessExited &&
        kind != ProcessFailedKind::RenderProcessExited)
        return;
    // An own page (the banner's Stop among them) comes back in a new renderer; with the browser
    // process gone the web view itself is dead.
    if (kind == ProcessFailedKind::RenderProcessExited && !m_config.own_page_url.empty() &&
        m_own_page_restarts < page_bridge::own_page_restarts) {
        ++m_own_page_restarts;
        m_view->Navigate(win32::to_wide(m_config.own_page_url).c_str());
    }
    if (m_config.document_ended) {
        auto ended = m_config.document_ended;
        m_config.ui.post([ended] { ended(DocumentEnd::ContentProcessGone); });
    }
}

// Escape counts as an accelerator key in every web view, whether or not it makes a character.
void WebViewHost::on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    KeyEventKind kind = KeyEventKind::KeyUp;
    UINT key = 0;
    args->get_KeyEventKind(&kind);
    args->get_VirtualKey(&key);
    if (key != VK_ESCAPE) return;
    args->put_Handled(TRUE);
    if (kind != KeyEventKind::KeyDown && kind != KeyEventKind::SystemKeyDown) return;
    auto pressed = m_config.escape_pressed;
    m_config.ui.post([weak = weak_from_this(), pressed] {
        auto host = weak.lock();
        if (host && !host->m_closed) pressed();
    });
}

// Posted: the window's answer may close this web view, which the runtime's event must outlive.
void WebViewHost::on_close_requested() {
    m_config.ui.post([weak = weak_from_this()] {
        auto host = weak.lock();
        if (!host || host->m_closed || !host->m_config.close_requested) return;
        auto requested = host->m_config.close_requested;
        requested();
    });
}

void WebViewHost::run_when_ready(std::function<void()> step) {
    if (m_ready)
        step();
    else
        m_waiting.push_back(std::move(step));
}

void WebViewHost::resize() {
    if (!m_controller) return;
    RECT client{};
    GetClientRect(m_parent, &client);
    m_controller->put_Bounds(client);
}

void WebViewHost::set_visible(bool visible) {
    if (m_controller) m_controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebViewHost::focus() {
    // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
    if (m_controller) m_controller->MoveFocus(0);
}

void WebViewHost::notify_moved() {
    if (m_controller) m_controller->NotifyParentWindowPositionChanged();
}

void WebViewHost::close() {
    if (m_closed) return;
    m_closed = true;
    m_waiting.clear();
    if (m_controller) m_controller->Close();
    m_view.reset();
    m_controller.reset();
    m_calls.reset();
}

Result<void> WebViewHost::eval(std::string_view script) {
    if (m_closed) return Error{"the window is gone"};
    run_when_ready([weak = weak_from_this(), text = win32::to_wide(script)] {
        auto host = weak.lock();
        if (host && host->m_view && !host->m_closed)
            host->m_view->ExecuteScript(text.c_str(), nullptr);
    });
    return {};
}

Result<void> WebViewHost::navigate(std::string_view url) {
    if (m_closed) return Error{"the window is gone"};
    if (!m_ready) {
        m_address = std::string(url);
        return {};
    }
    const HRESULT result = m_view->Navigate(win32::to_wide(url).c_str());
    if (FAILED(result)) return win32::os_error(static_cast<DWORD>(result));
    return {};
}

std::string WebViewHost::current_url() const {
    if (!m_view) return m_address;
    CoTaskText source;
    if (FAILED(m_view->get_Source(source.put()))) return m_address;
    return text_of(source);
}

}  // namespace murmelo::platform
