// The automation runner: the korvane program with the hooks that the
// screenshot script and the tests of the built program drive it by.
#include "Automation.h"
#include "KorvaneMain.h"

#include <memory>

int main(int argc, char** argv) {
    return KorvaneMain(argc, argv, [] { return std::make_unique<AutomationHooks>(); });
}
