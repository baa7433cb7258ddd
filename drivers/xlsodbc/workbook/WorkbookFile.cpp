// The OLE2 compound file around the "Workbook" stream (libgsf), and saving
// through a temporary file renamed over the target.
#include "WorkbookFile.h"

#include "AsciiCase.h"
#include "BiffReader.h"
#include "BiffWriter.h"
#include "FileSafety.h"
#include "Unicode.h"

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
#include <mutex>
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

// libgsf reports damage it meets on stderr (CRITICAL and WARNING lines) before
// it returns the error we report through ODBC. While a thread of ours is in
// libgsf, its messages (and GObject's) are dropped; other threads' messages go
// on to GLib's default handler. The handlers are in place only while some
// thread is inside, so a host's own set-up is disturbed as little as may be.
class QuietGsf {
public:
    QuietGsf() {
        if (t_depth++ > 0)
            return;
        std::lock_guard lock(s_mutex);
        if (s_users++ == 0)
            for (std::size_t i = 0; i < std::size(kDomains); ++i)
                s_handlers[i] = g_log_set_handler(
                    kDomains[i], static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), &Drop,
                    nullptr);
    }
    ~QuietGsf() {
        if (--t_depth > 0)
            return;
        std::lock_guard lock(s_mutex);
        if (--s_users == 0)
            for (std::size_t i = 0; i < std::size(kDomains); ++i)
                g_log_remove_handler(kDomains[i], s_handlers[i]);
    }
    QuietGsf(const QuietGsf&) = delete;
    QuietGsf& operator=(const QuietGsf&) = delete;

private:
    static void Drop(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
        if (t_depth == 0)
            g_log_default_handler(domain, level, message, data);
    }

    static constexpr const char* kDomains[] = {"libgsf", "libgsf:msole", "libgsf:utils", "GLib-GObject"};
    static inline thread_local int t_depth = 0;
    static inline std::mutex s_mutex;
    static inline int s_users = 0;
    static inline guint s_handlers[std::size(kDomains)] = {};
};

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
        if (childName && ascii::EqualsIgnoringCase(childName, name))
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
    QuietGsf quiet;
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

namespace {

// The file behind `fd` is as fstat saw it in `st`.
bool Unchanged(int fd, const struct stat& st) {
    struct stat after {};
    return ::fstat(fd, &after) == 0 && after.st_size == st.st_size &&
           after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
           after.st_ctim.tv_sec == st.st_ctim.tv_sec && after.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
}

// The whole file behind `fd` as `st` describes it; empty when it changed
// while being read.
std::optional<std::vector<std::uint8_t>> ReadWhole(int fd, const std::string& path, const struct stat& st) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw WorkbookError(path + ": cannot read the file (" + ErrnoText(errno) + ")");
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done != bytes.size() || !Unchanged(fd, st))
        return std::nullopt;
    return bytes;
}

// The workbook read through the open file: only the Workbook stream is
// copied out, and that goes part by part as it is parsed.
Workbook ReadOpenFile(int fd, const struct stat& st, const std::string& path) {
    std::uint8_t head[sizeof kOleSignature] = {};
    ssize_t got;
    while ((got = ::pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        throw WorkbookError(path + ": cannot read the file (" + ErrnoText(errno) + ")");
    const auto size = static_cast<std::size_t>(st.st_size);
    if (static_cast<std::size_t>(got) < std::min(size, sizeof head))
        throw WorkbookError(path + ": the file shrank while it was read");
    InitGsf();
    // A descriptor of its own: libgsf moves its offset and closes it.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* file = copy < 0 ? nullptr : ::fdopen(copy, "rb");
    if (!file) {
        const int error = errno;
        if (copy >= 0)
            ::close(copy);
        throw WorkbookError(path + ": cannot read the file (" + ErrnoText(error) + ")");
    }
    GsfPtr<GsfInput> input(gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
    if (!input) {
        std::fclose(file);
        throw WorkbookError(path + ": cannot read the file");
    }
    return ReadCompound(input.get(), head, size, path);
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

} // namespace

Workbook ReadWorkbook(const std::string& path, FileIdentity& identity) {
    // A fifo, socket or device is refused before it is opened (a fifo would
    // block the open); the check after opening catches a swap in between.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        throw WorkbookError(path + ": cannot open the file (" + ErrnoText(errno) + ")");
    if (!S_ISREG(named.st_mode))
        throw WorkbookError(path + ": not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw WorkbookError(path + ": cannot open the file (" + ErrnoText(errno) + ")");
    const FdCloser closer{fd};
    // Someone writing the file in place meanwhile: read it again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw WorkbookError(path + ": not a regular file");
        // Sheet offsets are 32 bits and compound files of this kind stop at 2 GiB.
        if (st.st_size > 0x7FFFFFFF)
            throw WorkbookError(path + ": the file is larger than an .xls workbook can be");
        if (TimesMayHideAChange(st)) {
            // The times cannot vouch for the content: the workbook is read
            // from the very bytes its digest is taken of.
            auto bytes = ReadWhole(fd, path, st);
            if (!bytes)
                continue;
            identity = IdentityOf(st);
            identity.digest = DigestOf(bytes->data(), bytes->size());
            return ReadWorkbookFromBytes(std::move(*bytes), path); // the bytes go once the stream is out
        }
        std::optional<Workbook> book;
        try {
            book = ReadOpenFile(fd, st, path);
        } catch (const WorkbookError&) {
            if (Unchanged(fd, st))
                throw;
            continue; // damaged by a write going on meanwhile, perhaps
        }
        if (!Unchanged(fd, st))
            continue;
        identity = IdentityOf(st);
        return std::move(*book);
    }
    throw WorkbookError(path + ": the file kept changing while it was read");
}

Workbook ReadWorkbook(const std::string& path) {
    FileIdentity identity;
    return ReadWorkbook(path, identity);
}

namespace {

constexpr int kLockWaitMs = 20000;

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

WorkbookError Failed(const std::string& what, int error) {
    return WorkbookError(what + " (" + ErrnoText(error) + ")");
}

// Root may write whatever the mode says, so for root a file that grants write
// permission to nobody counts as read-only; everyone else gets the kernel's
// answer for the effective user (ACLs included).
void RequireWritable(const std::string& path, const struct stat& st) {
    const bool readOnly = ::geteuid() == 0
                              ? (st.st_mode & 0222) == 0
                              : ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
    if (readOnly) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw WorkbookError(std::string("the file is read-only (mode ") + mode +
                            "); give it write permission to change it");
    }
}

// The file a save replaces, locked for the length of the save and checked to
// be the file that was read. Locking the file itself (not a lock file beside
// it) leaves nothing behind; since a save renames a new file over the path, a
// lock won after waiting may be on a file the path no longer names, so the
// path is looked at again once the lock is held.
class Target {
    // Closed (letting go of the lock) also when the constructor throws.
    struct Descriptor {
        int fd = -1;
        ~Descriptor() { Reset(); }
        void Reset() {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    };

public:
    // `expected` null: whatever file is there (or none) may be replaced.
    Target(const std::string& path, const FileIdentity* expected) {
        if (expected && !expected->exists) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0)
                throw WorkbookChanged("another program or connection created the file after this connection "
                                      "found none there");
            return; // created with a rename that refuses to replace anything
        }
        for (int attempt = 0; !m_existing; ++attempt) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) {
                if (errno == ENOENT && expected)
                    throw WorkbookChanged("the file was removed or renamed after this connection read it");
                if (errno == ENOENT || errno == ENOTDIR)
                    return;
                throw Failed("cannot examine the file", errno);
            }
            if (!S_ISREG(st.st_mode))
                throw WorkbookError("it is not a regular file");
            RequireWritable(path, st);
            m_file.fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (m_file.fd < 0)
                throw Failed("cannot open the file for writing", errno);
            struct stat opened {};
            if (::fstat(m_file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
                throw WorkbookError("it is not a regular file");
            if (!LockWholeFile(m_file.fd, kLockWaitMs))
                throw WorkbookError("another program or connection has held a lock on the file for " +
                                    std::to_string(kLockWaitMs / 1000) + " seconds");
            struct stat named {};
            if (::stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                named.st_ino == opened.st_ino) {
                m_existing = opened;
                break;
            }
            m_file.Reset();
            if (attempt == 20)
                throw WorkbookChanged("the file keeps being replaced");
        }
        if (expected) {
            const std::string how = HowItDiffers(*expected, m_file.fd);
            if (!how.empty())
                throw WorkbookChanged("the file changed after this connection read it (" + how +
                                      "); connect again to work on the current file");
        }
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // The file replaced, when there is one.
    const std::optional<struct stat>& existing() const { return m_existing; }

private:
    Descriptor m_file;
    std::optional<struct stat> m_existing;
};

// A file of our own beside the target, locked while it lives so that a later
// save can tell it from one a killed writer left; removed unless committed.
class TempFile {
public:
    TempFile(const std::filesystem::path& target, mode_t mode) {
        static std::atomic<unsigned> counter{0};
        const auto dir = FolderOf(target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_path = dir / TempFileName(target, counter++);
            m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (m_fd >= 0 || errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            throw Failed("cannot create a temporary file beside it", errno);
        LockWholeFile(m_fd, kLockWaitMs);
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

    // Renames the file over `target` (or, with `replace` false, to `target`
    // only while nothing is there) and returns the identity of what it wrote.
    FileIdentity CommitAs(const std::filesystem::path& target, bool replace) {
        if (::fsync(m_fd) != 0)
            throw Failed("cannot write", errno);
        const Digest digest = DigestOfFile(m_fd);
        if (replace ? ::rename(m_path.c_str(), target.c_str()) != 0 : !RenameNoReplace(target)) {
            if (errno == EEXIST)
                throw WorkbookChanged("another program or connection created the file after this connection "
                                      "found none there");
            throw Failed("cannot replace it", errno);
        }
        m_committed = true;
        struct stat st {};
        ::fstat(m_fd, &st); // after the rename, which moves the change time
        FileIdentity identity = IdentityOf(st);
        identity.digest = digest; // written just now: the times cannot vouch for it yet
        ::close(m_fd);
        m_fd = -1;
        // Make the rename itself durable.
        const int dirFd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        return identity;
    }

private:
    bool RenameNoReplace(const std::filesystem::path& target) {
        if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A filesystem without that rename: a hard link is just as exclusive.
        if (::link(m_path.c_str(), target.c_str()) != 0)
            return false;
        ::unlink(m_path.c_str());
        return true;
    }

    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_committed = false;
};

WorkbookError WriteFailed(int error) {
    return Failed("cannot write", error);
}

// The compound file written straight into a temporary file beside the target,
// the workbook stream piece by piece as it is made: libgsf passes large
// streams through, so the workbook is never held whole in memory. Nothing is
// locked or created before the first piece, which comes only once the
// workbook has passed every check.
class CompoundWriter {
public:
    CompoundWriter(const std::string& path, const FileIdentity* expected)
        : m_path(path), m_expected(expected) {}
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

    FileIdentity Commit() {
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
        const bool replace = !m_expected || m_expected->exists;
        FileIdentity identity = m_temp->CommitAs(m_path, replace);
        m_target.reset();
        RemoveAbandonedTempFiles(FolderOf(m_path));
        return identity;
    }

private:
    void Open() {
        m_target.emplace(m_path, m_expected);
        const auto& old = m_target->existing();
        m_temp.emplace(m_path, old ? (old->st_mode & 07777) : 0666);
        if (old) {
            // Keep the old file's owner and rights (the umask applied at creation).
            if (::fchown(m_temp->fd(), old->st_uid, old->st_gid) != 0) {
                // Only root may give a file away; a file of our own stays ours.
            }
            ::fchmod(m_temp->fd(), old->st_mode & 07777);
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
    const FileIdentity* m_expected;
    std::optional<Target> m_target;
    std::optional<TempFile> m_temp;
    FILE* m_file = nullptr;
    GsfPtr<GsfOutput> m_sink;
    GsfPtr<GsfOutfile> m_ole;
    GsfPtr<GsfOutput> m_stream;
};

FileIdentity Save(const Workbook& workbook, const std::string& path, const FileIdentity* expected) {
    QuietGsf quiet;
    try {
        CompoundWriter writer(path, expected);
        WriteWorkbookStream(workbook,
                            [&](const std::uint8_t* data, std::size_t size) { writer.Write(data, size); });
        return writer.Commit();
    } catch (const WorkbookChanged& e) {
        throw WorkbookChanged(path + ": " + e.what());
    } catch (const WorkbookError& e) {
        throw WorkbookError(path + ": " + e.what());
    }
}

} // namespace

void WriteWorkbook(const Workbook& workbook, const std::string& path) {
    Save(workbook, path, nullptr);
}

FileIdentity SaveWorkbook(const Workbook& workbook, const std::string& path, const FileIdentity& expected) {
    return Save(workbook, path, &expected);
}

} // namespace xls
