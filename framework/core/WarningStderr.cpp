#include "Warning.h"

#include <cstdio>

namespace fw {

void Warn(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace fw
