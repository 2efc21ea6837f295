#include "platform/linux/shared_library.h"

#include <dlfcn.h>

namespace murmelo::platform {

void SharedLibrary::Close::operator()(void* handle) const { dlclose(handle); }

Result<SharedLibrary> SharedLibrary::open(const std::string& file_name) {
    void* handle = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return Error{why ? why : "cannot load " + file_name};
    }
    return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const { return dlsym(m_handle.get(), name); }

void SharedLibrary::keep_loaded() { (void)m_handle.release(); }

}  // namespace murmelo::platform
