#include "platform/windows/webview2_abi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace murmelo::webview2 {
namespace {

// Where the compiler really put a virtual method: GCC's pointer to a virtual member holds one
// plus the method's byte offset in the vtable.
template <typename Method>
std::ptrdiff_t compiled_slot(Method method) {
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof(Method) == sizeof(Representation));
    std::memcpy(&representation, &method, sizeof representation);
    EXPECT_EQ(representation.pointer % sizeof(void*), 1u) << "not a virtual method";
    return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

// The declared slots are checked against the published ones at compile time; this checks that
// the compiler lays the vtables out in declaration order, first and last methods included.
TEST(WebView2Abi, TheCompilerPlacesEveryMethodInItsDeclaredSlot) {
    struct Case {
        const char* method;
        std::ptrdiff_t compiled;
        int declared;
    };
#define SLOT(Interface, name) \
    Case { #Interface "::" #name, compiled_slot(&Interface::name), Interface::slot_##name }
    const Case cases[] = {
        SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller),
        SLOT(ICoreWebView2Environment, CreateWebResourceResponse),
        SLOT(ICoreWebView2Controller, put_Bounds),
        SLOT(ICoreWebView2Controller, Close),
        SLOT(ICoreWebView2Controller, get_CoreWebView2),
        SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor),
        SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled),
        SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled),
        SLOT(ICoreWebView2, get_Settings),
        SLOT(ICoreWebView2, Navigate),
        SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
        SLOT(ICoreWebView2, ExecuteScript),
        SLOT(ICoreWebView2, add_WebMessageReceived),
        SLOT(ICoreWebView2, add_NewWindowRequested),
        SLOT(ICoreWebView2, AddWebResourceRequestedFilter),
        SLOT(ICoreWebView2, remove_WindowCloseRequested),
        SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
        SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString),
        SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response),
        SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase),
        SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind),
        SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed),
        SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, put_Handled),
        SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke),
        SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke),
    };
#undef SLOT
    for (const Case& c : cases) EXPECT_EQ(c.compiled, c.declared) << c.method;
}

}  // namespace
}  // namespace murmelo::webview2
