#include "platform/windows/tray_notify_icon.h"

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "windows/test_window.h"

namespace murmelo::platform {
namespace {

UINT command_of(HMENU menu, int position) { return GetMenuItemID(menu, position); }

TEST(NotifyIconTray, ShowsTheIconWithItsMenuAndReportsClicksAndChoices) {
    NotifyIconTray tray;
    std::vector<std::string> chosen;
    std::vector<TrayIconEvent> clicks;
    TrayDescription description;
    description.id = "main";
    description.tooltip = "Talvora \u2013 a tooltip longer than the notification area keeps, " +
                          std::string(200, 'x');
    description.icon_path = MURMELO_TEST_ICON;
    description.menu = {{"show", "Show", true},
                        {"", "", true},
                        {"stop", "Stop control", false},
                        {"quit", "Quit", true}};
    description.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    description.on_icon = [&](const TrayIconEvent& event) { clicks.push_back(event); };
    auto items = tray.create(description);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].first, "show");
    EXPECT_EQ((*items)[1].first, "stop");
    EXPECT_EQ((*items)[2].first, "quit");
    EXPECT_FALSE(tray.create(description)) << "one icon per tray";

    HMENU menu = tray.menu();
    ASSERT_EQ(GetMenuItemCount(menu), 4);
    EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_TRUE(GetMenuState(menu, 2, MF_BYPOSITION) & MF_GRAYED) << "created disabled";
    ASSERT_TRUE((*items)[1].second->set_enabled(true));
    EXPECT_FALSE(GetMenuState(menu, 2, MF_BYPOSITION) & MF_GRAYED);
    ASSERT_TRUE((*items)[1].second->set_enabled(false));
    EXPECT_TRUE(GetMenuState(menu, 2, MF_BYPOSITION) & MF_GRAYED);

    // What the shell sends for a left click on the icon, then a choice in the menu.
    SendMessageW(tray.window(), NotifyIconTray::callback_message, 0, MAKELPARAM(WM_LBUTTONUP, 1));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].kind, TrayIconEvent::Kind::Click);
    EXPECT_EQ(clicks[0].button, MouseButton::Left);
    EXPECT_EQ(clicks[0].state, ButtonState::Released);
    SendMessageW(tray.window(), WM_COMMAND, MAKEWPARAM(command_of(menu, 3), 0), 0);
    SendMessageW(tray.window(), WM_COMMAND, MAKEWPARAM(command_of(menu, 0), 0), 0);
    SendMessageW(tray.window(), WM_COMMAND, MAKEWPARAM(999, 0), 0);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "show"}));

    BalloonNotifications notifications(tray);
    EXPECT_TRUE(notifications.show("Talvora", "A message \u2713"));
}

TEST(BalloonNotifications, NeedTheTrayIcon) {
    NotifyIconTray tray;
    BalloonNotifications notifications(tray);
    auto shown = notifications.show("Talvora", "body");
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().find("no tray icon"), std::string::npos) << shown.error();
}

}  // namespace
}  // namespace murmelo::platform
