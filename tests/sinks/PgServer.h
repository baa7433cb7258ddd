#pragma once
// A PostgreSQL server of the test's own: initdb and pg_ctl from the system's
// packages, a data folder and a Unix socket below `folder`, no TCP. As root
// (CI) it runs as `nobody`, since the server refuses to run as root.
#include <filesystem>
#include <string>
#include <vector>

struct pg_conn;

namespace sinktest {

class PgServer {
public:
    // Creates the cluster and starts it; on any failure `Error()` says why.
    explicit PgServer(const std::filesystem::path& folder);
    ~PgServer(); // stops it

    const std::string& Error() const { return m_error; }
    bool Start();
    // `immediate`: as in a crash, without a checkpoint and with transactions
    // in flight lost; the next start recovers from the write-ahead log.
    bool Stop(bool immediate = false);
    // A URI for korvane-cli: the superuser's, or `user`'s, on the socket.
    std::string Uri(const std::string& user = "korvane") const;
    // Runs `sql` and returns the rows, each its columns joined by '|';
    // a failure is added as a test failure.
    std::vector<std::string> Query(const std::string& sql) const;

    // Runs a statement that returns no rows; false (a test failure) when it fails.
    bool Exec(const std::string& sql) const;
    // Makes `role` log in with its password (SCRAM) on the socket; everyone
    // else stays trusted.
    bool RequirePassword(const std::string& role);

private:
    bool Run(const std::vector<std::string>& command, const std::string& what);

    std::filesystem::path m_bin;
    std::filesystem::path m_data;
    std::filesystem::path m_socket;
    std::filesystem::path m_log;
    bool m_asNobody = false;
    bool m_running = false;
    std::string m_error;
};

} // namespace sinktest
