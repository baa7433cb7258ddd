// The OLE2 compound file around the "Workbook" stream (libgsf), and saving
// through a temporary file renamed over the target.
#include "BiffReader.h"
#include "BiffWriter.h"
#include "Unicode.h"
#include "Workbook.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xls {

namespace {

// libgsf registers its object types on first use without a lock, so two
// threads meeting a type for the first time can make one of them fail.
// Register every type used here once, before any thread needs it.
void InitGsf() {
    static const bool once = [] {
        gsf_init();
        (void)gsf_input_memory_get_type();
        (void)gsf_input_stdio_get_type();
        (void)gsf_infile_msole_get_type();
        (void)gsf_output_stdio_get_type();
        (void)gsf_outfile_msole_get_type();
        return true;
    }();
    (void)once;
}

struct Unref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GsfPtr = std::unique_ptr<T, Unref>;

std::string GErrorText(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error)
        g_error_free(error);
    return text;
}

constexpr unsigned char kOleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// A helpful word on what a file is when it is not an OLE2 compound file.
std::string NotOleReason(const std::uint8_t* data, std::size_t size) {
    if (size >= 4 && data[0] == 'P' && data[1] == 'K' && data[2] == 3 && data[3] == 4)
        return "it is a zip file (perhaps an .xlsx workbook); only .xls (Excel 97 and later, BIFF8) "
               "workbooks can be read";
    if (size >= 4 && data[0] == 0x09 &&
        (data[1] == 0x00 || data[1] == 0x02 || data[1] == 0x04 || data[1] == 0x08))
        return "it is a worksheet of an old format (Excel 2.x to 4.x); only Excel 97 and later (BIFF8) "
               "workbooks can be read";
    if (size == 0)
        return "the file is empty";
    return "it is not an .xls workbook (no OLE2 compound file signature)";
}

// Compound file names compare without regard to case; some writers spell
// the stream "WORKBOOK".
GsfInput* FindChild(GsfInfile* root, const char* name) {
    const int count = gsf_infile_num_children(root);
    for (int i = 0; i < count; ++i) {
        const char* childName = gsf_infile_name_by_index(root, i);
        if (childName && EqualsAsciiNoCase(childName, name))
            return gsf_infile_child_by_index(root, i);
    }
    return nullptr;
}

bool HasChild(GsfInfile* root, const char* name) {
    GsfPtr<GsfInput> child(FindChild(root, name));
    return child != nullptr;
}

} // namespace

namespace {

// The stream in pages of its own: the reader hands back each part it has
// parsed, so that a large workbook is not held as bytes and as a model at
// the same time.
class StreamPages {
public:
    explicit StreamPages(std::size_t size) : m_size(size) {
        if (size == 0)
            return;
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_data = static_cast<std::uint8_t*>(p);
    }
    ~StreamPages() {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    StreamPages(const StreamPages&) = delete;
    StreamPages& operator=(const StreamPages&) = delete;

    std::uint8_t* data() { return m_data; }
    // The whole pages within [begin, end) go back to the system.
    void Release(std::size_t begin, std::size_t end) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        begin = (begin + page - 1) / page * page;
        end = std::min(end, m_size) / page * page;
        if (end > begin)
            ::madvise(m_data + begin, end - begin, MADV_DONTNEED);
    }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size;
};

// `head` holds the file's first bytes (up to eight) for telling what it is.
// `fileDone` is called once the Workbook stream is out of the file, before
// it is parsed: the file's bytes may go then.
Workbook ReadCompound(GsfInput* input, const std::uint8_t* head, std::size_t size, const std::string& name,
                      const std::function<void()>& fileDone = {}) {
    if (size < sizeof kOleSignature || std::memcmp(head, kOleSignature, sizeof kOleSignature) != 0)
        throw WorkbookError(name + ": " + NotOleReason(head, size));
    GError* error = nullptr;
    GsfPtr<GsfInfile> root(gsf_infile_msole_new(input, &error));
    if (!root)
        throw WorkbookError(name + ": the compound file is damaged (" +
                            GErrorText(error, "unreadable directory") + ")");
    GsfPtr<GsfInput> stream(FindChild(root.get(), "Workbook"));
    if (!stream) {
        if (HasChild(root.get(), "Book"))
            throw WorkbookError(name +
                                ": it is an Excel 5.0/95 (BIFF5) workbook; only Excel 97 and later (BIFF8) "
                                "workbooks can be read");
        if (HasChild(root.get(), "EncryptedPackage"))
            throw WorkbookError(name +
                                ": the workbook is encrypted (protected by a password to open); encrypted "
                                "workbooks cannot be read");
        throw WorkbookError(name + ": it holds no Workbook stream (not an Excel workbook)");
    }
    const gsf_off_t length = gsf_input_size(stream.get());
    // A stream cannot hold more than the file around it.
    if (length < 0 || static_cast<std::uint64_t>(length) > size)
        throw WorkbookError(name + ": the Workbook stream claims " + std::to_string(length) +
                            " bytes in a file of " + std::to_string(size));
    StreamPages biff(static_cast<std::size_t>(length));
    if (length > 0 && !gsf_input_read(stream.get(), static_cast<std::size_t>(length), biff.data()))
        throw WorkbookError(name +
                            ": the Workbook stream cannot be read whole (the compound file is damaged)");
    stream.reset();
    const bool macros = HasChild(root.get(), "_VBA_PROJECT_CUR") || HasChild(root.get(), "_VBA_PROJECT");
    root.reset();
    if (fileDone)
        fileDone();
    Workbook workbook =
        ParseWorkbookStream(biff.data(), static_cast<std::size_t>(length), name,
                            [&biff](std::size_t begin, std::size_t end) { biff.Release(begin, end); });
    if (macros)
        NoteUnreproducible(workbook, "macros");
    return workbook;
}

} // namespace

Workbook ReadWorkbookFromMemory(const void* data, std::size_t size, const std::string& name) {
    InitGsf();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    GsfPtr<GsfInput> input(gsf_input_memory_new(bytes, static_cast<gsf_off_t>(size), FALSE));
    return ReadCompound(input.get(), bytes, size, name);
}

Workbook ReadWorkbookFromBytes(std::vector<std::uint8_t> bytes, const std::string& name) {
    InitGsf();
    GsfPtr<GsfInput> input(gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE));
    return ReadCompound(input.get(), bytes.data(), bytes.size(), name, [&] {
        input.reset();
        std::vector<std::uint8_t>().swap(bytes);
    });
}

Workbook ReadWorkbook(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw WorkbookError(path + ": cannot open the file (" + std::strerror(errno) + ")");
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw WorkbookError(path + ": not a regular file");
        // Sheet offsets are 32 bits and compound files of this kind stop at 2 GiB.
        if (st.st_size > 0x7FFFFFFF)
            throw WorkbookError(path + ": the file is larger than an .xls workbook can be");
        // The compound file is read through the open file rather than copied
        // into memory whole: only the Workbook stream is held, and that in
        // parts (see StreamPages).
        std::uint8_t head[sizeof kOleSignature] = {};
        ssize_t got;
        while ((got = ::pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
        }
        if (got < 0)
            throw WorkbookError(path + ": cannot read the file (" + std::strerror(errno) + ")");
        const auto size = static_cast<std::size_t>(st.st_size);
        if (static_cast<std::size_t>(got) < std::min(size, sizeof head))
            throw WorkbookError(path + ": the file shrank while it was read");
        InitGsf();
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        FILE* file = copy < 0 ? nullptr : ::fdopen(copy, "rb");
        if (!file) {
            if (copy >= 0)
                ::close(copy);
            throw WorkbookError(path + ": cannot read the file (" + std::strerror(errno) + ")");
        }
        GsfPtr<GsfInput> input(gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
        if (!input) {
            std::fclose(file);
            throw WorkbookError(path + ": cannot read the file");
        }
        Workbook workbook = ReadCompound(input.get(), head, size, path);
        ::close(fd);
        return workbook;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

namespace {

// A file of our own beside the target; removed again unless committed.
class TempFile {
public:
    TempFile(const std::filesystem::path& target, mode_t mode) {
        static std::atomic<unsigned> counter{0};
        const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
            // Stay within the file name length limit whatever the target's name.
            m_path =
                dir / ("." + target.filename().string().substr(0, 200) + "." + std::to_string(::getpid()) +
                       "-" + std::to_string(counter++) + "-" + std::to_string(stamp % 100000) + ".tmp");
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (m_fd >= 0 || errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            throw Fail("cannot create a temporary file beside it");
    }
    ~TempFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed)
            ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd; }
    const std::filesystem::path& path() const { return m_path; }

    void CommitAs(const std::filesystem::path& target) {
        if (::fsync(m_fd) != 0)
            throw Fail("cannot write");
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            throw Fail("cannot write");
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            throw Fail("cannot replace it");
        m_committed = true;
        // Make the rename itself durable.
        const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }

private:
    static WorkbookError Fail(const std::string& what) {
        return WorkbookError(what + " (" + std::strerror(errno) + ")");
    }

    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_committed = false;
};

} // namespace

namespace {

WorkbookError WriteFailed(int error) {
    return WorkbookError(std::string("cannot write (") + std::strerror(error) + ")");
}

// The compound file written straight into a temporary file beside the target,
// the workbook stream piece by piece as it is made: libgsf passes large
// streams through, so the workbook is never held whole in memory. Nothing is
// created before the first piece, which comes only once the workbook has
// passed every check.
class CompoundWriter {
public:
    explicit CompoundWriter(const std::string& path) : m_path(path) {}
    ~CompoundWriter() {
        // libgsf lets go of its outputs before their file is closed.
        m_stream.reset();
        m_ole.reset();
        m_sink.reset();
        if (m_file)
            std::fclose(m_file);
    }
    CompoundWriter(const CompoundWriter&) = delete;
    CompoundWriter& operator=(const CompoundWriter&) = delete;

    void Write(const std::uint8_t* data, std::size_t size) {
        if (!m_temp)
            Open();
        if (!gsf_output_write(m_stream.get(), size, data))
            throw WriteFailed(errno);
    }

    void Commit() {
        if (!m_temp)
            throw WorkbookError("internal error: no workbook stream was written");
        if (!gsf_output_close(m_stream.get()) || !gsf_output_close(GSF_OUTPUT(m_ole.get())))
            throw WriteFailed(errno);
        FILE* file = m_file;
        m_file = nullptr;
        if (std::fflush(file) != 0 || std::ferror(file)) {
            const int error = errno;
            std::fclose(file);
            throw WriteFailed(error);
        }
        if (std::fclose(file) != 0)
            throw WriteFailed(errno);
        m_temp->CommitAs(m_path);
    }

private:
    void Open() {
        struct stat old {};
        const bool exists = ::stat(m_path.c_str(), &old) == 0;
        if (exists && !S_ISREG(old.st_mode))
            throw WorkbookError("it is not a regular file");
        m_temp.emplace(m_path, exists ? (old.st_mode & 07777) : 0666);
        if (exists) {
            // Keep the old file's owner and rights (the umask applied at creation).
            if (::fchown(m_temp->fd(), old.st_uid, old.st_gid) != 0) {
                // Only root may give a file away; a file of our own stays ours.
            }
            ::fchmod(m_temp->fd(), old.st_mode & 07777);
        }
        // A stream of its own on a second descriptor; the first stays for the sync.
        const int fd = ::dup(m_temp->fd());
        m_file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!m_file) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            throw WriteFailed(error);
        }
        InitGsf();
        m_sink.reset(gsf_output_stdio_new_FILE(m_temp->path().c_str(), m_file, TRUE));
        if (m_sink)
            m_ole.reset(gsf_outfile_msole_new(m_sink.get()));
        if (m_ole)
            m_stream.reset(gsf_outfile_new_child(m_ole.get(), "Workbook", FALSE));
        if (!m_stream)
            throw WorkbookError("cannot create the compound file");
    }

    std::string m_path;
    std::optional<TempFile> m_temp;
    FILE* m_file = nullptr;
    GsfPtr<GsfOutput> m_sink;
    GsfPtr<GsfOutfile> m_ole;
    GsfPtr<GsfOutput> m_stream;
};

} // namespace

void WriteWorkbook(const Workbook& workbook, const std::string& path) {
    try {
        CompoundWriter writer(path);
        WriteWorkbookStream(workbook,
                            [&](const std::uint8_t* data, std::size_t size) { writer.Write(data, size); });
        writer.Commit();
    } catch (const WorkbookError& e) {
        throw WorkbookError(path + ": " + e.what());
    }
}

} // namespace xls
