#include "platform/linux/gtk_ui_dispatch.h"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace murmelo::platform {
namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { std::unique_ptr<Work>(static_cast<Work*>(data)); }

}  // namespace

void post_idle(std::function<void()> work) {
    // Ownership passes to the source; free_work takes it back on every path.
    auto held = std::make_unique<Work>(std::move(work));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work, held.release(), free_work);
}

void post_timeout(std::chrono::milliseconds delay, std::function<void()> work) {
    auto count = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0,
                                                            std::numeric_limits<guint>::max());
    auto held = std::make_unique<Work>(std::move(work));
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(count), run_work, held.release(),
                       free_work);
}

}  // namespace murmelo::platform
