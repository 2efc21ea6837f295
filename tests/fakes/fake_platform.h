#pragma once

#include "fakes/fake_input_capture.h"
#include "fakes/fake_services.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_updater.h"
#include "fakes/fake_windows.h"
#include "platform/platform.h"

namespace murmelo::fakes {

// One fake of each service in the bundle; the injector and the single-instance lock are
// separate objects, as in the program.
struct FakePlatform {
    FakeShell shell;
    FakeWindowManager windows;
    FakeTray tray;
    FakeGlobalShortcuts shortcuts;
    FakePointerPresses pointer_presses;
    FakeOpener opener;
    FakeDialogs dialogs;
    FakeNotifications notifications;
    FakeDeepLinks deep_links;
    FakeDataProtection data_protection;
    FakeAppPaths paths;
    FakeScreenCapture capture;
    platform::UpdaterConfig updater_config;
    FakeHttpClient http;
    FakePackageInstaller installer;

    platform::Platform platform();
};

}  // namespace murmelo::fakes
