#pragma once
// Replaces a file as a whole: the bytes go to a temporary file in the target's
// folder, which is synced and then renamed over the target. A failure at any
// point leaves the target as it was and removes the temporary file.
#include "TextSink.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace fileio {

class AtomicFileWriter : public TextSink {
public:
    // Creates the temporary file at once; check Error() (or the first Append).
    explicit AtomicFileWriter(std::filesystem::path target);
    // Without a Commit the temporary file is removed and the target untouched.
    ~AtomicFileWriter() override;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool Append(std::string_view bytes) override;
    bool Commit() override;
    const std::string& Error() const override { return m_error; }

    const std::filesystem::path& Target() const { return m_target; }
    // The temporary file, for a library that writes a file by name: it writes
    // there (truncating is fine), and Commit() then syncs and renames it.
    // Empty once committed or failed.
    const std::filesystem::path& TemporaryPath() const { return m_temp; }

private:
    bool Flush();
    bool Fail(const std::string& what, int error);
    void Discard();

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    std::string m_buffer;
    std::string m_error;
    int m_fd = -1;
    bool m_committed = false;
};

// One-shot form: the whole content at once. On failure `error` (if given)
// names the file and the reason.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         std::string* error = nullptr);

} // namespace fileio
