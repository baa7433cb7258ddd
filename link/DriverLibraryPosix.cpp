#include "DriverLibrary.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace driverlib {

void* Open(const std::string& path, std::string* error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        *error = why ? why : path;
    }
    return handle;
}

void* Symbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

void Close(void* library) {
    ::dlclose(library);
}

std::vector<std::string> Candidates() {
    std::vector<std::string> candidates;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // An installed program keeps it in its private folder; the build tree in lib/.
        candidates.push_back((exe.parent_path() / KORVANE_PRIVATE_LIBDIR_FROM_BIN / "libtarvo.so")
                                 .lexically_normal()
                                 .string());
        candidates.push_back((exe.parent_path() / ".." / "lib" / "libtarvo.so").lexically_normal().string());
    }
    candidates.push_back("libtarvo.so");
    return candidates;
}

} // namespace driverlib
