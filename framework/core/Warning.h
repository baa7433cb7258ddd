#pragma once
// A warning for whoever runs the program (standard error, or what a test
// installed): WarningQt.cpp through Qt's message handler, WarningStderr.cpp
// on Windows, which has no Qt.
#include <string>

namespace fw {

void Warn(const std::string& text);

} // namespace fw
