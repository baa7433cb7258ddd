#pragma once
// What a power loss can leave of the files a program changed: the log that
// FsRecorder wrote is replayed, and at each sync the files are built as the
// disk may hold them at that moment. Only what was synced is certain: a
// file's bytes once the file was synced, a folder's names once the folder
// was synced; the rest may be there, be partly there or be missing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace durability {

// One recorded call (see FsRecorder.cpp for the log's lines).
struct FsOp {
    char kind = 0;
    int fd = -1;
    long long number = 0; // flags, offset, length or the sync's monotonic time in ns
    std::string path, to, data;
};

std::vector<FsOp> ReadFsLog(const std::filesystem::path& log);

// The files below the root at a moment: path relative to the root, then the
// bytes of a file or nullopt for a folder.
using FileTree = std::map<std::string, std::optional<std::string>>;

// How the names and the bytes not yet synced are taken.
enum class Names { Synced, AsWritten }; // folder entries: only synced ones, or every one made
enum class Bytes { Synced, Torn };      // file bytes: only synced ones, or unsynced ones torn at a sector

struct CrashPoint {
    std::size_t op = 0;        // the sync about to take effect (ops.size(): the end of the run)
    long long monotonicNs = 0; // when it was called (0 at the end of the run)
    std::string what;          // "fsync of state/Korvane/x.journal"
};

class CrashModel {
public:
    // The files below `root` at the start: `folders` (relative, synced), empty.
    explicit CrashModel(std::filesystem::path root, const std::vector<std::string>& folders = {});

    // Every sync of the log, and the end of the run.
    std::vector<CrashPoint> Points(const std::vector<FsOp>& ops) const;
    // The files a power loss right before `point` may leave; torn writes are
    // cut at a sector boundary drawn from `random`.
    FileTree At(const std::vector<FsOp>& ops, const CrashPoint& point, Names names, Bytes bytes,
                std::mt19937_64& random) const;

    // The names made, renamed or removed that a power loss after the run
    // could still undo: their folder was not synced after the change.
    std::vector<std::string> NotLasting(const std::vector<FsOp>& ops) const;

private:
    void Apply(const FsOp& op);
    FileTree Tree(Names names, Bytes bytes, std::mt19937_64& random) const;
    std::string PathOf(int fd) const;

    struct Inode {
        bool folder = false;
        std::string bytes;  // as written
        std::string synced; // as synced
    };
    std::string Key(const std::string& path) const;
    int NewInode(bool folder);

    std::string m_root;
    std::vector<Inode> m_inodes;
    std::map<std::string, int> m_names;  // path below the root -> inode, as done
    std::map<std::string, int> m_synced; // the same, as synced
    std::map<int, int> m_fds;
};

// Replaces whatever is below `root` with `tree`.
void Materialise(const FileTree& tree, const std::filesystem::path& root);
// A short text of the tree for messages: each file with its size.
std::string Describe(const FileTree& tree);

} // namespace durability
