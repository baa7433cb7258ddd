// korvane-cli monitor --sink mqtt:// into a broker of the test's own, with a
// subscriber that keeps a persistent session: every entry arrives, at least
// once and so exactly once by (plc, plc_instance, seq), across a restart of
// the broker; nothing is acknowledged while the broker refuses the login.
#include "CliHarness.h"
#include "JsonReader.h"
#include "MqttBroker.h"

#include "MqttSink.h"

#include <mosquitto.h>

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using durability::Numbered;
using sinktest::EntryMessage;
using sinktest::MqttBroker;
namespace fs = std::filesystem;

// A subscriber to `topic` at QoS 1 with a session the broker keeps, so that
// what arrives while it is away (a broker restart) is handed over later.
class Subscriber {
public:
    Subscriber(int port, const std::string& topic) : m_topic(topic) {
        mosquitto_lib_init();
        m_client = mosquitto_new("korvane-test-subscriber", false, this);
        mosquitto_reconnect_delay_set(m_client, 1, 1, false);
        mosquitto_connect_callback_set(m_client, [](mosquitto* client, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(client, nullptr, static_cast<Subscriber*>(self)->m_topic.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* obj, int, int, const int*) {
            auto* self = static_cast<Subscriber*>(obj);
            std::lock_guard lock(self->m_mutex);
            self->m_subscribed = true;
            self->m_changed.notify_all();
        });
        mosquitto_message_callback_set(m_client, [](mosquitto*, void* obj, const mosquitto_message* message) {
            auto* self = static_cast<Subscriber*>(obj);
            std::lock_guard lock(self->m_mutex);
            self->m_payloads.emplace_back(static_cast<const char*>(message->payload), message->payloadlen);
            self->m_changed.notify_all();
        });
        m_connected = mosquitto_connect(m_client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                      mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
    }
    ~Subscriber() {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }
    // Subscribed before anything is published: nothing passes it by.
    bool WaitSubscribed() {
        std::unique_lock lock(m_mutex);
        return m_connected &&
               m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_subscribed; });
    }
    // Waits until entries of `count` sequence numbers arrived (or a minute
    // passed); every message, repeats included. The test's PLC has one
    // instance, so the number tells entries apart.
    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            std::set<std::string> seqs;
            for (const std::string& payload : m_payloads)
                if (const std::size_t at = payload.find("\"seq\":"); at != std::string::npos)
                    seqs.insert(payload.substr(at, payload.find(',', at) - at));
            return seqs.size() >= count;
        });
        return m_payloads;
    }

private:
    std::string m_topic;
    mosquitto* m_client = nullptr;
    bool m_connected = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    std::vector<std::string> m_payloads;
};

class MqttSinkTest : public durability::CliHarness {
protected:
    void SetUp() override {
        broker = std::make_unique<MqttBroker>(dir / "broker");
        // A missing broker fails the test: CI installs it (scripts/deps).
        ASSERT_EQ(broker->Error(), "");
    }
    void TearDown() override {
        CliHarness::TearDown();
        broker.reset();
    }

    // What the subscriber got, read back: each message names this PLC and
    // queue and carries an entry with its first field; kept once by (plc,
    // plc_instance, seq) they are entry-1 .. entry-<total>, each once.
    void ExpectEveryEntryOnce(const std::vector<std::string>& payloads, std::size_t total) {
        const auto messages = sinktest::ReadMessages(payloads, dir / "read");
        ASSERT_EQ(messages.size(), payloads.size());
        const std::string plc = "127.0.0.1:" + std::to_string(port);
        std::map<std::tuple<std::string, std::uint64_t, std::uint32_t>, std::string> kept;
        for (const EntryMessage& m : messages) {
            EXPECT_EQ(m.plc, plc);
            EXPECT_EQ(m.queue, kQueue);
            ASSERT_TRUE(m.fields.has_value()) << m.entry;
            EXPECT_EQ(m.fields->at(0), m.entry);
            const auto [at, fresh] = kept.emplace(std::make_tuple(m.plc, m.instance, m.seq), m.entry);
            EXPECT_EQ(at->second, m.entry) << "one key, two entries: seq " << m.seq;
        }
        std::vector<std::string> entries;
        for (const auto& [key, entry] : kept)
            entries.push_back(entry);
        EXPECT_EQ(entries, Numbered(total));
    }

    std::unique_ptr<MqttBroker> broker;
};

// The whole way: the simulator's queue drained by korvane-cli into the broker,
// every entry delivered to a subscriber once.
// The PLC's instance is past 2^63: it is published as the unsigned number it is.
TEST_F(MqttSinkTest, MonitorPublishesEveryEntryOnce) {
    constexpr std::size_t kTotal = 500;
    constexpr std::uint64_t kInstance = 9290257492929302695u;
    Subscriber subscriber(broker->Port(), "plant/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    plcsim::SimulatorOptions options;
    options.instance = kInstance;
    StartSimulator(kTotal, options);
    auto child = Start(SinkMonitor(broker->Url("plant")));
    ASSERT_TRUE(WaitUntil(*child, [&] { return Waiting() == 0; })) << child->Err();
    child->Signal(SIGINT);
    EXPECT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_NE(child->Err().find("500 entries from queue 1 stored in " + broker->Url("plant")),
              std::string::npos)
        << child->Err();
    EXPECT_EQ(Acknowledged(), kTotal);
    const auto payloads = subscriber.WaitFor(kTotal);
    EXPECT_EQ(payloads.size(), kTotal) << "a run without faults publishes each entry once";
    ExpectEveryEntryOnce(payloads, kTotal);
    EXPECT_NE(payloads.at(0).find("\"plc_instance\":9290257492929302695,"), std::string::npos) << payloads[0];
}

// A broker that takes the connection but refuses what is published (its ACL
// allows another prefix only) says so in each PUBACK's reason code: nothing
// is acknowledged at the PLC, the run says why and ends with exit 8; the
// sink on its own fails the store.
TEST_F(MqttSinkTest, PublishRefusedByTheBrokerAcknowledgesNothing) {
    broker.reset();
    broker = std::make_unique<MqttBroker>(dir / "acl", std::map<std::string, std::string>{}, false,
                                          "topic readwrite plant/#\n");
    ASSERT_EQ(broker->Error(), "");
    std::string error;
    auto sink = sinks::MqttSink::Create(broker->Url("closed"), std::nullopt, &error);
    ASSERT_TRUE(sink) << error;
    sink->SetOrigin({"10.0.0.7:502", 3});
    const std::vector<intake::TakenEntry> batch{{{7, 1}, 1, "one"}, {{7, 2}, 2, "two"}};
    EXPECT_FALSE(sink->Store(batch, &error));
    EXPECT_NE(error.find("the broker refused entry 1 on closed/10.0.0.7:502/3: Not authorized"),
              std::string::npos)
        << error;
    sink = sinks::MqttSink::Create(broker->Url("plant"), std::nullopt, &error);
    ASSERT_TRUE(sink) << error;
    sink->SetOrigin({"10.0.0.7:502", 3});
    EXPECT_TRUE(sink->Store(batch, &error)) << error; // the prefix the ACL allows

    constexpr std::size_t kTotal = 30;
    StartSimulator(kTotal);
    std::string err;
    EXPECT_EQ(Run(SinkMonitor(broker->Url("closed"), {"--duration", "2.5"}), &err), 8) << err;
    EXPECT_NE(err.find("Not authorized"), std::string::npos) << err;
    EXPECT_NE(err.find("the PLC keeps them"), std::string::npos) << err;
    EXPECT_EQ(Acknowledged(), 0u);
    EXPECT_EQ(Waiting(), kTotal);
}

// The broker stops part way and comes back: nothing is removed from the PLC
// meanwhile, every entry reaches the subscriber, and kept once by its key
// they are exactly the PLC's entries. The log beside the sink has each once.
TEST_F(MqttSinkTest, BrokerRestartDeliversEveryEntry) {
    constexpr std::size_t kTotal = 1500;
    constexpr std::size_t kFirst = 300; // the rest comes while the broker is down
    Subscriber subscriber(broker->Port(), "plant/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    StartSimulator(kFirst);
    const fs::path log = dir / "monitor.csv";
    auto child = Start(Monitor(log, {"--sink", broker->Url("plant")}));
    ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() >= 200; })) << child->Err();
    ASSERT_TRUE(broker->Stop()) << broker->Error();
    // However fast the first ones went, these meet the stopped broker.
    const auto all = Numbered(kTotal);
    for (std::size_t n = kFirst; n < kTotal; ++n)
        ASSERT_TRUE(sim->plc().deposit(kQueue, all[n]));
    ASSERT_TRUE(WaitUntil(*child, [&] {
        return child->Err().find("the sink refuses entries") != std::string::npos;
    })) << child->Err();
    const std::uint64_t during = Acknowledged();
    EXPECT_LT(during, kTotal);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a retry or two against the stopped broker
    EXPECT_EQ(Acknowledged(), during) << "entries were removed from the PLC while the broker was down";
    ASSERT_TRUE(broker->Start()) << broker->Error();
    ASSERT_TRUE(WaitUntil(*child, [&] { return Waiting() == 0; })) << child->Err();
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_NE(child->Err().find("the sink takes entries again"), std::string::npos) << child->Err();
    EXPECT_EQ(Acknowledged(), kTotal);
    ExpectEveryEntryOnce(subscriber.WaitFor(kTotal), kTotal);
    const durability::LogFile written = durability::ReadLog(log);
    EXPECT_EQ(written.lines, Numbered(kTotal));
}

// A broker that takes only known users: a wrong password, no password or no
// user is refused with the broker's reason (this broker says "Not authorized"
// to each, so as not to tell which) and nothing acknowledged; the
// right password from a file logs in. No password is ever shown.
TEST_F(MqttSinkTest, RefusedLoginAcknowledgesNothing) {
    broker.reset();
    broker = std::make_unique<MqttBroker>(
        dir / "secured", std::map<std::string, std::string>{{"plant", "right-horse-battery"}});
    ASSERT_EQ(broker->Error(), "");
    constexpr std::size_t kTotal = 30;
    StartSimulator(kTotal);
    const auto secret = [&](const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        testsupport::WriteFile(path, text);
        ::chmod(path.c_str(), 0600);
        return path.string();
    };
    struct Case {
        std::string what;
        std::string user;
        std::vector<std::string> more;
        int code;
        std::uint64_t acknowledged; // in all, after the case
        std::string said;
    };
    const std::vector<Case> cases{
        {"a wrong password",
         "plant",
         {"--sink-password-file", secret("wrong", "wrong-horse\n")},
         8,
         0,
         "the broker refused the connection: Not authorized"},
        {"no password", "plant", {}, 8, 0, "the broker refused the connection"},
        {"no user", "", {}, 8, 0, "the broker refused the connection: Not authorized"},
        {"the right password",
         "plant",
         {"--sink-password-file", secret("right", "right-horse-battery\n")},
         0,
         10,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> more = c.more;
        more.insert(more.end(), {"--duration", "2.5", "--count", "10"});
        std::string err;
        EXPECT_EQ(Run(SinkMonitor(broker->Url("plant", c.user), more), &err), c.code) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        if (c.code != 0) {
            EXPECT_NE(err.find("the PLC keeps them"), std::string::npos) << err;
            EXPECT_NE(err.find(broker->Url("plant", c.user)), std::string::npos) << "the broker is named\n"
                                                                                 << err;
        }
        EXPECT_EQ(err.find("horse"), std::string::npos) << "a password was shown: " << err;
        EXPECT_EQ(Acknowledged(), c.acknowledged) << err;
    }
    EXPECT_EQ(Waiting(), kTotal - 10);
}

// mqtts://: the broker's certificate is checked against the system's
// certificate authorities (OpenSSL's store, which SSL_CERT_FILE replaces):
// one it does not know is refused with the reason and nothing acknowledged;
// trusted, the entries go over TLS.
TEST_F(MqttSinkTest, TlsChecksTheBrokersCertificate) {
    broker.reset();
    broker = std::make_unique<MqttBroker>(dir / "tls", std::map<std::string, std::string>{}, true);
    ASSERT_EQ(broker->Error(), "");
    StartSimulator(20);
    std::string err;
    EXPECT_EQ(Run(SinkMonitor(broker->Url("plant"), {"--duration", "2.5", "--count", "10"}), &err), 8) << err;
    EXPECT_NE(err.find("certificate verify failed"), std::string::npos) << err;
    EXPECT_EQ(Acknowledged(), 0u);
    ::setenv("SSL_CERT_FILE", broker->CaFile().c_str(), 1);
    EXPECT_EQ(Run(SinkMonitor(broker->Url("plant"), {"--duration", "10", "--count", "10"}), &err), 0) << err;
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(Acknowledged(), 10u);
}

// The sink on its own: a store while the broker is down fails at once with
// the reason; once it is back, the next store connects and is acknowledged;
// a connection lost while idle is made anew without a failure.
TEST_F(MqttSinkTest, StoreReconnectsAfterTheBrokerWasDown) {
    std::string error;
    auto sink = sinks::MqttSink::Create(broker->Url("direct"), std::nullopt, &error);
    ASSERT_TRUE(sink) << error;
    sink->SetOrigin({"10.0.0.7:502", 3});
    Subscriber subscriber(broker->Port(), "direct/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());
    const std::vector<intake::TakenEntry> batch{{{7, 1}, 1, "one"}, {{7, 2}, 2, "two"}};
    ASSERT_TRUE(sink->Store(batch, &error)) << error;
    ASSERT_TRUE(broker->Stop()) << broker->Error();
    EXPECT_FALSE(sink->Store(std::span(batch).subspan(1), &error));
    EXPECT_NE(error.find(broker->Url("direct") + ": "), std::string::npos) << error;
    ASSERT_TRUE(broker->Start()) << broker->Error();
    ASSERT_TRUE(sink->Store(std::span(batch).subspan(1), &error)) << error;
    // Lost while idle: the broker went and came back between two stores.
    ASSERT_TRUE(broker->Stop()) << broker->Error();
    ASSERT_TRUE(broker->Start()) << broker->Error();
    const std::vector<intake::TakenEntry> more{{{7, 3}, 3, "three"}};
    EXPECT_TRUE(sink->Store(more, &error)) << error;
    const auto payloads = subscriber.WaitFor(3);
    std::set<std::uint32_t> seqs;
    for (const EntryMessage& m : sinktest::ReadMessages(payloads, dir / "read"))
        seqs.insert(m.seq);
    EXPECT_EQ(seqs, (std::set<std::uint32_t>{1, 2, 3}));
}

} // namespace
