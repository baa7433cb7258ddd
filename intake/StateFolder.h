#pragma once
// The user's state folder, where entries taken out of a PLC wait until they
// are exported or logged: $XDG_STATE_HOME/Korvane, else ~/.local/state/Korvane.
#include <filesystem>
#include <string>

namespace intake {

std::filesystem::path StateFolder();
// Creates the folder (0700) when it is missing, its parent synced so that it
// lasts. False, with the reason in `error`, when it cannot be made or is not
// a real folder owned by the user (a symbolic link is refused, not followed);
// one that others may read is made private.
bool EnsureStateFolder(std::string* error);
// The check EnsureStateFolder ends with, one for each system: `folder` is a
// real folder of the user's, made private; else false with the reason.
bool CheckOwnFolder(const std::filesystem::path& folder, std::string* error);

} // namespace intake
