#pragma once
// The whole of the korvane program: its options, the simulated PLC when asked
// for, and the application. A runner for tests or screenshots passes its hooks.
#include "MainApp.h"

int KorvaneMain(int argc, char** argv, CMainApp::HooksMaker hooks = {});
