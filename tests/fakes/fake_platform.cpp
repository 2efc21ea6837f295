#include "fakes/fake_platform.h"

namespace murmelo::fakes {

platform::Platform FakePlatform::platform() {
    return platform::Platform{
        .shell = shell,
        .windows = windows,
        .tray = tray,
        .shortcuts = shortcuts,
        .pointer_presses = pointer_presses,
        .opener = opener,
        .dialogs = dialogs,
        .notifications = notifications,
        .deep_links = deep_links,
        .data_protection = data_protection,
        .paths = paths,
        .capture = capture,
        .updater_config = updater_config,
        .http = http,
        .installer = installer,
    };
}

}  // namespace murmelo::fakes
