// Mouse presses on a real X server: a second X client plays the peer whose held button grabs the
// pointer, xdotool plays the person who clicks.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "linux/services_test_support.h"
#include "platform/linux/pointer_presses_x11.h"
#include "platform/linux/x11_error_trap.h"

// Last: Xlib's macros (None, Status, Bool...) collide with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace murmelo::platform {
namespace {

using testing_support::iterate_until;
using testing_support::run_program;

void xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto result = run_program(command);
    ASSERT_EQ(result.exit_status, 0) << result.output;
}

TEST(PointerPresses, ArePositionedAndReachUsPastAnotherClientsButtonGrab) {
    X11PointerPresses presses;
    std::vector<PhysicalPosition> seen;
    auto watching = presses.watch([&](PhysicalPosition at) { seen.push_back(at); });
    ASSERT_TRUE(watching) << watching.error();

    xdotool({"mousemove", "40", "30"});
    xdotool({"click", "1"});
    ASSERT_TRUE(iterate_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front().x, 40);
    EXPECT_EQ(seen.front().y, 30);

    // Another client holds button 1 down (through XTest, as the peer's input does), so the
    // pointer is grabbed by whoever got that press; a click of the person still arrives.
    XConnection peer = open_x_connection();
    ASSERT_TRUE(peer);
    XTestFakeButtonEvent(peer.get(), 1, True, CurrentTime);
    XSync(peer.get(), False);
    seen.clear();
    xdotool({"mousemove", "70", "50"});
    xdotool({"click", "3"});
    EXPECT_TRUE(iterate_until([&] { return !seen.empty(); }));
    XTestFakeButtonEvent(peer.get(), 1, False, CurrentTime);
    XSync(peer.get(), False);

    // Unwatched: nothing more comes.
    presses.unwatch();
    const auto before = seen.size();
    xdotool({"click", "1"});
    iterate_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(seen.size(), before);
}

}  // namespace
}  // namespace murmelo::platform

int main(int argc, char** argv) {
    if (!murmelo::testing_support::init_gtk_for_tests(&argc, &argv))
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
