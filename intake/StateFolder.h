#pragma once
// The user's state folder, where entries taken out of a PLC wait until they
// are exported or logged: $XDG_STATE_HOME/Korvane, else ~/.local/state/Korvane.
#include <filesystem>
#include <string>

namespace intake {

std::filesystem::path StateFolder();
// Creates the folder (0700) when it is missing. False, with the reason in
// `error`, when it cannot be made or is not a folder.
bool EnsureStateFolder(std::string* error);

} // namespace intake
