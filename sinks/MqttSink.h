#pragma once
// Entries published to an MQTT broker, one message per entry at QoS 1 on
// PREFIX/<address>:<port>/<queue>, as the JSON of EntryJson.h. Store returns
// true only once the broker has acknowledged (PUBACK) every entry of the
// batch, so the PLC removes nothing the broker has not taken. A batch that
// fails is published again whole by the next Store: a subscriber may see an
// entry twice and keeps it once by (plc, plc_instance, seq).
#include "Sink.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sinks {

class MqttSink final : public ISink {
public:
    // Checks `url` (mqtt://[user@]host[:port]/PREFIX, or mqtts:// for TLS
    // checked against the system's certificate authorities) without
    // connecting. Null, with `error`, when it is no such URL, names no
    // prefix, or holds a password: the password comes from `passwordFile`
    // (its first line), never from a command line others can read.
    static std::unique_ptr<MqttSink>
    Create(const std::string& url, const std::optional<std::string>& passwordFile, std::string* error);
    ~MqttSink() override;
    MqttSink(const MqttSink&) = delete;
    MqttSink& operator=(const MqttSink&) = delete;

    void SetOrigin(intake::EntryOrigin origin) override;
    bool Connect(std::string* error) override;
    // Any thread; one store at a time. Any failure (no connection, no PUBACK
    // within the time-out, an entry the broker refuses) drops the connection;
    // the next store connects anew and publishes its batch again.
    bool Store(std::span<const intake::TakenEntry> entries, std::string* error) override;
    // mqtt://user@host:port/PREFIX, never with a password.
    const std::string& Name() const override { return m_name; }
    // Where this origin's entries go.
    const std::string& Topic() const { return m_topic; }

    // How long a connect, and the broker's acknowledgements of a batch, may
    // take (10 s each unless set).
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds acks) {
        m_connectTimeout = connect;
        m_ackTimeout = acks;
    }

private:
    struct Session;
    MqttSink() = default;
    bool ConnectLocked(std::string* error);
    // False, with `error`; `lost` says the connection went before any
    // PUBACK came (a broker that restarted while the sink was idle, unseen
    // until now), so the batch may go again at once on a new connection.
    bool Publish(std::span<const intake::TakenEntry> entries, std::string* error, bool* lost);
    void Drop();

    std::mutex m_mutex;
    bool m_tls = false;
    std::string m_host;
    int m_port = 0;
    std::string m_user;
    std::optional<std::string> m_password;
    std::string m_prefix;
    std::string m_name;
    intake::EntryOrigin m_origin;
    std::string m_topic;
    std::chrono::milliseconds m_connectTimeout{10000};
    std::chrono::milliseconds m_ackTimeout{10000};
    std::unique_ptr<Session> m_session;
};

} // namespace sinks
