#include "Commands.h"

namespace cli {

int RunCheck(const Arguments& args, PlcLink& link, const Console& console) {
    if (const int code = OpenLink(args, link, console); code != EXIT_OK)
        return code;
    return CheckOpenQueue(args, link, console, true);
}

} // namespace cli
