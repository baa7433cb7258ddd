#include "CrashModel.h"

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace durability {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSector = 512;

std::string Unhex(std::string_view hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    return out;
}

std::string Parent(const std::string& key) {
    const auto slash = key.rfind('/');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// The bytes a file may hold when the sectors from its first unsynced change
// up to a boundary reached the disk and the rest did not.
std::string Torn(const std::string& synced, const std::string& written, std::mt19937_64& random) {
    std::size_t first = 0;
    while (first < synced.size() && first < written.size() && synced[first] == written[first])
        ++first;
    if (first == synced.size() && first == written.size())
        return synced;
    std::vector<std::size_t> cuts;
    for (std::size_t b = (first / kSector + 1) * kSector; b < written.size(); b += kSector)
        cuts.push_back(b);
    if (cuts.empty())
        return synced;
    const std::size_t cut = cuts[std::uniform_int_distribution<std::size_t>(0, cuts.size() - 1)(random)];
    std::string out = synced;
    if (out.size() < cut)
        out.resize(cut, '\0');
    out.replace(0, cut, written, 0, cut);
    return out;
}

} // namespace

std::vector<FsOp> ReadFsLog(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    std::vector<FsOp> ops;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2)
            continue;
        FsOp op;
        op.kind = line[0];
        const std::string rest = line.substr(2);
        std::istringstream fields(rest);
        switch (op.kind) {
        case 'O': {
            fields >> op.fd >> op.number;
            std::string tail;
            std::getline(fields, tail);
            op.path = tail.substr(1);
            break;
        }
        case 'C':
            fields >> op.fd;
            break;
        case 'W': {
            std::string hex;
            fields >> op.fd >> op.number >> hex;
            op.data = Unhex(hex);
            break;
        }
        case 'T':
        case 'S':
            fields >> op.fd >> op.number;
            break;
        case 'R': {
            const auto tab = rest.find('\t');
            op.path = rest.substr(0, tab);
            op.to = rest.substr(tab + 1);
            break;
        }
        case 'U':
        case 'D':
            op.path = rest;
            break;
        default:
            throw std::runtime_error("unknown line in the file log: " + line);
        }
        ops.push_back(std::move(op));
    }
    return ops;
}

CrashModel::CrashModel(fs::path root, const std::vector<std::string>& folders)
    : m_root(root.lexically_normal().string()) {
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    m_names[""] = m_synced[""] = NewInode(true);
    for (const std::string& folder : folders)
        m_names[folder] = m_synced[folder] = NewInode(true);
}

int CrashModel::NewInode(bool folder) {
    m_inodes.push_back({folder, {}, {}});
    return static_cast<int>(m_inodes.size() - 1);
}

std::string CrashModel::Key(const std::string& path) const {
    const std::string normal = fs::path(path).lexically_normal().string();
    if (normal == m_root)
        return "";
    if (normal.compare(0, m_root.size() + 1, m_root + "/") != 0)
        return "\x01outside"; // a rename from or to a place outside the root
    std::string key = normal.substr(m_root.size() + 1);
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

std::string CrashModel::PathOf(int fd) const {
    const auto found = m_fds.find(fd);
    if (found == m_fds.end())
        return "?";
    for (const auto& [key, inode] : m_names)
        if (inode == found->second)
            return key.empty() ? "." : key;
    return "(removed file)";
}

void CrashModel::Apply(const FsOp& op) {
    switch (op.kind) {
    case 'O': {
        const std::string key = Key(op.path);
        auto found = m_names.find(key);
        int inode = -1;
        if (found != m_names.end()) {
            inode = found->second;
            if ((op.number & O_TRUNC) && !m_inodes[inode].folder)
                m_inodes[inode].bytes.clear();
        } else if (op.number & O_CREAT) {
            inode = NewInode(false);
            m_names[key] = inode;
        }
        if (inode >= 0)
            m_fds[op.fd] = inode;
        else
            m_fds.erase(op.fd);
        break;
    }
    case 'C':
        m_fds.erase(op.fd);
        break;
    case 'W': {
        const auto found = m_fds.find(op.fd);
        if (found == m_fds.end())
            break;
        std::string& bytes = m_inodes[found->second].bytes;
        const auto at = static_cast<std::size_t>(op.number);
        if (bytes.size() < at + op.data.size())
            bytes.resize(at + op.data.size(), '\0');
        bytes.replace(at, op.data.size(), op.data);
        break;
    }
    case 'T': {
        const auto found = m_fds.find(op.fd);
        if (found != m_fds.end())
            m_inodes[found->second].bytes.resize(static_cast<std::size_t>(op.number), '\0');
        break;
    }
    case 'R': {
        const std::string from = Key(op.path), to = Key(op.to);
        const auto found = m_names.find(from);
        if (found == m_names.end())
            break;
        const int inode = found->second;
        // A folder takes its names along.
        std::map<std::string, int> moved;
        for (auto it = m_names.lower_bound(from + "/");
             it != m_names.end() && it->first.starts_with(from + "/");) {
            moved[to + it->first.substr(from.size())] = it->second;
            it = m_names.erase(it);
        }
        m_names.erase(from);
        for (auto it = m_names.lower_bound(to + "/"); it != m_names.end() && it->first.starts_with(to + "/");)
            it = m_names.erase(it);
        m_names[to] = inode;
        m_names.insert(moved.begin(), moved.end());
        m_names.erase("\x01outside");
        break;
    }
    case 'U':
        m_names.erase(Key(op.path));
        break;
    case 'D':
        m_names[Key(op.path)] = NewInode(true);
        break;
    case 'S': {
        const auto found = m_fds.find(op.fd);
        if (found == m_fds.end())
            break;
        Inode& inode = m_inodes[found->second];
        if (!inode.folder) {
            inode.synced = inode.bytes;
            break;
        }
        // A folder's sync makes its names as they are now the ones that last.
        std::string folder = "\x01none";
        for (const auto& [key, number] : m_names)
            if (number == found->second)
                folder = key;
        for (auto it = m_synced.begin(); it != m_synced.end();)
            it = !it->first.empty() && Parent(it->first) == folder ? m_synced.erase(it) : std::next(it);
        for (const auto& [key, number] : m_names)
            if (!key.empty() && Parent(key) == folder)
                m_synced[key] = number;
        break;
    }
    default:
        break;
    }
}

FileTree CrashModel::Tree(Names names, Bytes bytes, std::mt19937_64& random) const {
    const auto& entries = names == Names::Synced ? m_synced : m_names;
    FileTree tree;
    for (const auto& [key, number] : entries) {
        // Only what its folders lead to is found.
        if (key.empty() || (!Parent(key).empty() && !tree.count(Parent(key))))
            continue;
        const Inode& inode = m_inodes[number];
        if (inode.folder)
            tree[key] = std::nullopt;
        else
            tree[key] = bytes == Bytes::Synced ? inode.synced : Torn(inode.synced, inode.bytes, random);
    }
    return tree;
}

std::vector<CrashPoint> CrashModel::Points(const std::vector<FsOp>& ops) const {
    CrashModel model = *this;
    std::vector<CrashPoint> points;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind == 'S')
            points.push_back({i, ops[i].number, "sync of " + model.PathOf(ops[i].fd)});
        model.Apply(ops[i]);
    }
    points.push_back({ops.size(), 0, "the end of the run"});
    return points;
}

FileTree CrashModel::At(const std::vector<FsOp>& ops, const CrashPoint& point, Names names, Bytes bytes,
                        std::mt19937_64& random) const {
    CrashModel model = *this;
    for (std::size_t i = 0; i < point.op && i < ops.size(); ++i)
        model.Apply(ops[i]);
    return model.Tree(names, bytes, random);
}

std::vector<std::string> CrashModel::NotLasting(const std::vector<FsOp>& ops) const {
    CrashModel model = *this;
    for (const FsOp& op : ops)
        model.Apply(op);
    std::vector<std::string> names;
    for (const auto& [key, inode] : model.m_names)
        if (const auto synced = model.m_synced.find(key);
            synced == model.m_synced.end() || synced->second != inode)
            names.push_back(key + " (made)");
    for (const auto& [key, inode] : model.m_synced)
        if (!model.m_names.count(key))
            names.push_back(key + " (removed)");
    return names;
}

void Materialise(const FileTree& tree, const fs::path& root) {
    for (const auto& item : fs::directory_iterator(root))
        fs::remove_all(item.path());
    for (const auto& [key, bytes] : tree) {
        const fs::path path = root / key;
        if (!bytes) {
            fs::create_directory(path);
            fs::permissions(path, fs::perms::owner_all);
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
}

std::string Describe(const FileTree& tree) {
    std::string text;
    for (const auto& [key, bytes] : tree)
        text += "  " + key + (bytes ? " (" + std::to_string(bytes->size()) + " bytes)" : "/") + "\n";
    return text.empty() ? "  (nothing)\n" : text;
}

} // namespace durability
