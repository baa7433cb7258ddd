#include "AtomicFile.h"

#include "DurableFile.h"
#include "FileWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string Quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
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
    struct stat existing {};
    const bool exists = ::stat(m_target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        m_error = "Cannot write " + Quoted(m_target) + ": not a regular file";
        return;
    }
    // Renaming would replace a read-only file; refuse as writing in place would.
    if (exists && ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0) {
        Fail("Cannot write " + Quoted(m_target), errno);
        return;
    }
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temp = TemporaryNameBeside(m_target.parent_path().empty() ? std::filesystem::path(".") / m_target
                                                                    : m_target);
        // 0666 lets the umask decide, as for any new file of the user's.
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
        (void)::fchmod(m_fd, existing.st_mode & 07777);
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
    if (::fsync(m_fd) != 0)
        return Fail("Cannot write " + Quoted(m_target), errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return Fail("Cannot write " + Quoted(m_target), errno);
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
        return Fail("Cannot replace " + Quoted(m_target), errno);
    m_committed = true;
    // The rename itself survives a crash only once the folder is synced.
    (void)SyncFolder(m_target.parent_path());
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
        ::unlink(m_temp.c_str());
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
