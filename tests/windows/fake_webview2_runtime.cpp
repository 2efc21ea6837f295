// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll: environments, controllers
// and web views that run no web content but fire the runtime's events when a test asks
// (fake_webview2_control.h). Completions arrive later on the calling thread's message loop,
// as the runtime's do.

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fake_webview2_control.h"
#include "platform/windows/webview2_com.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace murmelo::webview2 {
namespace {

// Work queued for this thread's message loop, run by a thread timer.
thread_local std::deque<std::function<void()>> later_queue;

void CALLBACK run_later(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto work = std::move(later_queue);
    later_queue.clear();
    for (auto& step : work) step();
}

void later(std::function<void()> work) {
    later_queue.push_back(std::move(work));
    SetTimer(nullptr, 0, 0, run_later);
}

LPWSTR copy_text(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

template <typename... Interfaces>
class Object : public Interfaces... {
public:
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) *out = static_cast<IUnknown*>(static_cast<First*>(this));
        ((IsEqualIID(iid, iid_of<Interfaces>) ? (void)(*out = static_cast<Interfaces*>(this))
                                              : (void)0),
         ...);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> m_references{1};
};

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// Handlers registered for one event, by token.
template <typename Handler>
class HandlerList {
public:
    HRESULT add(Handler* handler, EventToken* token) {
        if (!handler || !token) return E_POINTER;
        token->value = ++m_next;
        m_handlers.emplace(token->value, ComPtr<Handler>::retain(handler));
        return S_OK;
    }
    HRESULT remove(EventToken token) {
        m_handlers.erase(token.value);
        return S_OK;
    }
    template <typename Sender, typename Args>
    void fire(Sender* sender, Args* args) {
        auto handlers = m_handlers;  // a handler may remove itself
        for (auto& [token, handler] : handlers) handler->Invoke(sender, args);
    }

private:
    std::int64_t m_next = 0;
    std::map<std::int64_t, ComPtr<Handler>> m_handlers;
};

#define NOT_USED(...) \
    HRESULT STDMETHODCALLTYPE __VA_ARGS__ override { return E_NOTIMPL; }

class Settings final : public Object<ICoreWebView2Settings> {
public:
    BOOL web_messages = TRUE, dev_tools = TRUE, host_objects = TRUE, script = TRUE;

    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* on) override { return *on = script, S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) override { return script = on, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* on) override {
        return *on = web_messages, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override {
        return web_messages = on, S_OK;
    }
    NOT_USED(get_AreDefaultScriptDialogsEnabled(BOOL*))
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return S_OK; }
    NOT_USED(get_IsStatusBarEnabled(BOOL*))
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* on) override {
        return *on = dev_tools, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
        return dev_tools = on, S_OK;
    }
    NOT_USED(get_AreDefaultContextMenusEnabled(BOOL*))
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* on) override {
        return *on = host_objects, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) override {
        return host_objects = on, S_OK;
    }
    NOT_USED(get_IsZoomControlEnabled(BOOL*))
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return S_OK; }
    NOT_USED(get_IsBuiltInErrorPageEnabled(BOOL*))
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override { return S_OK; }
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationArgs(std::wstring uri, BOOL user) : m_uri(std::move(uri)), m_user(user) {}
    BOOL cancelled = FALSE;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return *uri = copy_text(m_uri), S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        return *user = m_user, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
        return *redirected = FALSE, S_OK;
    }
    NOT_USED(get_RequestHeaders(IUnknown**))
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        return *cancel = cancelled, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return cancelled = cancel, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return *id = 1, S_OK; }

private:
    std::wstring m_uri;
    BOOL m_user;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::wstring uri, BOOL user) : m_uri(std::move(uri)), m_user(user) {}
    BOOL handled = FALSE;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return *uri = copy_text(m_uri), S_OK;
    }
    NOT_USED(put_NewWindow(ICoreWebView2*))
    NOT_USED(get_NewWindow(ICoreWebView2**))
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled = value, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
        return *user = m_user, S_OK;
    }
    NOT_USED(GetDeferral(IUnknown**))
    NOT_USED(get_WindowFeatures(IUnknown**))

private:
    std::wstring m_uri;
    BOOL m_user;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring text)
        : m_source(std::move(source)), m_text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        return *uri = copy_text(m_source), S_OK;
    }
    NOT_USED(get_WebMessageAsJson(LPWSTR*))
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        return *text = copy_text(m_text), S_OK;
    }

private:
    std::wstring m_source, m_text;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(ProcessFailedKind kind) : m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) override {
        return *kind = m_kind, S_OK;
    }

private:
    ProcessFailedKind m_kind;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return *uri = copy_text(m_uri), S_OK;
    }
    NOT_USED(put_Uri(LPCWSTR))
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        return *method = copy_text(L"GET"), S_OK;
    }
    NOT_USED(put_Method(LPCWSTR))
    NOT_USED(get_Content(IStream**))
    NOT_USED(put_Content(IStream*))
    NOT_USED(get_Headers(IUnknown**))

private:
    std::wstring m_uri;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status)
        : m_content(ComPtr<IStream>::retain(content)), m_status(status) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        *content = m_content.get();
        if (*content) (*content)->AddRef();
        return S_OK;
    }
    NOT_USED(put_Content(IStream*))
    NOT_USED(get_Headers(IUnknown**))
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        return *status = m_status, S_OK;
    }
    NOT_USED(put_StatusCode(int))
    NOT_USED(get_ReasonPhrase(LPWSTR*))
    NOT_USED(put_ReasonPhrase(LPCWSTR))

private:
    ComPtr<IStream> m_content;
    int m_status;
};

class KeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    KeyArgs(KeyEventKind kind, UINT key) : m_kind(kind), m_key(key) {}
    BOOL handled = FALSE;

    HRESULT STDMETHODCALLTYPE get_KeyEventKind(KeyEventKind* kind) override {
        return *kind = m_kind, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override { return *key = m_key, S_OK; }
    NOT_USED(get_KeyEventLParam(INT*))
    NOT_USED(get_PhysicalKeyStatus(PhysicalKeyStatus*))
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return *value = handled, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled = value, S_OK; }

private:
    KeyEventKind m_kind;
    UINT m_key;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri) : m_request(make<Request>(std::move(uri))) {}
    ComPtr<ICoreWebView2WebResourceResponse> response;

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        *request = m_request.get();
        m_request->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override {
        *value = response.get();
        if (*value) (*value)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        response = ComPtr<ICoreWebView2WebResourceResponse>::retain(value);
        return S_OK;
    }
    NOT_USED(GetDeferral(IUnknown**))
    HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) override {
        return *context = WebResourceContext::Document, S_OK;
    }

private:
    ComPtr<Request> m_request;
};

// Whether `uri` matches a filter with `*` wildcards, as the runtime's filters do.
bool matches(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*')
        return matches(pattern + 1, text) || (*text && matches(pattern, text + 1));
    return *text == *pattern && matches(pattern + 1, text + 1);
}

class WebView final : public Object<ICoreWebView2, IFakeWebView> {
public:
    WebView() : m_settings(make<Settings>()) {}
    BOOL closed = FALSE;

    // ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = m_settings.get();
        m_settings->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        return *uri = copy_text(m_source), S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (closed) return E_UNEXPECTED;
        m_navigated.emplace_back(uri ? uri : L"");
        BOOL cancelled = FALSE;
        return begin_navigation(uri, FALSE, &cancelled);
    }
    NOT_USED(NavigateToString(LPCWSTR))
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) override {
        return m_navigation.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken token) override {
        return m_navigation.remove(token);
    }
    NOT_USED(add_ContentLoading(AnyHandler*, EventToken*))
    NOT_USED(remove_ContentLoading(EventToken))
    NOT_USED(add_SourceChanged(AnyHandler*, EventToken*))
    NOT_USED(remove_SourceChanged(EventToken))
    NOT_USED(add_HistoryChanged(AnyHandler*, EventToken*))
    NOT_USED(remove_HistoryChanged(EventToken))
    NOT_USED(add_NavigationCompleted(AnyHandler*, EventToken*))
    NOT_USED(remove_NavigationCompleted(EventToken))
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) override {
        return m_frame_navigation.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken token) override {
        return m_frame_navigation.remove(token);
    }
    NOT_USED(add_FrameNavigationCompleted(AnyHandler*, EventToken*))
    NOT_USED(remove_FrameNavigationCompleted(EventToken))
    NOT_USED(add_ScriptDialogOpening(AnyHandler*, EventToken*))
    NOT_USED(remove_ScriptDialogOpening(EventToken))
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventToken* token) override {
        return m_permission.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken token) override {
        return m_permission.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventToken* token) override {
        return m_process_failed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken token) override {
        return m_process_failed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        m_document_scripts.emplace_back(script ? script : L"");
        const std::wstring id = std::to_wstring(m_document_scripts.size());
        if (handler) {
            auto held =
                ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(
                    handler);
            later([held, id] { held->Invoke(S_OK, id.c_str()); });
        }
        return S_OK;
    }
    NOT_USED(RemoveScriptToExecuteOnDocumentCreated(LPCWSTR))
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (closed) return E_UNEXPECTED;
        m_executed.emplace_back(script ? script : L"");
        if (handler) {
            auto held = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::retain(handler);
            later([held] { held->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }
    NOT_USED(CapturePreview(int, IStream*, AnyHandler*))
    NOT_USED(Reload())
    NOT_USED(PostWebMessageAsJson(LPCWSTR))
    NOT_USED(PostWebMessageAsString(LPCWSTR))
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) override {
        return m_messages.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken token) override {
        return m_messages.remove(token);
    }
    NOT_USED(CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, AnyHandler*))
    NOT_USED(get_BrowserProcessId(UINT32*))
    NOT_USED(get_CanGoBack(BOOL*))
    NOT_USED(get_CanGoForward(BOOL*))
    NOT_USED(GoBack())
    NOT_USED(GoForward())
    NOT_USED(GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**))
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token) override {
        return m_new_window.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken token) override {
        return m_new_window.remove(token);
    }
    NOT_USED(add_DocumentTitleChanged(AnyHandler*, EventToken*))
    NOT_USED(remove_DocumentTitleChanged(EventToken))
    NOT_USED(get_DocumentTitle(LPWSTR*))
    NOT_USED(AddHostObjectToScript(LPCWSTR, VARIANT*))
    NOT_USED(RemoveHostObjectFromScript(LPCWSTR))
    NOT_USED(OpenDevToolsWindow())
    NOT_USED(add_ContainsFullScreenElementChanged(AnyHandler*, EventToken*))
    NOT_USED(remove_ContainsFullScreenElementChanged(EventToken))
    NOT_USED(get_ContainsFullScreenElement(BOOL*))
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventToken* token) override {
        return m_resources.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken token) override {
        return m_resources.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            WebResourceContext) override {
        m_filters.emplace_back(uri ? uri : L"");
        return S_OK;
    }
    NOT_USED(RemoveWebResourceRequestedFilter(LPCWSTR, WebResourceContext))
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
        ICoreWebView2WindowCloseRequestedEventHandler* handler, EventToken* token) override {
        return m_close_requested.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventToken token) override {
        return m_close_requested.remove(token);
    }

    // IFakeWebView
    HRESULT STDMETHODCALLTYPE begin_navigation(LPCWSTR uri, BOOL user, BOOL* cancelled) override {
        auto args = make<NavigationArgs>(uri, user);
        m_navigation.fire(static_cast<ICoreWebView2*>(this), args.get());
        *cancelled = args->cancelled;
        if (!args->cancelled) m_source = uri;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE begin_frame_navigation(LPCWSTR uri, BOOL* cancelled) override {
        auto args = make<NavigationArgs>(uri, FALSE);
        m_frame_navigation.fire(static_cast<ICoreWebView2*>(this), args.get());
        *cancelled = args->cancelled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE request_new_window(LPCWSTR uri, BOOL user, BOOL* handled) override {
        auto args = make<NewWindowArgs>(uri, user);
        m_new_window.fire(static_cast<ICoreWebView2*>(this), args.get());
        *handled = args->handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE post_message(LPCWSTR source, LPCWSTR text) override {
        if (!m_settings->web_messages) return S_OK;
        auto args = make<MessageArgs>(source, text);
        m_messages.fire(static_cast<ICoreWebView2*>(this), args.get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE request_resource(LPCWSTR uri, int* status, char* body,
                                               UINT32 capacity, UINT32* size) override {
        *status = 0;
        *size = 0;
        bool filtered = false;
        for (const auto& filter : m_filters) filtered = filtered || matches(filter.c_str(), uri);
        if (!filtered) return S_OK;
        auto args = make<ResourceArgs>(uri);
        m_resources.fire(static_cast<ICoreWebView2*>(this), args.get());
        if (!args->response) return S_OK;
        args->response->get_StatusCode(status);
        ComPtr<IStream> content;
        args->response->get_Content(content.put());
        if (!content) return S_OK;
        ULONG read = 0;
        const LARGE_INTEGER start{};
        content->Seek(start, STREAM_SEEK_SET, nullptr);
        content->Read(body, capacity, &read);
        *size = read;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE fail_process(ProcessFailedKind kind) override {
        auto args = make<ProcessFailedArgs>(kind);
        m_process_failed.fire(static_cast<ICoreWebView2*>(this), args.get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE executed_script_count(UINT32* count) override {
        return *count = static_cast<UINT32>(m_executed.size()), S_OK;
    }
    HRESULT STDMETHODCALLTYPE executed_script(UINT32 index, LPWSTR* script) override {
        if (index >= m_executed.size()) return E_INVALIDARG;
        return *script = copy_text(m_executed[index]), S_OK;
    }
    HRESULT STDMETHODCALLTYPE document_script_count(UINT32* count) override {
        return *count = static_cast<UINT32>(m_document_scripts.size()), S_OK;
    }
    HRESULT STDMETHODCALLTYPE document_script(UINT32 index, LPWSTR* script) override {
        if (index >= m_document_scripts.size()) return E_INVALIDARG;
        return *script = copy_text(m_document_scripts[index]), S_OK;
    }
    HRESULT STDMETHODCALLTYPE settings_state(BOOL* web_messages, BOOL* dev_tools,
                                             BOOL* host_objects) override {
        *web_messages = m_settings->web_messages;
        *dev_tools = m_settings->dev_tools;
        *host_objects = m_settings->host_objects;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE controller_state(BOOL* visible, RECT* bounds,
                                               BOOL* is_closed) override {
        *visible = controller_visible;
        *bounds = controller_bounds;
        *is_closed = closed;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE press_key(UINT virtual_key, BOOL* handled) override {
        *handled = FALSE;
        // Down and up, as the runtime reports a key; taken when the host took either.
        for (KeyEventKind kind : {KeyEventKind::KeyDown, KeyEventKind::KeyUp}) {
            auto args = make<KeyArgs>(kind, virtual_key);
            keys.fire(controller, args.get());
            *handled = *handled || args->handled;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE close_from_page() override {
        if (closed) return E_UNEXPECTED;
        m_close_requested.fire(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE navigate_count(UINT32* count) override {
        return *count = static_cast<UINT32>(m_navigated.size()), S_OK;
    }
    HRESULT STDMETHODCALLTYPE navigated(UINT32 index, LPWSTR* uri) override {
        if (index >= m_navigated.size()) return E_INVALIDARG;
        return *uri = copy_text(m_navigated[index]), S_OK;
    }

    BOOL controller_visible = TRUE;
    RECT controller_bounds{};
    ICoreWebView2Controller* controller = nullptr;  // not owned: the controller owns this view
    HandlerList<ICoreWebView2AcceleratorKeyPressedEventHandler> keys;

private:
    ComPtr<Settings> m_settings;
    std::wstring m_source = L"about:blank";
    std::vector<std::wstring> m_navigated;
    HandlerList<ICoreWebView2NavigationStartingEventHandler> m_navigation, m_frame_navigation;
    HandlerList<ICoreWebView2NewWindowRequestedEventHandler> m_new_window;
    HandlerList<ICoreWebView2WebMessageReceivedEventHandler> m_messages;
    HandlerList<ICoreWebView2WebResourceRequestedEventHandler> m_resources;
    HandlerList<ICoreWebView2PermissionRequestedEventHandler> m_permission;
    HandlerList<ICoreWebView2ProcessFailedEventHandler> m_process_failed;
    HandlerList<ICoreWebView2WindowCloseRequestedEventHandler> m_close_requested;
    std::vector<std::wstring> m_document_scripts, m_executed, m_filters;
};

// Web views by their controller's parent window, for the tests to find.
std::map<HWND, ComPtr<WebView>>& web_views() {
    static std::map<HWND, ComPtr<WebView>> views;
    return views;
}

class Controller final : public Object<ICoreWebView2Controller2> {
public:
    explicit Controller(HWND parent) : m_parent(parent), m_view(make<WebView>()) {
        web_views()[parent] = m_view;
        m_view->controller = this;
    }
    ~Controller() override { forget(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out && IsEqualIID(iid, iid_of<ICoreWebView2Controller>)) {
            *out = static_cast<ICoreWebView2Controller*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        return *visible = m_view->controller_visible, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        return m_view->controller_visible = visible, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        return *bounds = m_view->controller_bounds, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        return m_view->controller_bounds = bounds, S_OK;
    }
    NOT_USED(get_ZoomFactor(double*))
    NOT_USED(put_ZoomFactor(double))
    NOT_USED(add_ZoomFactorChanged(AnyHandler*, EventToken*))
    NOT_USED(remove_ZoomFactorChanged(EventToken))
    NOT_USED(SetBoundsAndZoomFactor(RECT, double))
    HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
    NOT_USED(add_MoveFocusRequested(AnyHandler*, EventToken*))
    NOT_USED(remove_MoveFocusRequested(EventToken))
    NOT_USED(add_GotFocus(AnyHandler*, EventToken*))
    NOT_USED(remove_GotFocus(EventToken))
    NOT_USED(add_LostFocus(AnyHandler*, EventToken*))
    NOT_USED(remove_LostFocus(EventToken))
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventToken* token) override {
        return m_view->keys.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken token) override {
        return m_view->keys.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        return *parent = m_parent, S_OK;
    }
    NOT_USED(put_ParentWindow(HWND))
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        m_view->closed = TRUE;
        forget();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        *view = m_view.get();
        m_view->AddRef();
        return S_OK;
    }
    NOT_USED(get_DefaultBackgroundColor(Color*))
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color) override { return S_OK; }

private:
    void forget() {
        m_view->controller = nullptr;
        auto found = web_views().find(m_parent);
        if (found != web_views().end() && found->second.get() == m_view.get())
            web_views().erase(found);
    }

    HWND m_parent;
    ComPtr<WebView> m_view;
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (!handler) return E_POINTER;
        auto held =
            ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
        later([held, parent] {
            if (!IsWindow(parent)) {
                held->Invoke(E_ABORT, nullptr);
                return;
            }
            auto controller = make<Controller>(parent);
            held->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR,
                              ICoreWebView2WebResourceResponse** response) override {
        if (!response) return E_POINTER;
        auto made = make<Response>(content, status);
        made->AddRef();
        *response = made.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return *version = copy_text(L"0.0.0.0 fake"), S_OK;
    }
    NOT_USED(add_NewBrowserVersionAvailable(AnyHandler*, EventToken*))
    NOT_USED(remove_NewBrowserVersionAvailable(EventToken))
};

}  // namespace
}  // namespace murmelo::webview2

using namespace murmelo::webview2;

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL, int runtime_type, LPCWSTR user_data_folder, IUnknown*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    if (runtime_type != 0 || !user_data_folder || !*user_data_folder) return E_INVALIDARG;
    auto held = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
    later([held] {
        auto environment = make<Environment>();
        held->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

extern "C" __declspec(dllexport) IFakeWebView* __cdecl FakeWebViewFor(HWND parent) {
    auto found = web_views().find(parent);
    if (found == web_views().end()) return nullptr;
    IFakeWebView* view = found->second.get();
    view->AddRef();
    return view;
}

#pragma GCC diagnostic pop
