#pragma once

#include "fakes/fake_capture.h"
#include "fakes/fake_data_protection.h"
#include "fakes/fake_deep_links.h"
#include "fakes/fake_dialogs.h"
#include "fakes/fake_http.h"
#include "fakes/fake_input.h"
#include "fakes/fake_installer.h"
#include "fakes/fake_notifications.h"
#include "fakes/fake_opener.h"
#include "fakes/fake_paths.h"
#include "fakes/fake_pointer_presses.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_shortcuts.h"
#include "fakes/fake_single_instance.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_windows.h"
#include "platform/platform.h"

// Each fake records what took effect; a call failed by injection records nothing. Handlers are
// called without any of the fake's locks held, so they may call back into the fake.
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
