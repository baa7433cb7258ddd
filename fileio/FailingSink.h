#pragma once
// A sink for tests: keeps what it is given and fails once `limit` bytes have
// been taken, part way through an append, the way a full disk does.
#include "TextSink.h"

#include <cstddef>
#include <string>

namespace fileio {

class FailingSink : public TextSink {
public:
    explicit FailingSink(std::size_t limit, bool failCommit = false);

    bool Append(std::string_view bytes) override;
    bool Commit() override;
    const std::string& Error() const override { return m_error; }

    const std::string& Written() const { return m_written; }
    bool Committed() const { return m_committed; }

private:
    std::size_t m_limit;
    bool m_failCommit;
    std::string m_written;
    std::string m_error;
    bool m_committed = false;
};

} // namespace fileio
