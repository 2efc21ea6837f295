#include "platform/windows/webview2_loader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/windows/webview2_com.h"
#include "platform/windows/win32_util.h"
#include "test_window.h"
#include "webview2_runtime_registration.h"
#include "win32_test_support.h"

namespace murmelo::platform {
namespace {

using webview2::ComPtr;
using webview2::ICoreWebView2;
using webview2::ICoreWebView2Controller;
using webview2::ICoreWebView2Environment;

using testing::RuntimeRegistration;

class WebView2LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        RuntimeRegistration::forget(HKEY_LOCAL_MACHINE);
        RuntimeRegistration::forget(HKEY_CURRENT_USER);
    }
    testing::TempFolder m_temp;
};

TEST_F(WebView2LoaderTest, WithoutARegisteredRuntimeTheErrorNamesIt) {
    EXPECT_EQ(find_webview2_runtime_folder(), std::nullopt);
    auto runtime = WebView2Runtime::load();
    ASSERT_FALSE(runtime);
    EXPECT_NE(runtime.error().find("Microsoft Edge WebView2 Runtime is not installed"),
              std::string::npos)
        << runtime.error();
}

TEST_F(WebView2LoaderTest, TheMachineWideRuntimeComesBeforeTheUsers) {
    const auto machine = m_temp.path() / L"machine";
    const auto user = m_temp.path() / L"user";
    {
        RuntimeRegistration only_user(HKEY_CURRENT_USER, user);
        EXPECT_EQ(find_webview2_runtime_folder(), user);
        RuntimeRegistration both(HKEY_LOCAL_MACHINE, machine);
        EXPECT_EQ(find_webview2_runtime_folder(), machine);
    }
    EXPECT_EQ(find_webview2_runtime_folder(), std::nullopt);
}

TEST_F(WebView2LoaderTest, ABrokenInstallationIsReportedWithTheRuntimesName) {
    const auto empty = m_temp.path() / L"empty";
    std::filesystem::create_directories(empty);
    const auto not_a_library = m_temp.path() / L"not-a-library";
    std::filesystem::create_directories(webview2_runtime_library(not_a_library).parent_path());
    std::ofstream(webview2_runtime_library(not_a_library)) << "MZ but nothing else";

    struct Case {
        std::filesystem::path folder;
        const char* detail;
    };
    for (const Case& c : {Case{empty, "is incomplete"}, Case{not_a_library, "cannot be loaded"}}) {
        RuntimeRegistration registration(HKEY_CURRENT_USER, c.folder);
        auto runtime = WebView2Runtime::load();
        ASSERT_FALSE(runtime) << c.detail;
        EXPECT_NE(runtime.error().find(std::string("Microsoft Edge WebView2 Runtime ") + c.detail),
                  std::string::npos)
            << runtime.error();
    }
}

TEST_F(WebView2LoaderTest, ARegisteredRuntimeGivesAnEnvironmentThatMakesWebViews) {
    RuntimeRegistration registration(HKEY_CURRENT_USER, testing::fake_webview2_folder());
    auto runtime = WebView2Runtime::load();
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->folder(), testing::fake_webview2_folder());

    std::optional<HRESULT> created;
    ComPtr<ICoreWebView2Environment> environment;
    auto handler = webview2::make_handler<
        webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT result, ICoreWebView2Environment* made) {
            created = result;
            environment = ComPtr<ICoreWebView2Environment>::retain(made);
            return S_OK;
        });
    ASSERT_TRUE(runtime->create_environment(m_temp.path() / L"data", handler.get()));
    ASSERT_TRUE(testing::pump_until([&] { return created.has_value(); }));
    ASSERT_EQ(*created, S_OK);
    ASSERT_TRUE(environment);

    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(parent);
    ComPtr<ICoreWebView2Controller> controller;
    auto controller_handler =
        webview2::make_handler<webview2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Controller* made) {
                if (SUCCEEDED(result)) controller = ComPtr<ICoreWebView2Controller>::retain(made);
                return S_OK;
            });
    ASSERT_EQ(environment->CreateCoreWebView2Controller(parent, controller_handler.get()), S_OK);
    ASSERT_TRUE(testing::pump_until([&] { return static_cast<bool>(controller); }));
    ComPtr<ICoreWebView2> view;
    ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);
    ASSERT_EQ(view->Navigate(L"https://example.test/"), S_OK);
    webview2::CoTaskText source;
    ASSERT_EQ(view->get_Source(source.put()), S_OK);
    EXPECT_STREQ(source.get(), L"https://example.test/");
    controller->Close();
    DestroyWindow(parent);
}

}  // namespace
}  // namespace murmelo::platform
