#pragma once

// The test side of the fake WebView2 runtime: what a test makes the fake web view do or tells
// from it, as if a page, the user or the browser process had acted.

#include <windows.h>

#include "platform/windows/webview2_abi.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace murmelo::webview2 {

struct IFakeWebView : IUnknown {
    // A top-level navigation the page starts; the host's NavigationStarting handlers decide.
    // When nobody cancels, the web view shows `uri` afterwards.
    virtual HRESULT STDMETHODCALLTYPE begin_navigation(LPCWSTR uri, BOOL user, BOOL* cancelled) = 0;
    virtual HRESULT STDMETHODCALLTYPE begin_frame_navigation(LPCWSTR uri, BOOL* cancelled) = 0;
    virtual HRESULT STDMETHODCALLTYPE request_new_window(LPCWSTR uri, BOOL user, BOOL* handled) = 0;
    // chrome.webview.postMessage(text) from the top document at `source`.
    virtual HRESULT STDMETHODCALLTYPE post_message(LPCWSTR source, LPCWSTR text) = 0;
    // A request of the page; the response's status and body (UTF-8) as the host's filter gave
    // them; status 0 when no filter took the request.
    virtual HRESULT STDMETHODCALLTYPE request_resource(LPCWSTR uri, int* status, char* body,
                                                       UINT32 capacity, UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE fail_process(ProcessFailedKind kind) = 0;
    // What the host ran: scripts by ExecuteScript, and the document-created scripts.
    virtual HRESULT STDMETHODCALLTYPE executed_script_count(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE executed_script(UINT32 index, LPWSTR* script) = 0;
    virtual HRESULT STDMETHODCALLTYPE document_script_count(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE document_script(UINT32 index, LPWSTR* script) = 0;
    virtual HRESULT STDMETHODCALLTYPE settings_state(BOOL* web_messages, BOOL* dev_tools,
                                                     BOOL* host_objects) = 0;
    virtual HRESULT STDMETHODCALLTYPE controller_state(BOOL* visible, RECT* bounds,
                                                       BOOL* closed) = 0;
    // A key pressed while the web view has the focus; whether the host took it.
    virtual HRESULT STDMETHODCALLTYPE press_key(UINT virtual_key, BOOL* handled) = 0;
    // window.close() in the top document.
    virtual HRESULT STDMETHODCALLTYPE close_from_page() = 0;
    // The addresses the host asked for with Navigate, in order.
    virtual HRESULT STDMETHODCALLTYPE navigate_count(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE navigated(UINT32 index, LPWSTR* uri) = 0;
};

template <>
inline constexpr GUID iid_of<IFakeWebView>{
    0x6d1f6b2a, 0x52c4, 0x4a53, {0x9e, 0x61, 0x0b, 0x7e, 0x3a, 0x58, 0x21, 0x90}};

// Exported by the fake runtime: the web view whose controller has `parent` as its window, with
// a reference for the caller; null when there is none.
using FakeWebViewFor = IFakeWebView*(__cdecl*)(HWND parent);
inline constexpr const char* fake_webview_for_export = "FakeWebViewFor";

}  // namespace murmelo::webview2

#pragma GCC diagnostic pop
