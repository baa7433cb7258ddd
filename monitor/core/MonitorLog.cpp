#include "MonitorLog.h"

#include "CsvText.h"
#include "EntryFields.h"
#include "FileCalls.h"
#include "FileWrite.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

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

std::string MonitorLog::Line(std::string_view text) {
    std::string line;
    fileio::AppendCsvField(line, text); // the whole line is one field
    line.append(LINE_END);
    return line;
}

bool MonitorLog::Open(const std::string& path, Mode mode) {
    Close();
    m_path = path;
    m_reason.clear();
    m_failed = false;
    m_buffer.clear();
    m_size = 0;
    m_linesOnDisk = 0;
    m_linesBuffered = 0;
    m_lineEnds.clear();
    m_headerEnd = 0;

    if (const std::string unsafe = fileio::UnsafeLink(path); !unsafe.empty()) {
        Fail(unsafe);
        return false;
    }
    // Non-blocking only for the open itself: a fifo without a reader would
    // otherwise hang the page; it is refused below.
    const unsigned how = mode == Mode::Replace ? unsigned{fileio::kTruncate}
                         : mode == Mode::New   ? unsigned{fileio::kExclusive}
                                               : 0u;
    const int fd = fileio::OpenFile(fileio::PathFromUtf8(path), fileio::kWrite | fileio::kCreate | how, 0666);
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
    m_fd = fd;
    const fileio::FileIdentity identity = fileio::IdentityOf(fd);
    m_device = identity.device;
    m_inode = identity.inode;
    const off_t end = S_ISREG(info.st_mode) ? ::lseek(fd, 0, SEEK_END) : 0;
    m_size = end > 0 ? static_cast<unsigned long long>(end) : 0;
    const bool fresh = m_size == 0;
    if (fresh)
        m_buffer = Header();
    m_headerEnd = m_buffer.size();
    if (!Flush()) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // A new file's name lasts through a power loss only once its folder is
    // synced; the journal forgets entries the log holds, so it must last.
    if (const int error =
            fresh && S_ISREG(info.st_mode) ? fileio::SyncFolder(fileio::PathFromUtf8(path).parent_path()) : 0;
        error != 0) {
        ::close(m_fd);
        m_fd = -1;
        Fail(ErrorText(error));
        return false;
    }
    return true;
}

void MonitorLog::WriteLogLine(std::string_view text) {
    if (m_fd < 0 || m_failed)
        return;
    m_buffer.append(Line(text));
    ++m_linesBuffered;
    m_lineEnds.push_back(m_buffer.size());
}

bool MonitorLog::Flush() {
    if (m_fd < 0 || m_failed)
        return !m_failed;
    if (m_buffer.empty())
        return true;
    // Lines written to a file that is no longer at its path reach nobody.
    const fileio::FileIdentity now = fileio::IdentityOf(fileio::PathFromUtf8(m_path));
    if (!now.exists || now.device != m_device || now.inode != m_inode) {
        Fail("the file was removed or replaced");
        return false;
    }
    if (const int error = fileio::WriteAll(m_fd, m_buffer); error != 0) {
        CutBack(ErrorText(error));
        return false;
    }
    // Devices that cannot sync (EINVAL) have nothing to lose by it.
    if (const int error = fileio::SyncData(m_fd); error != 0 && error != EINVAL && error != EROFS) {
        CutBack(ErrorText(error));
        return false;
    }
    m_size += m_buffer.size();
    m_linesOnDisk += m_linesBuffered;
    m_linesBuffered = 0;
    m_buffer.clear();
    m_lineEnds.clear();
    m_headerEnd = 0;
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

void MonitorLog::Abandon(const std::string& reason) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    Fail(reason);
}

// A line half written would read as one more entry: the file goes back to
// its last whole line.
void MonitorLog::CutBack(const std::string& reason) {
    struct stat info {};
    if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<unsigned long long>(info.st_size) > m_size) {
        // The whole lines that made it stay, and are counted; the rest goes.
        const auto written = static_cast<std::size_t>(info.st_size - static_cast<off_t>(m_size));
        std::size_t keep = written >= m_headerEnd ? m_headerEnd : 0;
        long long lines = 0;
        for (std::size_t end : m_lineEnds) {
            if (end > written)
                break;
            keep = end;
            ++lines;
        }
        if (fileio::TruncateAt(m_fd, m_size + keep) == 0 && fileio::SyncData(m_fd) == 0) {
            m_size += keep;
            m_linesOnDisk += lines;
        } else if (fileio::TruncateAt(m_fd, m_size) != 0) {
            // Nothing more to do about it: the failure is what gets reported.
        }
    }
    Fail(reason);
}

void MonitorLog::Fail(const std::string& reason) {
    m_failed = true;
    m_reason = reason;
    m_buffer.clear();
    m_linesBuffered = 0;
    m_lineEnds.clear();
    m_headerEnd = 0;
}

} // namespace monitor
