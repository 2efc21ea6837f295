#include "app/control_session.h"

#include "app/main_window.h"

namespace murmelo::app {

void end_control(App& app) {
    bool sharing = false;
    {
        auto control = app.state.control.lock();
        control->active = false;
        control->approved_at.reset();
        control->controller.reset();
        sharing = control->sharing.has_value();
    }
    if (app.state.input_tx)
        (void)app.state.input_tx->push(ReleaseAll{});
    if (sharing)
        return;
    (void)app.platform.shortcuts.unregister_shortcut(stop_shortcut);
    if (auto item = app.state.tray_stop_item.copy())
        (void)item->set_enabled(false);
}

void stop_screen_control(App& app) {
    {
        auto control = app.state.control.lock();
        if (!control->active && !control->approved_at && !control->sharing)
            return;
    }
    if (app.platform.windows.exists(main_window_label))
        (void)app.platform.windows.eval(main_window_label, stop_statement);
    app.state.control.lock()->sharing.reset();
    end_control(app);
    show_main_window(app);
}

}  // namespace murmelo::app
