#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "core/result.h"

namespace murmelo::platform {

// A library loaded when a feature first needs it rather than with the program, so that the
// libraries it brings are not mapped and linked before the first window opens.
class SharedLibrary {
public:
    // `file_name` is a name the dynamic loader looks up, or a path; the error is the loader's.
    static Result<SharedLibrary> open(const std::string& file_name);

    // Sets `entry` to the library's function `name`; false when it has none.
    template <typename Function>
    bool find(const char* name, Function& entry) const {
        static_assert(std::is_pointer_v<Function>);
        entry = reinterpret_cast<Function>(symbol(name));
        return entry != nullptr;
    }

    // Leaves the library loaded for the rest of the process: once its functions are handed out
    // (or it has registered types), unloading it would pull code from under their callers.
    void keep_loaded();

private:
    struct Close {
        void operator()(void* handle) const;
    };
    explicit SharedLibrary(void* handle) : m_handle(handle) {}
    void* symbol(const char* name) const;

    std::unique_ptr<void, Close> m_handle;
};

}  // namespace murmelo::platform
