#include "AtomicFile.h"

#include "DurableFile.h"
#include "FileCalls.h"
#include "FileWrite.h"

#include <cerrno>
#include <unistd.h>

namespace fileio {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string Quoted(const std::filesystem::path& path) {
    return "\"" + Utf8Of(path) + "\"";
}

} // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : m_target(std::move(target)) {
    if (const std::string unsafe = UnsafeLink(m_target.string()); !unsafe.empty()) {
        m_error = "Cannot write " + Quoted(m_target) + ": " + unsafe;
        return;
    }
    // A link stays a link: the file it points to is the one replaced.
    std::error_code ec;
    if (std::filesystem::is_symlink(m_target, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(m_target, ec);
        if (!ec)
            m_target = resolved;
    }
    if (m_target.filename().empty()) {
        Fail("Cannot write " + Quoted(m_target), EISDIR);
        return;
    }
    const auto existing = std::filesystem::status(m_target, ec);
    const bool exists = std::filesystem::exists(existing);
    if (exists && !std::filesystem::is_regular_file(existing)) {
        m_error = "Cannot write " + Quoted(m_target) + ": not a regular file";
        return;
    }
    // Renaming would replace a read-only file; refuse as writing in place would.
    if (const int error = exists ? CheckWritable(m_target) : 0; error != 0) {
        Fail("Cannot write " + Quoted(m_target), error);
        return;
    }
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temp = TemporaryNameBeside(m_target.parent_path().empty() ? std::filesystem::path(".") / m_target
                                                                    : m_target);
        // 0666 lets the umask decide, as for any new file of the user's.
        m_fd = OpenFile(m_temp, kWrite | kCreate | kExclusive, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        m_temp.clear();
        Fail("Cannot write " + Quoted(m_target), error);
        return;
    }
    if (exists)
        CopyPermissions(m_fd, m_target);
    m_buffer.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!m_committed)
        Discard();
}

bool AtomicFileWriter::Append(std::string_view bytes) {
    if (!m_error.empty() || m_committed)
        return false;
    if (m_buffer.size() + bytes.size() > kBufferSize && !Flush())
        return false;
    if (bytes.size() >= kBufferSize) {
        m_buffer.assign(bytes);
        return Flush();
    }
    m_buffer.append(bytes);
    return true;
}

bool AtomicFileWriter::Flush() {
    if (const int error = WriteAll(m_fd, m_buffer); error != 0)
        return Fail("Cannot write " + Quoted(m_target), error);
    m_buffer.clear();
    return true;
}

bool AtomicFileWriter::Commit() {
    if (!m_error.empty() || m_committed)
        return m_committed;
    if (!Flush())
        return false;
    if (const int error = SyncAll(m_fd); error != 0)
        return Fail("Cannot write " + Quoted(m_target), error);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return Fail("Cannot write " + Quoted(m_target), errno);
    if (const int error = RenameOver(m_temp, m_target); error != 0)
        return Fail("Cannot replace " + Quoted(m_target), error);
    m_committed = true;
    // The rename itself survives a crash only once the folder is synced.
    const auto folder = m_target.parent_path().empty() ? std::filesystem::path(".") : m_target.parent_path();
    (void)SyncFolder(folder);
    return true;
}

bool AtomicFileWriter::Fail(const std::string& what, int error) {
    if (m_error.empty())
        m_error = what + ": " + ErrorText(error);
    Discard();
    return false;
}

void AtomicFileWriter::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        (void)RemoveFile(m_temp);
        m_temp.clear();
    }
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string* error) {
    AtomicFileWriter writer(target);
    const bool ok = writer.Append(bytes) && writer.Commit();
    if (!ok && error)
        *error = writer.Error();
    return ok;
}

} // namespace fileio
