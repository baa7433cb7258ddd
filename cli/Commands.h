#pragma once
// The commands of korvane-cli, one source file each. Each returns its exit code.
#include "CommandSupport.h"

class PlcLink;

namespace cli {

int RunCheck(const Arguments& args, PlcLink& link, const Console& console);
int RunUpload(const Arguments& args, PlcLink& link, const Console& console);
int RunMonitor(const Arguments& args, PlcLink& link, const Console& console);
int RunRecover(const Arguments& args, const Console& console);

} // namespace cli
