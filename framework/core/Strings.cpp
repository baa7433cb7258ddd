#include "Strings.h"

#include <mutex>

namespace fw {
namespace {
std::mutex g_mutex;
std::shared_ptr<const IStringSource> g_module;
std::shared_ptr<const IStringSource> g_executable;
} // namespace

void SetStringSources(std::shared_ptr<const IStringSource> module,
                      std::shared_ptr<const IStringSource> executable) {
    std::lock_guard lock(g_mutex);
    g_module = std::move(module);
    g_executable = std::move(executable);
}

std::string LoadString(unsigned id) {
    std::shared_ptr<const IStringSource> module, executable;
    {
        std::lock_guard lock(g_mutex);
        module = g_module;
        executable = g_executable;
    }
    for (const auto& source : {module, executable}) {
        if (!source)
            continue;
        if (auto text = source->Find(id))
            return *text;
    }
    return {};
}

} // namespace fw
