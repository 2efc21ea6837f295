// The control side of the fake portal backends of tests/fake_portal, reached on the session bus
// that the real xdg-desktop-portal and the fake serve (tests/tools/with_gnome_headless.sh).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmelo::platform {

// A fake backend's control interface: every fake records the calls it received (Calls) and
// forgets them and what it was told (Reset), which a new control object does first.
class FakeBackendControl {
public:
    FakeBackendControl(const char* bus_name, const char* interface)
        : m_bus_name(bus_name), m_interface(interface) {
        GError* error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!m_bus) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        call("Reset", nullptr);
    }
    ~FakeBackendControl() {
        if (m_bus) g_object_unref(m_bus);
    }
    FakeBackendControl(const FakeBackendControl&) = delete;
    FakeBackendControl& operator=(const FakeBackendControl&) = delete;

    std::vector<std::string> calls() { return lines("Calls"); }

protected:
    void call(const char* method, GVariant* parameters) {
        if (GVariant* reply = ask(method, parameters)) g_variant_unref(reply);
    }

    // A method that answers a list of strings.
    std::vector<std::string> lines(const char* method) {
        std::vector<std::string> result;
        GVariant* reply = ask(method, nullptr);
        if (!reply) return result;
        GVariantIter* iter = nullptr;
        const char* line = nullptr;
        g_variant_get(reply, "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &line)) result.emplace_back(line);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return result;
    }

private:
    GVariant* ask(const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, m_bus_name, "/org/freedesktop/portal/desktop", m_interface, method, parameters,
            nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
            return nullptr;
        }
        return reply;
    }

    const char* m_bus_name;
    const char* m_interface;
    GDBusConnection* m_bus = nullptr;
};

}  // namespace murmelo::platform
