#pragma once

#include "platform/capture.h"
#include "platform/data_protection.h"
#include "platform/deep_links.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/pointer_presses.h"
#include "platform/shell.h"
#include "platform/shortcuts.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "platform/updater.h"
#include "platform/window_manager.h"

namespace murmelo::platform {

// The services the program needs from the operating system and the web-view shell, handed to
// the application as one bundle. The input injector is not in it: the input thread owns it.
struct Platform {
    Shell& shell;
    WindowManager& windows;
    Tray& tray;
    GlobalShortcuts& shortcuts;
    PointerPresses& pointer_presses;
    Opener& opener;
    Dialogs& dialogs;
    Notifications& notifications;
    DeepLinks& deep_links;
    DataProtection& data_protection;
    AppPaths& paths;
    ScreenCapture& capture;
    const UpdaterConfig& updater_config;
    HttpClient& http;
    PackageInstaller& installer;
    RemoteControlLimits remote_control{};
};

}  // namespace murmelo::platform
