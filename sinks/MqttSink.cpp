#include "MqttSink.h"

#include "EntryJson.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace sinks {

namespace {

constexpr int kKeepAliveSeconds = 30;
// The library's own reconnects are put off for good: every connect happens
// in a Store (or Connect), where its outcome is seen.
constexpr unsigned kNoOwnReconnect = 24 * 3600;

int DefaultPort(bool tls) {
    return tls ? 8883 : 1883;
}

// %XX escapes of a URL part; false for a broken one.
bool PercentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        *out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

std::string ReasonText(int reason) {
    const char* text = mosquitto_reason_string(reason);
    return text ? text : "reason " + std::to_string(reason);
}

void InitLibrary() {
    static const int once = mosquitto_lib_init();
    (void)once;
}

} // namespace

// The client and what its thread's callbacks report; stays put in memory
// while the thread runs, since the callbacks are handed its address.
struct MqttSink::Session {
    enum class State { Connecting, Connected, Refused, Lost, Failed };

    mosquitto* client = nullptr;
    bool looping = false;
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Connecting;
    int reason = 0;           // the CONNACK's refusal, or why the connection went
    std::string failure;      // what the library's log said went wrong
    std::map<int, int> acked; // message id -> the PUBACK's reason code
    std::set<int> awaited;    // the batch's ids without a PUBACK yet

    static Session& Of(void* obj) { return *static_cast<Session*>(obj); }
    static void OnConnect(mosquitto*, void* obj, int reason, int, const mosquitto_property*) {
        Session& s = Of(obj);
        std::lock_guard lock(s.mutex);
        s.state = reason == 0 ? State::Connected : State::Refused;
        s.reason = reason;
        s.changed.notify_all();
    }
    static void OnDisconnect(mosquitto*, void* obj, int reason, const mosquitto_property*) {
        Session& s = Of(obj);
        std::lock_guard lock(s.mutex);
        if (s.state != State::Refused && s.state != State::Failed) {
            s.state = State::Lost;
            s.reason = reason;
        }
        s.changed.notify_all();
    }
    // The library says why a TLS handshake failed only in its log; while
    // connecting, such an error ends the wait with its text.
    static void OnLog(mosquitto*, void* obj, int level, const char* text) {
        if (level != MOSQ_LOG_ERR || !text)
            return;
        Session& s = Of(obj);
        std::lock_guard lock(s.mutex);
        if (s.state == State::Connecting) {
            s.state = State::Failed;
            s.failure = text;
            s.changed.notify_all();
        }
    }
    static void OnPublish(mosquitto* client, void* obj, int mid, int reason, const mosquitto_property*) {
        QuickAck(client);
        Session& s = Of(obj);
        std::lock_guard lock(s.mutex);
        s.acked[mid] = reason;
        // The store waits for the whole batch: one wake-up, not one per entry.
        if (s.awaited.erase(mid) && s.awaited.empty())
            s.changed.notify_all();
    }
    // A broker may hold back its small PUBACKs (Nagle) until our TCP ACK of
    // the ones before; once the batch's last PUBLISH is out nothing carries
    // that ACK, and the kernel delays it (40 ms on Linux), so every batch
    // ended in that wait. Acknowledging at once lets the rest come. The
    // kernel drops the mode again by itself, so it is set anew after each
    // read that brought a PUBACK.
    static void QuickAck(mosquitto* client) {
#ifdef TCP_QUICKACK
        const int one = 1;
        if (const int fd = mosquitto_socket(client); fd >= 0)
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
        (void)client;
#endif
    }
};

std::unique_ptr<MqttSink>
MqttSink::Create(const std::string& url, const std::optional<std::string>& passwordFile, std::string* error) {
    auto sink = std::unique_ptr<MqttSink>(new MqttSink());
    std::string rest;
    if (url.rfind("mqtts://", 0) == 0) {
        sink->m_tls = true;
        rest = url.substr(8);
    } else if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else {
        *error = "the sink is no mqtt:// or mqtts:// URL";
        return nullptr;
    }
    if (rest.find_first_of("?#") != std::string::npos) {
        *error =
            "the sink URL has a ? or # part, which an mqtt:// URL does not take (a topic prefix holds no "
            "wildcard)";
        return nullptr;
    }
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    std::string hostPort = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        if (userInfo.find(':') != std::string::npos) {
            *error = "the sink URL holds a password, which every user can read on the command line: leave it "
                     "out and give it with --sink-password-file FILE";
            return nullptr;
        }
        if (!PercentDecode(userInfo, &sink->m_user) || sink->m_user.empty() || !IsUtf8Text(sink->m_user)) {
            *error = "the sink URL's user name cannot be read";
            return nullptr;
        }
    }
    std::string portText;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos) {
            *error = "the sink URL's host has a [ without its ]";
            return nullptr;
        }
        sink->m_host = hostPort.substr(1, close - 1);
        const std::string after = hostPort.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            *error = "the sink URL's host cannot be read";
            return nullptr;
        }
        portText = after.empty() ? "" : after.substr(1);
        if (after == ":")
            portText = ":";
    } else {
        const std::size_t colon = hostPort.find(':');
        sink->m_host = hostPort.substr(0, colon);
        portText = colon == std::string::npos ? "" : hostPort.substr(colon + 1);
        if (colon != std::string::npos && portText.empty())
            portText = ":";
    }
    if (sink->m_host.empty()) {
        *error = "the sink URL names no broker: mqtt://host:port/PREFIX";
        return nullptr;
    }
    sink->m_port = DefaultPort(sink->m_tls);
    if (!portText.empty()) {
        const bool digits =
            portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string::npos;
        const int port = digits ? std::stoi(portText) : 0;
        if (port < 1 || port > 65535) {
            *error = "the sink URL's port is no number from 1 to 65535";
            return nullptr;
        }
        sink->m_port = port;
    }
    if (!PercentDecode(path, &sink->m_prefix) || !IsUtf8Text(sink->m_prefix)) {
        *error = "the sink URL's topic prefix is no UTF-8 text";
        return nullptr;
    }
    while (!sink->m_prefix.empty() && sink->m_prefix.back() == '/')
        sink->m_prefix.pop_back();
    if (sink->m_prefix.empty()) {
        *error = "the sink URL names no topic prefix: mqtt://host:port/PREFIX";
        return nullptr;
    }
    if (sink->m_prefix.find_first_of("+#") != std::string::npos) {
        *error = "the sink URL's topic prefix holds + or #, which are wildcards, not names";
        return nullptr;
    }
    if (passwordFile) {
        if (sink->m_user.empty()) {
            *error = "a password needs a user name: mqtt://user@host:port/PREFIX";
            return nullptr;
        }
        sink->m_password = ReadPasswordFile(*passwordFile, error);
        if (!sink->m_password)
            return nullptr;
    }
    const bool v6 = sink->m_host.find(':') != std::string::npos;
    sink->m_name = std::string(sink->m_tls ? "mqtts://" : "mqtt://") +
                   (sink->m_user.empty() ? "" : sink->m_user + "@") + (v6 ? "[" : "") + sink->m_host +
                   (v6 ? "]" : "") + ":" + std::to_string(sink->m_port) + "/" + sink->m_prefix;
    return sink;
}

MqttSink::~MqttSink() {
    std::lock_guard lock(m_mutex);
    Drop();
}

void MqttSink::SetOrigin(intake::EntryOrigin origin) {
    std::lock_guard lock(m_mutex);
    m_origin = std::move(origin);
    m_topic = m_prefix + "/" + m_origin.plc + "/" + std::to_string(m_origin.queue);
}

void MqttSink::Drop() {
    if (!m_session)
        return;
    if (m_session->client) {
        mosquitto_disconnect(m_session->client);
        if (m_session->looping)
            mosquitto_loop_stop(m_session->client, false);
        mosquitto_destroy(m_session->client);
    }
    m_session.reset();
}

bool MqttSink::Connect(std::string* error) {
    std::lock_guard lock(m_mutex);
    return ConnectLocked(error);
}

bool MqttSink::ConnectLocked(std::string* error) {
    if (m_session) {
        std::lock_guard state(m_session->mutex);
        if (m_session->state == Session::State::Connected)
            return true;
    }
    // Whatever became of the last connection, the next one starts afresh.
    Drop();
    InitLibrary();
    m_session = std::make_unique<Session>();
    // One client per PLC and queue: a second connection of the same queue
    // (a restarted service) takes over from a stale one at the broker.
    const std::string clientId = "korvane-" + m_origin.plc + "-q" + std::to_string(m_origin.queue);
    mosquitto* client = mosquitto_new(clientId.c_str(), true, m_session.get());
    if (!client) {
        *error = m_name + ": the MQTT client cannot be made: " + std::strerror(errno);
        m_session.reset();
        return false;
    }
    m_session->client = client;
    const auto fail = [&](const std::string& what, int rc) {
        *error = m_name + ": " + what + ": " + mosquitto_strerror(rc);
        Drop();
        return false;
    };
    // MQTT 5: a PUBACK says whether the broker took the message (version 3
    // acknowledges one it dropped, for want of rights, all the same).
    if (const int rc = mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5))
        return fail("setting MQTT 5", rc);
    if (m_tls) {
        if (const int rc = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1))
            return fail("using the system's certificate authorities", rc);
    }
    if (!m_user.empty())
        if (const int rc =
                mosquitto_username_pw_set(client, m_user.c_str(), m_password ? m_password->c_str() : nullptr))
            return fail("setting the user", rc);
    mosquitto_reconnect_delay_set(client, kNoOwnReconnect, kNoOwnReconnect, false);
    // As many in flight as the broker's receive maximum lets (MQTT 5 says
    // it in the CONNACK; the library queues the rest until PUBACKs free a
    // place), each sent at once rather than after an earlier one's ACK.
    mosquitto_max_inflight_messages_set(client, 0);
    if (const int rc = mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1))
        return fail("turning off Nagle's algorithm", rc);
    mosquitto_connect_v5_callback_set(client, &Session::OnConnect);
    mosquitto_disconnect_v5_callback_set(client, &Session::OnDisconnect);
    mosquitto_publish_v5_callback_set(client, &Session::OnPublish);
    mosquitto_log_callback_set(client, &Session::OnLog);
    errno = 0;
    if (const int rc = mosquitto_connect_async(client, m_host.c_str(), m_port, kKeepAliveSeconds)) {
        const int number = errno;
        // A quick broker can end the TLS handshake within this call; its
        // reason is then in the log already.
        std::string failure;
        {
            std::lock_guard state(m_session->mutex);
            failure = m_session->failure;
        }
        *error = m_name + ": cannot connect: " +
                 (!failure.empty()       ? failure
                  : rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(number))
                                         : mosquitto_strerror(rc));
        Drop();
        return false;
    }
    if (const int rc = mosquitto_loop_start(client))
        return fail("starting the MQTT client's thread", rc);
    m_session->looping = true;
    std::unique_lock wait(m_session->mutex);
    const bool answered = m_session->changed.wait_for(
        wait, m_connectTimeout, [&] { return m_session->state != Session::State::Connecting; });
    const Session::State state = m_session->state;
    const int reason = m_session->reason;
    const std::string failure = m_session->failure;
    wait.unlock();
    if (state == Session::State::Connected)
        return true;
    if (!answered)
        *error = m_name + ": the broker did not answer within " +
                 std::to_string(m_connectTimeout.count() / 1000) + " s";
    else if (state == Session::State::Failed)
        *error = m_name + ": cannot connect: " + failure;
    else if (state == Session::State::Refused)
        *error = m_name + ": the broker refused the connection: " + ReasonText(reason);
    else
        *error = m_name + ": cannot connect: " + mosquitto_strerror(reason);
    Drop();
    return false;
}

bool MqttSink::Store(std::span<const intake::TakenEntry> entries, std::string* error) {
    if (entries.empty())
        return true;
    std::lock_guard lock(m_mutex);
    if (!ConnectLocked(error))
        return false;
    bool lost = false;
    if (Publish(entries, error, &lost))
        return true;
    // The batch goes again whole on a fresh connection: a message the broker
    // had taken already is seen twice, never missed. A connection found gone
    // before anything of the batch was acknowledged is made anew at once:
    // the library's thread may learn of a broker that went while the sink
    // was idle only when this batch is sent.
    Drop();
    if (lost && ConnectLocked(error) && Publish(entries, error, &lost))
        return true;
    Drop();
    return false;
}

bool MqttSink::Publish(std::span<const intake::TakenEntry> entries, std::string* error, bool* lost) {
    Session& session = *m_session;
    *lost = false;
    std::vector<int> ids;
    ids.reserve(entries.size());
    for (const intake::TakenEntry& entry : entries) {
        const std::string payload = EntryJson(m_origin, entry);
        int mid = 0;
        const int rc =
            mosquitto_publish_v5(session.client, &mid, m_topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, false, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *lost = rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST;
            *error = m_name + ": publishing entry " + std::to_string(entry.mark.sequence) +
                     " failed: " + mosquitto_strerror(rc);
            return false;
        }
        ids.push_back(mid);
    }
    std::unique_lock wait(session.mutex);
    // A PUBACK may have come before its publish call returned its id.
    for (const int mid : ids)
        if (!session.acked.count(mid))
            session.awaited.insert(mid);
    const bool done = session.changed.wait_for(wait, m_ackTimeout, [&] {
        return session.awaited.empty() || session.state != Session::State::Connected;
    });
    if (!done || !session.awaited.empty()) {
        if (session.state == Session::State::Connected)
            *error = m_name + ": the broker did not acknowledge every entry within " +
                     std::to_string(m_ackTimeout.count() / 1000) + " s";
        else {
            *lost = session.acked.empty() && session.awaited.size() == ids.size();
            *error =
                m_name + ": the connection to the broker was lost: " +
                (session.reason >= 0x80 ? ReasonText(session.reason) : mosquitto_strerror(session.reason));
        }
        return false;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const int reason = session.acked[ids[i]];
        if (reason >= 0x80) {
            *error = m_name + ": the broker refused entry " + std::to_string(entries[i].mark.sequence) +
                     " on " + m_topic + ": " + ReasonText(reason);
            return false;
        }
    }
    for (const int mid : ids)
        session.acked.erase(mid);
    return true;
}

} // namespace sinks
