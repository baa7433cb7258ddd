#pragma once
// The monitor log: a CSV text file, a header of twenty column titles, then
// one line per entry with the entry's bytes as received. Lines collect in a
// buffer that Flush hands to the operating system and syncs. A write that
// fails leaves no torn line: the file is cut back to its last whole line.
// (Entries are safe before they reach the log: the monitor journal holds
// them from before their acknowledgement until the log has them.)
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

class MonitorLog {
public:
    MonitorLog() = default;
    ~MonitorLog();
    MonitorLog(const MonitorLog&) = delete;
    MonitorLog& operator=(const MonitorLog&) = delete;

    enum class Mode { Replace, Append, New };
    // Closes a log still open, creates the file at `path` (Replace empties an
    // existing one; Append keeps it and adds after its end; New refuses an
    // existing one) and writes the header into an empty file. False, with
    // Path() and Reason() set, when the file cannot be created or the header
    // cannot be written.
    bool Open(const std::string& path, Mode mode = Mode::Replace);
    // Adds `text` and a line end. Nothing without an open log or after a
    // write failed.
    void WriteLogLine(std::string_view text);
    // Writes what is buffered and syncs it to the file. False when this or an
    // earlier write failed.
    bool Flush();
    // Flushes and closes. False when the log failed at any point of its run;
    // without an open log, true.
    bool Close();
    // Closes the file without writing what is buffered and counts the log as
    // failed for `reason`: nothing more may go into it.
    void Abandon(const std::string& reason);

    bool IsOpen() const { return m_fd >= 0; }
    bool Failed() const { return m_failed; }
    // The file of the last Open, and why it failed (empty while all is well).
    const std::string& Path() const { return m_path; }
    const std::string& Reason() const { return m_reason; }

    // Bytes of the file after the last successful flush, and entry lines
    // written by this log that are on disk.
    unsigned long long Size() const { return m_size; }
    // Bytes of the file once what is buffered is flushed.
    unsigned long long Length() const { return m_size + m_buffer.size(); }
    long long LinesOnDisk() const { return m_linesOnDisk; }

    // The header line: "Data1," to "Data20," and CR LF.
    static std::string Header();
    // An entry's line as the log holds it.
    static std::string Line(std::string_view text);

private:
    void Fail(const std::string& reason);
    void CutBack(const std::string& reason);

    int m_fd = -1;
    std::uint64_t m_device = 0; // of the file created, to notice it removed or replaced
    std::uint64_t m_inode = 0;
    bool m_failed = false;
    std::string m_path;
    std::string m_reason;
    std::string m_buffer;
    unsigned long long m_size = 0;
    long long m_linesOnDisk = 0;
    long long m_linesBuffered = 0;
    std::vector<std::size_t> m_lineEnds; // where each buffered entry line ends
    std::size_t m_headerEnd = 0;         // the header's end when it is buffered
};

} // namespace monitor
