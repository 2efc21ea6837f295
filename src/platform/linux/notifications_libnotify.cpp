#include "platform/linux/notifications_libnotify.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cstring>
#include <memory>

#include "platform/linux/gtk_object_ptr.h"

namespace murmelo::platform {

namespace {

void free_string_list(GList* list) { g_list_free_full(list, g_free); }
using StringListPtr = ReleasedPtr<GList, free_string_list>;

}  // namespace

LibnotifyNotifications::LibnotifyNotifications(const std::string& app_name) {
    if (notify_is_initted()) {
        m_initialised = true;
        return;
    }
    m_initialised = notify_init(app_name.c_str());
    m_owns_initialisation = m_initialised;
}

LibnotifyNotifications::~LibnotifyNotifications() {
    if (m_owns_initialisation) notify_uninit();
}

Result<void> LibnotifyNotifications::show(const std::string& title, const std::string& body) {
    if (!m_initialised) return make_error("the notification service could not be initialised");

    if (!m_body_markup) {
        // An empty answer and a failed query look alike here; neither is remembered.
        StringListPtr capabilities(notify_get_server_caps());
        if (capabilities) {
            m_body_markup = false;
            for (GList* entry = capabilities.get(); entry; entry = entry->next) {
                if (std::strcmp(static_cast<const char*>(entry->data), "body-markup") == 0)
                    m_body_markup = true;
            }
        }
    }
    // Servers that read markup in bodies would drop or mangle "<" and "&" of plain text.
    GCharPtr escaped(m_body_markup.value_or(false) ? g_markup_escape_text(body.c_str(), -1)
                                                   : nullptr);

    GObjectPtr<NotifyNotification> notification(
        notify_notification_new(title.c_str(), escaped ? escaped.get() : body.c_str(), nullptr));
    GError* raw_error = nullptr;
    if (!notify_notification_show(notification.get(), &raw_error)) {
        GErrorPtr error(raw_error);
        if (!error || !error->message || !*error->message)
            return make_error("the notification could not be shown");
        g_dbus_error_strip_remote_error(error.get());
        return make_error(error->message);
    }
    return {};
}

}  // namespace murmelo::platform
