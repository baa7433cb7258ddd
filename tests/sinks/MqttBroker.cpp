#include "MqttBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace sinktest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBroker = "/usr/sbin/mosquitto";
constexpr const char* kPasswd = "/usr/bin/mosquitto_passwd";

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string ReadText(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Runs `argv` to its end as `uid` (when set), output into `log`; its exit status.
int RunAs(const std::vector<std::string>& command, const fs::path& log, bool switchUser, uid_t uid,
          gid_t gid) {
    std::vector<char*> argv;
    std::vector<std::string> copy = command;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int FreePort(std::string* error) {
    int lowest = 32768; // the kernel's default
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range >> lowest)
        lowest = std::max(lowest, 1025);
    // Below that range, from 10000 up where it leaves room; tried at random,
    // so that tests running side by side seldom try the same one.
    const int first = lowest > 11024 ? 10000 : 1024;
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 200 && first < lowest; ++attempt) {
        const int port = std::uniform_int_distribution<int>(first, lowest - 1)(random);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(port);
        const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    *error = "finding a free port below " + std::to_string(lowest) + " failed";
    return 0;
}

MqttBroker::MqttBroker(const fs::path& folder, const std::map<std::string, std::string>& users, bool tls,
                       const std::string& acl)
    : m_folder(folder), m_config(folder / "mosquitto.conf"), m_log(folder / "broker.log"), m_tls(tls) {
    if (!fs::exists(kBroker)) {
        m_error = std::string("no MQTT broker at ") + kBroker +
                  ": install the mosquitto package (scripts/install-deps does)";
        return;
    }
    fs::create_directories(folder / "data");
    m_asNobody = ::geteuid() == 0;
    if (m_asNobody) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            m_error = "running as root, and there is no user nobody to run the broker as";
            return;
        }
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        // The test's own temporary folder is private to root; nobody may pass.
        struct stat above {};
        if (::stat(folder.parent_path().c_str(), &above) == 0)
            ::chmod(folder.parent_path().c_str(), (above.st_mode & 07777) | S_IXOTH);
    }
    m_port = FreePort(&m_error);
    if (!m_port)
        return;
    std::ofstream config(m_config);
    config << "listener " << m_port << " 127.0.0.1\n"
           << "persistence true\n"
           << "persistence_location " << (folder / "data").string() << "/\n"
           << "log_dest file " << m_log.string() << "\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    if (tls) {
        // A certificate authority of the test's own signs the broker's certificate.
        const std::string f = folder.string() + "/";
        const std::string script =
            "set -e; cd '" + f +
            "'; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt "
            "-days 2 -subj '/CN=Korvane test CA'; openssl req -newkey rsa:2048 -nodes -keyout broker.key "
            "-out broker.csr -subj '/CN=127.0.0.1'; printf 'subjectAltName=IP:127.0.0.1\\n' > ext; openssl "
            "x509 -req -in broker.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out broker.crt -days 2 "
            "-extfile "
            "ext";
        if (RunAs({"/bin/sh", "-c", script}, folder / "openssl.log", false, 0, 0) != 0) {
            m_error = "making the broker's certificate failed:\n" + ReadText(folder / "openssl.log");
            return;
        }
        config << "certfile " << f << "broker.crt\nkeyfile " << f << "broker.key\n";
    }
    if (users.empty()) {
        config << "allow_anonymous true\n";
    } else {
        const fs::path passwords = folder / "passwords";
        config << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
        bool first = true;
        for (const auto& [user, password] : users) {
            std::vector<std::string> command{kPasswd, "-b"};
            if (first)
                command.push_back("-c");
            command.insert(command.end(), {passwords.string(), user, password});
            if (RunAs(command, folder / "passwd.log", false, 0, 0) != 0) {
                m_error = "mosquitto_passwd failed:\n" + ReadText(folder / "passwd.log");
                return;
            }
            first = false;
        }
        ::chmod(passwords.c_str(), 0600);
    }
    if (!acl.empty()) {
        const fs::path aclFile = folder / "acl";
        std::ofstream(aclFile) << acl;
        ::chmod(aclFile.c_str(), 0600);
        config << "acl_file " << aclFile.string() << "\n";
    }
    config.close();
    if (m_asNobody) {
        // The broker writes its messages and its log here.
        std::vector<fs::path> owned{folder};
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            owned.push_back(entry.path());
        for (const fs::path& path : owned)
            if (::chown(path.c_str(), m_uid, m_gid) != 0) {
                m_error = path.string() + ": chown: " + std::strerror(errno);
                return;
            }
    }
    Start();
}

MqttBroker::~MqttBroker() {
    Stop();
}

bool MqttBroker::Start() {
    if (m_pid)
        return true;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (m_asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0))
            ::_exit(126);
        ::execl(kBroker, kBroker, "-c", m_config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    m_pid = pid;
    // Ready once it takes a connection; a broker that ended says why in its log.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Accepts(m_port)) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            m_error = "the broker ended at once (status " + std::to_string(status) + "):\n" + ReadText(m_log);
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            m_error = "the broker took no connection within 30 s:\n" + ReadText(m_log);
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool MqttBroker::Stop() {
    if (!m_pid)
        return true;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) != m_pid)
        if (errno != EINTR)
            break;
    m_pid = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m_error = "the broker did not end cleanly:\n" + ReadText(m_log);
        return false;
    }
    return true;
}

std::string MqttBroker::Url(const std::string& prefix, const std::string& user) const {
    return (m_tls ? "mqtts://" : "mqtt://") + (user.empty() ? "" : user + "@") +
           "127.0.0.1:" + std::to_string(m_port) + "/" + prefix;
}

} // namespace sinktest
