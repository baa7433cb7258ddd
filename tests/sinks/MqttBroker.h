#pragma once
// An MQTT broker of the test's own: mosquitto from the system's packages,
// its configuration, messages and log below `folder`, listening on a free
// port of 127.0.0.1 only. As root (CI) it runs as `nobody`, so it never has
// root's rights. It keeps its messages across a Stop and a Start.
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>

namespace sinktest {

class MqttBroker {
public:
    // Starts it; with `users` (name -> password) only they may log in,
    // else anyone may. With `tls`, it speaks TLS only, with a certificate for
    // 127.0.0.1 made by a certificate authority of its own, whose
    // certificate is then `CaFile()`. With `acl`, the text of its ACL file:
    // what each client may publish and subscribe to. On any failure
    // `Error()` says why.
    explicit MqttBroker(const std::filesystem::path& folder,
                        const std::map<std::string, std::string>& users = {}, bool tls = false,
                        const std::string& acl = "");
    ~MqttBroker(); // stops it
    MqttBroker(const MqttBroker&) = delete;
    MqttBroker& operator=(const MqttBroker&) = delete;

    const std::string& Error() const { return m_error; }
    // Starts it again on the same port, ready once it takes connections.
    bool Start();
    // SIGTERM, as a service manager stops it: it saves its messages first.
    bool Stop();
    int Port() const { return m_port; }
    std::filesystem::path CaFile() const { return m_folder / "ca.crt"; }
    // mqtt://[user@]127.0.0.1:<port>/<prefix> (mqtts:// with TLS)
    std::string Url(const std::string& prefix, const std::string& user = "") const;

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_config;
    std::filesystem::path m_log;
    int m_port = 0;
    uid_t m_uid = 0; // whom it runs as, when started as root
    gid_t m_gid = 0;
    bool m_asNobody = false;
    bool m_tls = false;
    pid_t m_pid = 0;
    std::string m_error;
};

// A port of 127.0.0.1 that nothing listens on right now, below the range the
// system hands out for port 0 and for outgoing connections: so a port given
// up while the broker restarts is not taken by another test's client or
// server meanwhile.
int FreePort(std::string* error);

} // namespace sinktest
