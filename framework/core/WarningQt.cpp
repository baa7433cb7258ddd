#include "Warning.h"

#include <QtGlobal>

namespace fw {

void Warn(const std::string& text) {
    qWarning("%s", text.c_str());
}

} // namespace fw
