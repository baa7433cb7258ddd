#pragma once
// What makes a new or replaced file survive a power loss: its bytes synced
// before it gets its name, and the folder synced after the rename, since a
// rename lives in the folder until that is synced. Built on FileCalls.h, so
// it holds on both systems (Windows' replace writes through by itself).
#include <filesystem>

namespace fileio {

// A new name beside `target` for a temporary file, different at each call:
// ".<name>.<random>.tmp" in the same folder (so a rename cannot cross devices).
std::filesystem::path TemporaryNameBeside(const std::filesystem::path& target);

// Renames `from` to `to` (replacing it) and syncs their folder. 0, or the
// errno of the failure (a failed folder sync counts: the rename may not last).
int RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to);
// RenameDurably for a `to` that `toFd` holds open: FileCalls.h's
// RenameOverOpen, so on Windows `toFd` is closed first (and set to -1).
int RenameDurablyOverOpen(const std::filesystem::path& from, const std::filesystem::path& to, int& toFd);

} // namespace fileio
