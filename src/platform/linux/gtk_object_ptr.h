#pragma once

#include <glib-object.h>

#include <memory>

namespace murmelo::platform {

// Owners for GLib-style references: the pointer gives its reference back when it goes.
template <typename T>
struct GObjectUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Takes over a reference the caller already holds (a "transfer full" return value).
template <typename T>
GObjectPtr<T> adopt_object(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference of our own, sinking a floating one.
template <typename T>
GObjectPtr<T> retain_object(T* object) {
    if (object) g_object_ref_sink(object);
    return GObjectPtr<T>(object);
}

// The same for types released by a plain function (GBytes, GError, boxed WebKit types).
template <typename T, auto Release>
struct CallRelease {
    void operator()(T* pointer) const { Release(pointer); }
};

template <typename T, auto Release>
using ReleasedPtr = std::unique_ptr<T, CallRelease<T, Release>>;

inline void free_glib_memory(char* text) { g_free(text); }
using GCharPtr = ReleasedPtr<char, free_glib_memory>;
using GErrorPtr = ReleasedPtr<GError, g_error_free>;
using GBytesPtr = ReleasedPtr<GBytes, g_bytes_unref>;
using GKeyFilePtr = ReleasedPtr<GKeyFile, g_key_file_free>;
using GMainContextPtr = ReleasedPtr<GMainContext, g_main_context_unref>;
using GSourcePtr = ReleasedPtr<GSource, g_source_unref>;
// Owns the list cells only; the elements stay with whoever owns them.
using GListPtr = ReleasedPtr<GList, g_list_free>;

}  // namespace murmelo::platform
