#include "FailingSink.h"

#include <algorithm>

namespace fileio {

FailingSink::FailingSink(std::size_t limit, bool failCommit) : m_limit(limit), m_failCommit(failCommit) {}

bool FailingSink::Append(std::string_view bytes) {
    if (!m_error.empty())
        return false;
    const std::size_t room = m_limit - std::min(m_limit, m_written.size());
    m_written.append(bytes.substr(0, room));
    if (bytes.size() > room) {
        m_error = "Cannot write \"test sink\": No space left on device";
        return false;
    }
    return true;
}

bool FailingSink::Commit() {
    if (!m_error.empty())
        return false;
    if (m_failCommit) {
        m_error = "Cannot write \"test sink\": Input/output error";
        return false;
    }
    m_committed = true;
    return true;
}

} // namespace fileio
