// The MQTT sink's message and URL rules, without a broker: every awkward
// entry comes back byte for byte through a strict JSON parser, and a URL is
// refused with a reason (never echoing a password) before anything connects.
#include "JsonReader.h"
#include "TempDir.h"

#include "EntryFields.h"
#include "EntryJson.h"
#include "MqttSink.h"
#include "Sink.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(MqttMessage, AwkwardEntriesComeBackByteForByte) {
    struct Case {
        const char* what;
        std::string bytes;
        bool text; // sent as "entry", with fields
    };
    const std::vector<Case> cases{
        {"fields", "2026/12/17 04:00:00,Q2,17\t42 1234", true},
        {"quotes and backslashes", R"(say "hi" \ C:\path\ "\u0041")", true},
        {"every control character", "\x01\x02\x07\b\t\n\v\f\r\x1b\x1f\x7f end", true},
        {"multibyte UTF-8", "\xce\xa9mega \xe6\xb8\xa9\xe5\xba\xa6 \xf0\x9f\x98\x80 \xe2\x80\xa8 sep", true},
        {"empty", "", true},
        {"a NUL", "a\0b"s, false},
        {"no UTF-8, one byte", "\xff", false},
        {"no UTF-8, two bytes", "\xff\xfe", false},
        {"no UTF-8, three bytes", "\xff\xfe\xfd", false},
        {"overlong encoding", "\xc0\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"cut short", "ok \xe6\xb8", false},
    };
    const intake::EntryOrigin origin{"10.0.0.7:502", 3};
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < cases.size(); ++i)
        payloads.push_back(
            sinks::EntryJson(origin, {{0xFFFF'FFFF'FFFF'FFFFu, static_cast<std::uint32_t>(i + 1)},
                                      1'700'000'000'123,
                                      cases[i].bytes}));
    testsupport::TempDir dir;
    const auto messages = sinktest::ReadMessages(payloads, dir.path());
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto& m = messages[i];
        EXPECT_EQ(m.keys, cases[i].text ? "entry,fields,plc,plc_instance,queue,seq,taken_at"
                                        : "entry_base64,fields,plc,plc_instance,queue,seq,taken_at");
        EXPECT_EQ(m.plc, "10.0.0.7:502");
        EXPECT_EQ(m.queue, 3);
        EXPECT_EQ(m.instance, 0xFFFF'FFFF'FFFF'FFFFu); // unsigned, as the PLC numbers it
        EXPECT_EQ(m.seq, i + 1);
        EXPECT_EQ(m.takenAt, "2023-11-14T22:13:20.123Z");
        EXPECT_EQ(m.base64, !cases[i].text);
        EXPECT_EQ(m.entry, cases[i].bytes);
        if (cases[i].text) {
            std::vector<std::string> fields;
            SplitEntryFields(cases[i].bytes, kEntryFieldCount, &fields);
            EXPECT_EQ(m.fields, fields);
        } else {
            EXPECT_FALSE(m.fields.has_value());
        }
    }
}

TEST(MqttMessage, TakenAtIsUtcWithMilliseconds) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "1970-01-01T00:00:00.000Z"},
        {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
        {1'709'164'800'007, "2024-02-29T00:00:00.007Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(sinks::IsoTimeUtc(ms), text) << ms;
}

TEST(MqttUrl, ReadNamedAndTopicked) {
    struct Case {
        std::string url;
        std::string name;
        std::string topic;
    };
    const std::vector<Case> cases{
        {"mqtt://broker.plant:1884/plant/line1", "mqtt://broker.plant:1884/plant/line1",
         "plant/line1/10.0.0.7:502/3"},
        {"mqtt://broker/plant", "mqtt://broker:1883/plant", "plant/10.0.0.7:502/3"},
        {"mqtts://korvane@broker/plant/", "mqtts://korvane@broker:8883/plant", "plant/10.0.0.7:502/3"},
        {"mqtt://[::1]:99/p", "mqtt://[::1]:99/p", "p/10.0.0.7:502/3"},
        {"mqtt://us%40er@h/a%20b", "mqtt://us@er@h:1883/a b", "a b/10.0.0.7:502/3"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto sink = sinks::CreateSink(c.url, std::nullopt, &error);
        ASSERT_TRUE(sink) << c.url << ": " << error;
        sink->SetOrigin({"10.0.0.7:502", 3});
        EXPECT_EQ(sink->Name(), c.name);
        auto* mqtt = dynamic_cast<sinks::MqttSink*>(sink.get());
        ASSERT_TRUE(mqtt) << c.url;
        EXPECT_EQ(mqtt->Topic(), c.topic);
    }
    std::string error;
    auto pg = sinks::CreateSink("postgresql://korvane@db/plant", std::nullopt, &error);
    ASSERT_TRUE(pg) << error;
    EXPECT_EQ(pg->Name(), "postgresql://korvane@db/plant");
}

TEST(MqttUrl, RefusedBeforeConnectingAndNoPasswordShown) {
    testsupport::TempDir dir;
    const auto password = dir.path() / "password";
    testsupport::WriteFile(password, "s3cret-pass\n");
    std::filesystem::permissions(password, std::filesystem::perms::owner_read);
    struct Case {
        std::string url;
        bool passwordFile;
        std::string said;
    };
    const std::vector<Case> cases{
        {"mqtt://korvane:s3cret-url@broker/plant", false, "--sink-password-file"},
        {"mqtt://broker", false, "no topic prefix"},
        {"mqtt://broker:1883/", false, "no topic prefix"},
        {"mqtt://broker/plant/+/x", false, "wildcards"},
        {"mqtt://broker/plant/#", false, "# part"},
        {"mqtt://broker/plant?qos=0", false, "? or #"},
        {"mqtt://broker:0/plant", false, "port"},
        {"mqtt://broker:70000/plant", false, "port"},
        {"mqtt://broker:http/plant", false, "port"},
        {"mqtt://:1883/plant", false, "names no broker"},
        {"mqtt://[::1/plant", false, "without its ]"},
        {"mqtt://broker/pl%zznt", false, "no UTF-8 text"},
        {"mqtt://broker/plant", true, "needs a user name"},
        {"amqp://broker/plant", false, "postgresql://, mqtt:// or mqtts://"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto file = c.passwordFile ? std::optional<std::string>(password.string()) : std::nullopt;
        EXPECT_FALSE(sinks::CreateSink(c.url, file, &error)) << c.url;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.url << ": " << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << "a password was shown: " << error;
    }
}

} // namespace
