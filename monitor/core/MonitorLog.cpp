#include "MonitorLog.h"

#include "CsvText.h"
#include "EntryFields.h"
#include "FileWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view LINE_END = "\r\n";

using fileio::ErrorText;

} // namespace

MonitorLog::~MonitorLog() {
    Close();
}

std::string MonitorLog::Header() {
    return EntryCsvHeader();
}

bool MonitorLog::Open(const std::string& path) {
    Close();
    m_path = path;
    m_reason.clear();
    m_failed = false;
    m_buffer.clear();

    // Non-blocking only for the open itself: a fifo without a reader would
    // otherwise hang the page; it is refused below.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        Fail(ErrorText(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        ::close(fd);
        Fail("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_buffer = Header();
    if (!Flush()) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void MonitorLog::WriteLine(std::string_view text) {
    if (m_fd < 0 || m_failed)
        return;
    fileio::AppendCsvField(m_buffer, text); // the whole line is one field
    m_buffer.append(LINE_END);
}

bool MonitorLog::Flush() {
    if (m_fd < 0 || m_failed)
        return !m_failed;
    if (m_buffer.empty())
        return true;
    // Lines written to a file that is no longer at its path reach nobody.
    struct stat now {};
    if (::stat(m_path.c_str(), &now) != 0 || now.st_dev != m_device || now.st_ino != m_inode) {
        Fail("the file was removed or replaced");
        return false;
    }
    if (const int error = fileio::WriteAll(m_fd, m_buffer); error != 0) {
        Fail(ErrorText(error));
        return false;
    }
    m_buffer.clear();
    // Devices that cannot sync (EINVAL) have nothing to lose by it.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        Fail(ErrorText(errno));
        return false;
    }
    return true;
}

bool MonitorLog::Close() {
    if (m_fd < 0)
        return !m_failed;
    Flush();
    if (::close(m_fd) != 0 && !m_failed)
        Fail(ErrorText(errno));
    m_fd = -1;
    m_buffer.clear();
    return !m_failed;
}

void MonitorLog::Fail(const std::string& reason) {
    m_failed = true;
    m_reason = reason;
    m_buffer.clear();
}
