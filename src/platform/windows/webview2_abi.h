#pragma once

// The WebView2 interfaces the shell uses, declared from the runtime's published ABI (interface
// identifiers and method order of the 1.0 release). Only what the shell calls is typed; the
// methods it never calls keep their slot with a placeholder signature, so the order stays exact.

#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

// COM interfaces have no destructor: an object goes by Release, never by delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace murmelo::webview2 {

// Each method records its slot (its index in the vtable, after IUnknown's three) from its place
// in the declaration; the table at the end of this file checks those against the published order.
#define MURMELO_WV2_INTERFACE(Name, Base, base_slots)         \
    struct Name : Base {                                      \
        static constexpr int first_counter = __COUNTER__ + 1; \
        static constexpr int first_slot = (base_slots);
#define MURMELO_WV2_METHOD(name, ...)                        \
    virtual HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) = 0; \
    static constexpr int slot_##name = first_slot + (__COUNTER__ - first_counter);
#define MURMELO_WV2_END                                                         \
    static constexpr int slot_end = first_slot + (__COUNTER__ - first_counter); \
    }                                                                           \
    ;

inline constexpr int unknown_slots = 3;

struct EventToken {
    std::int64_t value = 0;
};
struct Color {
    BYTE a, r, g, b;
};

enum class PermissionState : int { Default = 0, Allow = 1, Deny = 2 };
enum class ProcessFailedKind : int {
    BrowserProcessExited = 0,
    RenderProcessExited = 1,
    RenderProcessUnresponsive = 2,
    FrameRenderProcessExited = 3,
    UtilityProcessExited = 4,
    SandboxHelperProcessExited = 5,
    GpuProcessExited = 6,
    PpapiPluginProcessExited = 7,
    PpapiBrokerProcessExited = 8,
    UnknownProcessExited = 9,
};
enum class WebResourceContext : int { All = 0, Document = 1 };
enum class KeyEventKind : int { KeyDown = 0, KeyUp = 1, SystemKeyDown = 2, SystemKeyUp = 3 };
struct PhysicalKeyStatus {
    UINT32 repeat_count;
    UINT32 scan_code;
    BOOL is_extended_key;
    BOOL is_menu_key_down;
    BOOL was_key_down;
    BOOL is_key_released;
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;

// Handlers we implement: one Invoke after IUnknown.
#define MURMELO_WV2_HANDLER(Name, ...)                   \
    MURMELO_WV2_INTERFACE(Name, IUnknown, unknown_slots) \
    MURMELO_WV2_METHOD(Invoke, __VA_ARGS__)              \
    MURMELO_WV2_END

struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2AcceleratorKeyPressedEventArgs;

MURMELO_WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT result,
                    ICoreWebView2Environment* environment)
MURMELO_WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT result,
                    ICoreWebView2Controller* controller)
MURMELO_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2* sender,
                    ICoreWebView2NavigationStartingEventArgs* args)
MURMELO_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2* sender,
                    ICoreWebView2NewWindowRequestedEventArgs* args)
MURMELO_WV2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2* sender,
                    ICoreWebView2WebMessageReceivedEventArgs* args)
MURMELO_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2* sender,
                    ICoreWebView2WebResourceRequestedEventArgs* args)
MURMELO_WV2_HANDLER(ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2* sender,
                    ICoreWebView2PermissionRequestedEventArgs* args)
MURMELO_WV2_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2* sender,
                    ICoreWebView2ProcessFailedEventArgs* args)
MURMELO_WV2_HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller* sender,
                    ICoreWebView2AcceleratorKeyPressedEventArgs* args)
// The page asked to close its window (window.close()); the arguments carry nothing.
MURMELO_WV2_HANDLER(ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2* sender,
                    IUnknown* args)
MURMELO_WV2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                    HRESULT result, LPCWSTR id)
MURMELO_WV2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, HRESULT result,
                    LPCWSTR result_as_json)

// Registration of a handler we never register: the slot is kept, the type is not needed.
using AnyHandler = IUnknown;

MURMELO_WV2_INTERFACE(ICoreWebView2Environment, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(CreateCoreWebView2Controller, HWND parent,
                   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
MURMELO_WV2_METHOD(CreateWebResourceResponse, IStream* content, int status_code,
                   LPCWSTR reason_phrase, LPCWSTR headers,
                   ICoreWebView2WebResourceResponse** response)
MURMELO_WV2_METHOD(get_BrowserVersionString, LPWSTR* version)
MURMELO_WV2_METHOD(add_NewBrowserVersionAvailable, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_NewBrowserVersionAvailable, EventToken token)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2Controller, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_IsVisible, BOOL* visible)
MURMELO_WV2_METHOD(put_IsVisible, BOOL visible)
MURMELO_WV2_METHOD(get_Bounds, RECT* bounds)
MURMELO_WV2_METHOD(put_Bounds, RECT bounds)
MURMELO_WV2_METHOD(get_ZoomFactor, double* zoom)
MURMELO_WV2_METHOD(put_ZoomFactor, double zoom)
MURMELO_WV2_METHOD(add_ZoomFactorChanged, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_ZoomFactorChanged, EventToken token)
MURMELO_WV2_METHOD(SetBoundsAndZoomFactor, RECT bounds, double zoom)
MURMELO_WV2_METHOD(MoveFocus, int reason)
MURMELO_WV2_METHOD(add_MoveFocusRequested, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_MoveFocusRequested, EventToken token)
MURMELO_WV2_METHOD(add_GotFocus, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_GotFocus, EventToken token)
MURMELO_WV2_METHOD(add_LostFocus, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_LostFocus, EventToken token)
MURMELO_WV2_METHOD(add_AcceleratorKeyPressed,
                   ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_AcceleratorKeyPressed, EventToken token)
MURMELO_WV2_METHOD(get_ParentWindow, HWND* parent)
MURMELO_WV2_METHOD(put_ParentWindow, HWND parent)
MURMELO_WV2_METHOD(NotifyParentWindowPositionChanged)
MURMELO_WV2_METHOD(Close)
MURMELO_WV2_METHOD(get_CoreWebView2, ICoreWebView2** webview)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2Controller2, ICoreWebView2Controller,
                      ICoreWebView2Controller::slot_end)
MURMELO_WV2_METHOD(get_DefaultBackgroundColor, Color* color)
MURMELO_WV2_METHOD(put_DefaultBackgroundColor, Color color)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2Settings, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_IsScriptEnabled, BOOL* on)
MURMELO_WV2_METHOD(put_IsScriptEnabled, BOOL on)
MURMELO_WV2_METHOD(get_IsWebMessageEnabled, BOOL* on)
MURMELO_WV2_METHOD(put_IsWebMessageEnabled, BOOL on)
MURMELO_WV2_METHOD(get_AreDefaultScriptDialogsEnabled, BOOL* on)
MURMELO_WV2_METHOD(put_AreDefaultScriptDialogsEnabled, BOOL on)
MURMELO_WV2_METHOD(get_IsStatusBarEnabled, BOOL* on)
MURMELO_WV2_METHOD(put_IsStatusBarEnabled, BOOL on)
MURMELO_WV2_METHOD(get_AreDevToolsEnabled, BOOL* on)
MURMELO_WV2_METHOD(put_AreDevToolsEnabled, BOOL on)
MURMELO_WV2_METHOD(get_AreDefaultContextMenusEnabled, BOOL* on)
MURMELO_WV2_METHOD(put_AreDefaultContextMenusEnabled, BOOL on)
MURMELO_WV2_METHOD(get_AreHostObjectsAllowed, BOOL* on)
MURMELO_WV2_METHOD(put_AreHostObjectsAllowed, BOOL on)
MURMELO_WV2_METHOD(get_IsZoomControlEnabled, BOOL* on)
MURMELO_WV2_METHOD(put_IsZoomControlEnabled, BOOL on)
MURMELO_WV2_METHOD(get_IsBuiltInErrorPageEnabled, BOOL* on)
MURMELO_WV2_METHOD(put_IsBuiltInErrorPageEnabled, BOOL on)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_Settings, ICoreWebView2Settings** settings)
MURMELO_WV2_METHOD(get_Source, LPWSTR* uri)
MURMELO_WV2_METHOD(Navigate, LPCWSTR uri)
MURMELO_WV2_METHOD(NavigateToString, LPCWSTR html)
MURMELO_WV2_METHOD(add_NavigationStarting, ICoreWebView2NavigationStartingEventHandler* handler,
                   EventToken* token)
MURMELO_WV2_METHOD(remove_NavigationStarting, EventToken token)
MURMELO_WV2_METHOD(add_ContentLoading, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_ContentLoading, EventToken token)
MURMELO_WV2_METHOD(add_SourceChanged, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_SourceChanged, EventToken token)
MURMELO_WV2_METHOD(add_HistoryChanged, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_HistoryChanged, EventToken token)
MURMELO_WV2_METHOD(add_NavigationCompleted, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_NavigationCompleted, EventToken token)
MURMELO_WV2_METHOD(add_FrameNavigationStarting,
                   ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_FrameNavigationStarting, EventToken token)
MURMELO_WV2_METHOD(add_FrameNavigationCompleted, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_FrameNavigationCompleted, EventToken token)
MURMELO_WV2_METHOD(add_ScriptDialogOpening, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_ScriptDialogOpening, EventToken token)
MURMELO_WV2_METHOD(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler* handler,
                   EventToken* token)
MURMELO_WV2_METHOD(remove_PermissionRequested, EventToken token)
MURMELO_WV2_METHOD(add_ProcessFailed, ICoreWebView2ProcessFailedEventHandler* handler,
                   EventToken* token)
MURMELO_WV2_METHOD(remove_ProcessFailed, EventToken token)
MURMELO_WV2_METHOD(AddScriptToExecuteOnDocumentCreated, LPCWSTR script,
                   ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
MURMELO_WV2_METHOD(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR id)
MURMELO_WV2_METHOD(ExecuteScript, LPCWSTR script,
                   ICoreWebView2ExecuteScriptCompletedHandler* handler)
MURMELO_WV2_METHOD(CapturePreview, int format, IStream* stream, AnyHandler* handler)
MURMELO_WV2_METHOD(Reload)
MURMELO_WV2_METHOD(PostWebMessageAsJson, LPCWSTR json)
MURMELO_WV2_METHOD(PostWebMessageAsString, LPCWSTR text)
MURMELO_WV2_METHOD(add_WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler* handler,
                   EventToken* token)
MURMELO_WV2_METHOD(remove_WebMessageReceived, EventToken token)
MURMELO_WV2_METHOD(CallDevToolsProtocolMethod, LPCWSTR method, LPCWSTR parameters,
                   AnyHandler* handler)
MURMELO_WV2_METHOD(get_BrowserProcessId, UINT32* id)
MURMELO_WV2_METHOD(get_CanGoBack, BOOL* can)
MURMELO_WV2_METHOD(get_CanGoForward, BOOL* can)
MURMELO_WV2_METHOD(GoBack)
MURMELO_WV2_METHOD(GoForward)
MURMELO_WV2_METHOD(GetDevToolsProtocolEventReceiver, LPCWSTR event, IUnknown** receiver)
MURMELO_WV2_METHOD(Stop)
MURMELO_WV2_METHOD(add_NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler* handler,
                   EventToken* token)
MURMELO_WV2_METHOD(remove_NewWindowRequested, EventToken token)
MURMELO_WV2_METHOD(add_DocumentTitleChanged, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_DocumentTitleChanged, EventToken token)
MURMELO_WV2_METHOD(get_DocumentTitle, LPWSTR* title)
MURMELO_WV2_METHOD(AddHostObjectToScript, LPCWSTR name, VARIANT* object)
MURMELO_WV2_METHOD(RemoveHostObjectFromScript, LPCWSTR name)
MURMELO_WV2_METHOD(OpenDevToolsWindow)
MURMELO_WV2_METHOD(add_ContainsFullScreenElementChanged, AnyHandler* handler, EventToken* token)
MURMELO_WV2_METHOD(remove_ContainsFullScreenElementChanged, EventToken token)
MURMELO_WV2_METHOD(get_ContainsFullScreenElement, BOOL* contains)
MURMELO_WV2_METHOD(add_WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler* handler,
                   EventToken* token)
MURMELO_WV2_METHOD(remove_WebResourceRequested, EventToken token)
MURMELO_WV2_METHOD(AddWebResourceRequestedFilter, LPCWSTR uri, WebResourceContext context)
MURMELO_WV2_METHOD(RemoveWebResourceRequestedFilter, LPCWSTR uri, WebResourceContext context)
MURMELO_WV2_METHOD(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler* handler,
                   EventToken* token)
MURMELO_WV2_METHOD(remove_WindowCloseRequested, EventToken token)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_Uri, LPWSTR* uri)
MURMELO_WV2_METHOD(get_IsUserInitiated, BOOL* user)
MURMELO_WV2_METHOD(get_IsRedirected, BOOL* redirected)
MURMELO_WV2_METHOD(get_RequestHeaders, IUnknown** headers)
MURMELO_WV2_METHOD(get_Cancel, BOOL* cancel)
MURMELO_WV2_METHOD(put_Cancel, BOOL cancel)
MURMELO_WV2_METHOD(get_NavigationId, UINT64* id)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_Uri, LPWSTR* uri)
MURMELO_WV2_METHOD(put_NewWindow, ICoreWebView2* window)
MURMELO_WV2_METHOD(get_NewWindow, ICoreWebView2** window)
MURMELO_WV2_METHOD(put_Handled, BOOL handled)
MURMELO_WV2_METHOD(get_Handled, BOOL* handled)
MURMELO_WV2_METHOD(get_IsUserInitiated, BOOL* user)
MURMELO_WV2_METHOD(GetDeferral, IUnknown** deferral)
MURMELO_WV2_METHOD(get_WindowFeatures, IUnknown** features)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_Source, LPWSTR* uri)
MURMELO_WV2_METHOD(get_WebMessageAsJson, LPWSTR* json)
MURMELO_WV2_METHOD(TryGetWebMessageAsString, LPWSTR* text)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2WebResourceRequest, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_Uri, LPWSTR* uri)
MURMELO_WV2_METHOD(put_Uri, LPCWSTR uri)
MURMELO_WV2_METHOD(get_Method, LPWSTR* method)
MURMELO_WV2_METHOD(put_Method, LPCWSTR method)
MURMELO_WV2_METHOD(get_Content, IStream** content)
MURMELO_WV2_METHOD(put_Content, IStream* content)
MURMELO_WV2_METHOD(get_Headers, IUnknown** headers)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2WebResourceResponse, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_Content, IStream** content)
MURMELO_WV2_METHOD(put_Content, IStream* content)
MURMELO_WV2_METHOD(get_Headers, IUnknown** headers)
MURMELO_WV2_METHOD(get_StatusCode, int* status)
MURMELO_WV2_METHOD(put_StatusCode, int status)
MURMELO_WV2_METHOD(get_ReasonPhrase, LPWSTR* reason)
MURMELO_WV2_METHOD(put_ReasonPhrase, LPCWSTR reason)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_Request, ICoreWebView2WebResourceRequest** request)
MURMELO_WV2_METHOD(get_Response, ICoreWebView2WebResourceResponse** response)
MURMELO_WV2_METHOD(put_Response, ICoreWebView2WebResourceResponse* response)
MURMELO_WV2_METHOD(GetDeferral, IUnknown** deferral)
MURMELO_WV2_METHOD(get_ResourceContext, WebResourceContext* context)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2PermissionRequestedEventArgs, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_Uri, LPWSTR* uri)
MURMELO_WV2_METHOD(get_PermissionKind, int* kind)
MURMELO_WV2_METHOD(get_IsUserInitiated, BOOL* user)
MURMELO_WV2_METHOD(get_State, PermissionState* state)
MURMELO_WV2_METHOD(put_State, PermissionState state)
MURMELO_WV2_METHOD(GetDeferral, IUnknown** deferral)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2AcceleratorKeyPressedEventArgs, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_KeyEventKind, KeyEventKind* kind)
MURMELO_WV2_METHOD(get_VirtualKey, UINT* key)
MURMELO_WV2_METHOD(get_KeyEventLParam, INT* lparam)
MURMELO_WV2_METHOD(get_PhysicalKeyStatus, PhysicalKeyStatus* status)
MURMELO_WV2_METHOD(get_Handled, BOOL* handled)
MURMELO_WV2_METHOD(put_Handled, BOOL handled)
MURMELO_WV2_END

MURMELO_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, IUnknown, unknown_slots)
MURMELO_WV2_METHOD(get_ProcessFailedKind, ProcessFailedKind* kind)
MURMELO_WV2_END

#undef MURMELO_WV2_HANDLER
#undef MURMELO_WV2_INTERFACE
#undef MURMELO_WV2_METHOD
#undef MURMELO_WV2_END

// Interface identifiers, as published.
template <typename Interface>
inline constexpr GUID iid_of{};
#define MURMELO_WV2_IID(Name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    template <>                                                           \
    inline constexpr GUID iid_of<Name>{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};

MURMELO_WV2_IID(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f,
                0x46, 0xa1, 0xfc)
MURMELO_WV2_IID(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5,
                0x60, 0x33, 0x4f)
MURMELO_WV2_IID(ICoreWebView2Controller2, 0xc979903e, 0xd4ca, 0x4228, 0x92, 0xeb, 0x47, 0xee, 0x3f,
                0xa9, 0x6e, 0xab)
MURMELO_WV2_IID(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77,
                0x5e)
MURMELO_WV2_IID(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50,
                0x49, 0x9f, 0x00)
MURMELO_WV2_IID(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18,
                0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49)
MURMELO_WV2_IID(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32,
                0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9)
MURMELO_WV2_IID(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92,
                0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49)
MURMELO_WV2_IID(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4,
                0x46, 0xce, 0xa6, 0xa5)
MURMELO_WV2_IID(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83,
                0x0e, 0xf7, 0x5a, 0xae, 0xc9)
MURMELO_WV2_IID(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d,
                0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a)
MURMELO_WV2_IID(ICoreWebView2PermissionRequestedEventArgs, 0x973ae2ef, 0xff18, 0x4894, 0x8f, 0xb2,
                0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10)
MURMELO_WV2_IID(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15,
                0x1b, 0x0f, 0xa6, 0xb8, 0xca)
MURMELO_WV2_IID(ICoreWebView2AcceleratorKeyPressedEventArgs, 0x9f760f8a, 0xfb79, 0x42be, 0x99, 0x90,
                0x7b, 0x56, 0x90, 0x0f, 0xa9, 0xc7)
MURMELO_WV2_IID(ICoreWebView2AcceleratorKeyPressedEventHandler, 0xb29c7e28, 0xfa79, 0x41a8, 0x8e,
                0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2)
MURMELO_WV2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8,
                0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)
MURMELO_WV2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7,
                0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)
MURMELO_WV2_IID(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc,
                0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3)
MURMELO_WV2_IID(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf,
                0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51)
MURMELO_WV2_IID(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07,
                0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2)
MURMELO_WV2_IID(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80,
                0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)
MURMELO_WV2_IID(ICoreWebView2PermissionRequestedEventHandler, 0x15e1c6a3, 0xc72a, 0x4df3, 0x91,
                0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd)
MURMELO_WV2_IID(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d,
                0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1)
MURMELO_WV2_IID(ICoreWebView2WindowCloseRequestedEventHandler, 0x5c19e9e0, 0x092f, 0x486b, 0xaf,
                0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39)
MURMELO_WV2_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3,
                0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17)
MURMELO_WV2_IID(ICoreWebView2ExecuteScriptCompletedHandler, 0x49511172, 0xcc67, 0x4bca, 0x99, 0x23,
                0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc)
#undef MURMELO_WV2_IID

// The published slot of every method the shell calls or implements. A declaration above that
// lost or gained a method fails here, before it can call the wrong function at run time.
#define MURMELO_WV2_SLOT(Interface, method, slot) \
    static_assert(Interface::slot_##method == (slot), #Interface "::" #method " has slot " #slot);

MURMELO_WV2_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3)
MURMELO_WV2_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4)
MURMELO_WV2_SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7)
MURMELO_WV2_SLOT(ICoreWebView2Controller, put_IsVisible, 4)
MURMELO_WV2_SLOT(ICoreWebView2Controller, put_Bounds, 6)
MURMELO_WV2_SLOT(ICoreWebView2Controller, MoveFocus, 12)
MURMELO_WV2_SLOT(ICoreWebView2Controller, put_ParentWindow, 22)
MURMELO_WV2_SLOT(ICoreWebView2Controller, Close, 24)
MURMELO_WV2_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25)
MURMELO_WV2_SLOT(ICoreWebView2Controller2, get_DefaultBackgroundColor, 26)
MURMELO_WV2_SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor, 27)
MURMELO_WV2_SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6)
MURMELO_WV2_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12)
MURMELO_WV2_SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14)
MURMELO_WV2_SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16)
MURMELO_WV2_SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20)
MURMELO_WV2_SLOT(ICoreWebView2, get_Settings, 3)
MURMELO_WV2_SLOT(ICoreWebView2, get_Source, 4)
MURMELO_WV2_SLOT(ICoreWebView2, Navigate, 5)
MURMELO_WV2_SLOT(ICoreWebView2, add_NavigationStarting, 7)
MURMELO_WV2_SLOT(ICoreWebView2, add_FrameNavigationStarting, 17)
MURMELO_WV2_SLOT(ICoreWebView2, add_PermissionRequested, 23)
MURMELO_WV2_SLOT(ICoreWebView2, add_ProcessFailed, 25)
MURMELO_WV2_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27)
MURMELO_WV2_SLOT(ICoreWebView2, ExecuteScript, 29)
MURMELO_WV2_SLOT(ICoreWebView2, add_WebMessageReceived, 34)
MURMELO_WV2_SLOT(ICoreWebView2, Stop, 43)
MURMELO_WV2_SLOT(ICoreWebView2, add_NewWindowRequested, 44)
MURMELO_WV2_SLOT(ICoreWebView2, add_WebResourceRequested, 55)
MURMELO_WV2_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57)
MURMELO_WV2_SLOT(ICoreWebView2, add_WindowCloseRequested, 59)
MURMELO_WV2_SLOT(ICoreWebView2, remove_WindowCloseRequested, 60)
MURMELO_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3)
MURMELO_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4)
MURMELO_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8)
MURMELO_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3)
MURMELO_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6)
MURMELO_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8)
MURMELO_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3)
MURMELO_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5)
MURMELO_WV2_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3)
MURMELO_WV2_SLOT(ICoreWebView2WebResourceRequest, get_Method, 5)
MURMELO_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3)
MURMELO_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5)
MURMELO_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7)
MURMELO_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind, 4)
MURMELO_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State, 7)
MURMELO_WV2_SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19)
MURMELO_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventKind, 3)
MURMELO_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_VirtualKey, 4)
MURMELO_WV2_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, put_Handled, 8)
MURMELO_WV2_SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3)
MURMELO_WV2_SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3)
MURMELO_WV2_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3)
MURMELO_WV2_SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke, 3)
#undef MURMELO_WV2_SLOT

}  // namespace murmelo::webview2

#pragma GCC diagnostic pop
