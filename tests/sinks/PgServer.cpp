#include "PgServer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sinktest {

namespace fs = std::filesystem;

namespace {

// The newest installed server's programs.
fs::path ServerBin() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end; it.increment(ec))
        if (fs::exists(it->path() / "bin" / "initdb") && fs::exists(it->path() / "bin" / "pg_ctl"))
            found.push_back(it->path() / "bin");
    std::sort(found.begin(), found.end());
    return found.empty() ? fs::path() : found.back();
}

} // namespace

PgServer::PgServer(const fs::path& folder) {
    m_bin = ServerBin();
    if (m_bin.empty()) {
        m_error =
            "no PostgreSQL server programs (initdb, pg_ctl) under /usr/lib/postgresql/*/bin: install the "
            "postgresql package (scripts/install-deps does)";
        return;
    }
    fs::create_directories(folder);
    m_data = folder / "data";
    m_socket = folder / "run";
    m_log = folder / "server.log";
    fs::create_directories(m_socket);
    m_asNobody = ::geteuid() == 0;
    if (m_asNobody) {
        // The server refuses to run as root: it runs as nobody, who owns its
        // folder and may pass through the ones above it.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            m_error = "running as root, and there is no user nobody to run the server as";
            return;
        }
        // The test's own temporary folder is private to root; nobody may pass.
        struct stat above {};
        if (::stat(folder.parent_path().c_str(), &above) == 0)
            ::chmod(folder.parent_path().c_str(), (above.st_mode & 07777) | S_IXOTH);
        for (const fs::path& p : {folder, m_socket})
            if (::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                m_error = p.string() + ": chown: " + std::strerror(errno);
                return;
            }
    }
    if (!Run({(m_bin / "initdb").string(), "-D", m_data.string(), "-U", "korvane", "--auth=trust", "-E",
              "UTF8", "--no-locale", "--no-sync"},
             "initdb"))
        return;
    Start();
}

PgServer::~PgServer() {
    if (m_running)
        Stop();
}

bool PgServer::Run(const std::vector<std::string>& command, const std::string& what) {
    std::vector<std::string> full;
    if (m_asNobody)
        full = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    full.insert(full.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : full)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path output = m_data.parent_path() / "commands.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid)
        if (errno != EINTR)
            break;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::string said;
    if (FILE* f = std::fopen(output.c_str(), "r")) {
        char buffer[4096];
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, f))
            said.append(buffer, n);
        std::fclose(f);
    }
    m_error = what + " failed:\n" + said;
    return false;
}

bool PgServer::Start() {
    // No TCP at all: only the socket in the test's folder. -w waits until it takes connections.
    m_running = Run({(m_bin / "pg_ctl").string(), "-D", m_data.string(), "-l", m_log.string(), "-w", "-o",
                     "-k " + m_socket.string() + " -c listen_addresses=", "start"},
                    "starting the PostgreSQL server");
    return m_running;
}

bool PgServer::Stop(bool immediate) {
    const bool stopped = Run({(m_bin / "pg_ctl").string(), "-D", m_data.string(), "-m",
                              immediate ? "immediate" : "fast", "-w", "stop"},
                             "stopping the server");
    m_running = !stopped;
    return stopped;
}

std::string PgServer::Uri(const std::string& user) const {
    return "postgresql://" + user + "@/postgres?host=" + m_socket.string();
}

std::vector<std::string> PgServer::Query(const std::string& sql) const {
    std::vector<std::string> rows;
    const std::string conninfo = "host=" + m_socket.string() + " dbname=postgres user=korvane";
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        ADD_FAILURE() << "connecting: " << PQerrorMessage(conn);
        PQfinish(conn);
        return rows;
    }
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
    } else {
        for (int r = 0; r < PQntuples(result); ++r) {
            std::string row;
            for (int c = 0; c < PQnfields(result); ++c)
                row += (c ? "|" : "") +
                       std::string(PQgetisnull(result, r, c) ? "NULL" : PQgetvalue(result, r, c));
            rows.push_back(std::move(row));
        }
    }
    PQclear(result);
    PQfinish(conn);
    return rows;
}

bool PgServer::Exec(const std::string& sql) const {
    const std::string conninfo = "host=" + m_socket.string() + " dbname=postgres user=korvane";
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    return ok;
}

bool PgServer::RequirePassword(const std::string& role) {
    const fs::path hba = m_data / "pg_hba.conf";
    std::stringstream was;
    was << std::ifstream(hba).rdbuf();
    // The first line that matches decides.
    std::ofstream(hba, std::ios::trunc) << "local all " << role << " scram-sha-256\n" << was.str();
    return Run({(m_bin / "pg_ctl").string(), "-D", m_data.string(), "reload"}, "reloading the server");
}

} // namespace sinktest
