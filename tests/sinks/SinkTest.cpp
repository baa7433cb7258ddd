// korvane-cli monitor --sink into a PostgreSQL server of the test's own:
// every entry exactly once in the table across SIGKILLs of the monitor and a
// restart of the database, nothing acknowledged while the database refuses
// the login, and no password taken from the command line.
#include "CliHarness.h"
#include "PgServer.h"

#include "PgSink.h"
#include "TempDir.h"

#include <signal.h>
#include <sys/stat.h>

#include <thread>

namespace {

using durability::Child;
using durability::Describe;
using durability::Numbered;
using sinktest::PgServer;
namespace fs = std::filesystem;

class Sink : public durability::CliHarness {
protected:
    void SetUp() override {
        pg = std::make_unique<PgServer>(dir / "pg");
        // Missing server programs fail the test: CI installs them (scripts/deps).
        ASSERT_EQ(pg->Error(), "");
    }
    void TearDown() override {
        CliHarness::TearDown();
        pg.reset();
    }

    // The table holds entry-1 .. entry-<total> once each, bytes and first
    // field alike, named for the simulator's PLC and queue.
    void ExpectEveryEntryOnce(std::size_t total) const {
        const auto rows =
            pg->Query("SELECT convert_from(entry, 'UTF8'), fields[1], array_length(fields, 1), plc, "
                      "queue FROM korvane_entry ORDER BY plc_instance, seq");
        const auto expected = Numbered(total);
        ASSERT_EQ(rows.size(), expected.size()) << "rows in korvane_entry";
        const std::string plc = "127.0.0.1:" + std::to_string(port);
        for (std::size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(rows[i], expected[i] + "|" + expected[i] + "|20|" + plc + "|1") << "row " << i + 1;
    }

    // See the tests that use it.
    void KillFiveTimes(bool withLog) {
        constexpr std::size_t kTotal = 1200;
        plcsim::SimulatorOptions paced; // the kills spread over the drain, not after a few batches
        paced.latencyMs = 3;
        StartSimulator(kTotal, paced);
        const fs::path log = dir / "monitor.csv";
        const auto arguments = withLog ? Monitor(log, {"--sink", pg->Uri()}) : SinkMonitor(pg->Uri());
        std::mt19937_64 random(durability::PlanSeed());
        for (int run = 1; run <= 5; ++run) {
            const std::uint64_t until =
                Acknowledged() + std::uniform_int_distribution<std::uint64_t>(1, kTotal / 8)(random);
            auto child = Start(arguments);
            ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() >= until; }))
                << "run " << run << ": " << Describe(child->Wait()) << "\n"
                << child->Err();
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
            child->Signal(SIGKILL);
            EXPECT_EQ(child->Wait(), -SIGKILL) << "run " << run << "\n" << child->Err();
            // Nothing the PLC removed is missing from the table.
            EXPECT_GE(std::stoull(pg->Query("SELECT count(*) FROM korvane_entry").at(0)), Acknowledged());
        }
        // Stopped once it has connected (so it has its handlers): the queue
        // may be empty already.
        const std::uint64_t connected = sim->connectionsAccepted();
        auto last = Start(arguments);
        ASSERT_TRUE(WaitUntil(*last, [&] {
            return Waiting() == 0 && sim->connectionsAccepted() > connected;
        })) << last->Err();
        last->Signal(SIGINT);
        EXPECT_EQ(last->Wait(), 0) << last->Err();
        EXPECT_EQ(Acknowledged(), kTotal);
        ExpectEveryEntryOnce(kTotal);
        if (withLog) {
            const durability::LogFile written = durability::ReadLog(log);
            EXPECT_EQ(written.lines, Numbered(kTotal));
            EXPECT_EQ(written.tail, "");
        }
    }

    std::unique_ptr<PgServer> pg;
};

TEST_F(Sink, StoresBytesAndFieldsOnceAndRefusesNothingTwice) {
    std::string error;
    auto sink = sinks::PgSink::Create(pg->Uri(), std::nullopt, &error);
    ASSERT_TRUE(sink) << error;
    sink->SetOrigin({"10.0.0.7:502", 3});
    const std::vector<intake::TakenEntry> entries{
        {{42, 1}, 1'700'000'000'123, "a,b,c"},
        {{42, 2}, 1'700'000'000'456, std::string("\xff\xfe\0x", 4)}, // no UTF-8: bytes only
        {{0xFFFF'FFFF'FFFF'FFFFu, 1}, 1'700'000'000'789, "it's; DROP TABLE korvane_entry; --"},
    };
    ASSERT_TRUE(sink->Store(entries, &error)) << error;
    ASSERT_TRUE(sink->Store(std::span(entries).subspan(1, 1), &error)) << error; // after a crash: skipped
    const auto rows =
        pg->Query("SELECT plc, queue, plc_instance, seq, "
                  "to_char(taken_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS'), "
                  "encode(entry, 'hex'), fields[1], fields[3], fields[4], array_length(fields, 1) "
                  "FROM korvane_entry ORDER BY seq, plc_instance");
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "10.0.0.7:502|3|42|1|2023-11-14 22:13:20.123|612c622c63|a|c||20",
                        "10.0.0.7:502|3|18446744073709551615|1|2023-11-14 22:13:20.789|" // unsigned
                        "697427733b2044524f50205441424c45206b6f7276616e655f656e7472793b202d2d|"
                        "it's;|TABLE|korvane_entry;|20", // split as the export splits
                        "10.0.0.7:502|3|42|2|2023-11-14 22:13:20.456|fffe0078|NULL|NULL|NULL|NULL",
                    }));
}

// Killed at seeded moments and started again each time, then run until the
// PLC is empty: the PLC removed every entry, and the table (and the log, when
// there is one) holds each once.
TEST_F(Sink, MonitorKilledFiveTimesStoresEveryEntryOnce) {
    KillFiveTimes(false);
}

TEST_F(Sink, MonitorWithLogKilledFiveTimesStoresAndLogsEveryEntryOnce) {
    KillFiveTimes(true);
}

// The database stops part way and comes back: nothing is removed from the PLC
// meanwhile, and the log and the table each hold every entry once.
TEST_F(Sink, DatabaseRestartLosesNothingAndStoresNothingTwice) {
    constexpr std::size_t kTotal = 800;
    constexpr std::size_t kFirst = 200; // the rest comes while the database is down
    StartSimulator(kFirst);
    const fs::path log = dir / "monitor.csv";
    auto child = Start(Monitor(log, {"--sink", pg->Uri()}));
    ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() >= kFirst; })) << child->Err();
    ASSERT_TRUE(pg->Stop()) << pg->Error();
    const auto all = Numbered(kTotal);
    for (std::size_t n = kFirst; n < kTotal; ++n)
        ASSERT_TRUE(sim->plc().deposit(kQueue, all[n]));
    ASSERT_TRUE(WaitUntil(*child, [&] {
        return child->Err().find("the sink refuses entries") != std::string::npos;
    })) << child->Err();
    const std::uint64_t during = Acknowledged();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // a retry or two against the stopped server
    EXPECT_EQ(Acknowledged(), during) << "entries were removed from the PLC while the database was down";
    ASSERT_TRUE(pg->Start()) << pg->Error();
    ASSERT_TRUE(WaitUntil(*child, [&] { return Waiting() == 0; })) << child->Err();
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_NE(child->Err().find("the sink takes entries again"), std::string::npos) << child->Err();
    EXPECT_EQ(Acknowledged(), kTotal);
    ExpectEveryEntryOnce(kTotal);
    const durability::LogFile written = durability::ReadLog(log);
    EXPECT_EQ(written.lines, Numbered(kTotal));
    EXPECT_EQ(written.tail, "");
}

// Both at once: the database stops as in a crash while the monitor stores,
// the monitor is killed while the database is down and again after it has
// recovered, at seeded moments. The PLC ends empty and the table holds every
// entry once.
TEST_F(Sink, KilledAcrossADatabaseCrashStoresEveryEntryOnce) {
    constexpr std::size_t kTotal = 1000;
    constexpr std::size_t kFirst = kTotal / 4; // the rest comes once the database is down
    StartSimulator(kFirst);
    const auto arguments = SinkMonitor(pg->Uri());
    std::mt19937_64 random(durability::PlanSeed());
    const auto some = [&](std::uint64_t most) {
        return std::uniform_int_distribution<std::uint64_t>(1, most)(random);
    };

    auto child = Start(arguments);
    std::uint64_t until = some(kFirst);
    ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() >= until; })) << child->Err();
    ASSERT_TRUE(pg->Stop(true)) << pg->Error();
    // Entries that arrive now meet the stopped database, however fast the
    // first ones were stored.
    const auto all = Numbered(kTotal);
    for (std::size_t n = kFirst; n < kTotal; ++n)
        ASSERT_TRUE(sim->plc().deposit(kQueue, all[n]));
    ASSERT_TRUE(WaitUntil(*child, [&] {
        return child->Err().find("the sink refuses entries") != std::string::npos;
    })) << child->Err();
    child->Signal(SIGKILL);
    EXPECT_EQ(child->Wait(), -SIGKILL) << child->Err();

    // Started while the database is down: it says so and takes nothing.
    const std::uint64_t during = Acknowledged();
    child = Start(arguments);
    ASSERT_TRUE(WaitUntil(*child, [&] {
        return child->Err().find("the sink refuses entries") != std::string::npos;
    })) << child->Err();
    child->Signal(SIGKILL);
    EXPECT_EQ(child->Wait(), -SIGKILL) << child->Err();
    EXPECT_EQ(Acknowledged(), during) << "entries were removed from the PLC while the database was down";

    ASSERT_TRUE(pg->Start()) << pg->Error();
    child = Start(arguments);
    until = Acknowledged() + some(kTotal / 4);
    ASSERT_TRUE(WaitUntil(*child, [&] { return Acknowledged() >= until; })) << child->Err();
    std::this_thread::sleep_for(std::chrono::microseconds(some(3000)));
    child->Signal(SIGKILL);
    EXPECT_EQ(child->Wait(), -SIGKILL) << child->Err();
    EXPECT_GE(std::stoull(pg->Query("SELECT count(*) FROM korvane_entry").at(0)), Acknowledged());

    // A batch or two may have emptied the queue before the kill; entries for
    // the last run make sure it is up (its signal handling too) when the
    // queue is empty.
    constexpr std::size_t kMore = 100;
    for (std::size_t n = kTotal + 1; n <= kTotal + kMore; ++n)
        sim->plc().deposit(kQueue, "entry-" + std::to_string(n));
    auto last = Start(arguments);
    ASSERT_TRUE(WaitUntil(*last, [&] { return Waiting() == 0; })) << last->Err();
    last->Signal(SIGTERM);
    EXPECT_EQ(last->Wait(), 0) << last->Err();
    EXPECT_EQ(Acknowledged(), kTotal + kMore);
    ExpectEveryEntryOnce(kTotal + kMore);
}

// The view and the check query of docs/plant.md, as they stand there: a
// column per field, and a gap in the numbers counted as missing.
TEST_F(Sink, PlantDocumentViewAndCheckRunAsWritten) {
    const std::string doc = testsupport::ReadFile(testsupport::SourceDir() / "docs" / "plant.md");
    const auto statement = [&](const std::string& begins) {
        const auto from = doc.find(begins);
        const auto to = doc.find(';', from);
        EXPECT_NE(from, std::string::npos) << "docs/plant.md has no " << begins;
        return from == std::string::npos ? std::string() : doc.substr(from, to - from + 1);
    };
    const std::string view = statement("CREATE VIEW korvane_entry_fields");
    const std::string check = statement("SELECT plc, queue, plc_instance, count(*)");
    ASSERT_FALSE(view.empty() || check.empty());

    std::string error;
    auto sink = sinks::PgSink::Create(pg->Uri(), std::nullopt, &error);
    ASSERT_TRUE(sink) << error;
    sink->SetOrigin({"10.0.0.7:502", 3});
    std::string twenty;
    for (char c = 'a'; c < 'a' + 20; ++c)
        twenty += std::string(c == 'a' ? "" : ",") + c;
    const std::vector<intake::TakenEntry> entries{
        {{42, 1}, 1'700'000'000'000, twenty},
        {{42, 2}, 1'700'000'000'001, "x,y"},
        {{42, 4}, 1'700'000'000'002, std::string("\xff", 1)}, // no UTF-8: no fields; 3 never arrived
    };
    ASSERT_TRUE(sink->Store(entries, &error)) << error;
    ASSERT_TRUE(pg->Exec(view));
    EXPECT_EQ(
        pg->Query("SELECT plc, queue, seq, data1, data2, data3, data19, data20 FROM korvane_entry_fields "
                  "ORDER BY seq"),
        (std::vector<std::string>{"10.0.0.7:502|3|1|a|b|c|s|t", "10.0.0.7:502|3|2|x|y|||",
                                  "10.0.0.7:502|3|4|NULL|NULL|NULL|NULL|NULL"}));
    EXPECT_EQ(pg->Query(check), std::vector<std::string>{"10.0.0.7:502|3|42|3|1|4|1"});
}

// A login the database refuses: said once, and the PLC keeps every entry.
// The run ends with exit 8 whether entries waited or the queue was empty.
TEST_F(Sink, RefusedLoginAcknowledgesNothing) {
    constexpr std::size_t kTotal = 50;
    StartSimulator(0);
    for (const std::size_t waiting : {std::size_t{0}, kTotal}) {
        SCOPED_TRACE(std::to_string(waiting) + " entries waiting");
        for (std::size_t n = Waiting(); n < waiting; ++n)
            ASSERT_TRUE(sim->plc().deposit(kQueue, "entry-" + std::to_string(n + 1)));
        std::string err;
        const int code = Run(SinkMonitor(pg->Uri("intruder"), {"--duration", "3"}), &err);
        EXPECT_EQ(code, 8) << err;
        EXPECT_NE(err.find("role \"intruder\" does not exist"), std::string::npos) << err;
        EXPECT_NE(err.find("the PLC keeps them"), std::string::npos) << err;
        EXPECT_NE(err.find("the sink was refusing entries when monitoring stopped"), std::string::npos)
            << err;
        std::size_t said = 0;
        for (std::size_t at = 0; (at = err.find("the sink refuses entries", at)) != std::string::npos; ++at)
            ++said;
        EXPECT_EQ(said, 1u) << "said once per outage, not per attempt\n" << err;
        EXPECT_EQ(Acknowledged(), 0u);
        EXPECT_EQ(Waiting(), waiting);
    }
}

// A table that does not keep what the sink inserts, or that has lost the key
// that keeps an entry once, or a constraint that fails only at the COMMIT:
// the run says why, acknowledges nothing and ends with exit 8; the PLC keeps
// every entry and the table holds none.
TEST_F(Sink, TableThatWouldLoseOrDoubleEntriesIsRefused) {
    struct Case {
        std::string what;
        std::string sql; // run on the table the sink created
        std::string said;
    };
    const std::vector<Case> cases{
        {"a trigger that drops rows",
         "CREATE FUNCTION drop_row() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NULL; END$$;"
         "CREATE TRIGGER drop_row BEFORE INSERT ON korvane_entry FOR EACH ROW EXECUTE FUNCTION drop_row()",
         "are not in the table korvane_entry after the insert"},
        {"a rule that does nothing instead",
         "CREATE RULE ignore_insert AS ON INSERT TO korvane_entry DO INSTEAD NOTHING",
         "are not in the table korvane_entry after the insert"},
        {"the primary key dropped", "ALTER TABLE korvane_entry DROP CONSTRAINT korvane_entry_pkey",
         "the table korvane_entry has no primary key (plc, queue, plc_instance, seq)"},
        {"a deferred constraint that fails at COMMIT",
         "CREATE TABLE known_plc (plc text PRIMARY KEY);"
         "ALTER TABLE korvane_entry ADD CONSTRAINT entry_plc_known FOREIGN KEY (plc) REFERENCES known_plc "
         "DEFERRABLE INITIALLY DEFERRED",
         "COMMIT failed: ERROR:  insert or update on table \"korvane_entry\" violates foreign key constraint "
         "\"entry_plc_known\""},
    };
    constexpr std::size_t kTotal = 10;
    StartSimulator(kTotal);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            pg->Exec("SET client_min_messages = warning; DROP TABLE IF EXISTS korvane_entry, known_plc"));
        std::string error;
        auto sink = sinks::PgSink::Create(pg->Uri(), std::nullopt, &error);
        ASSERT_TRUE(sink && sink->Connect(&error)) << error;
        sink.reset();
        ASSERT_TRUE(pg->Exec(c.sql));
        std::string err;
        EXPECT_EQ(Run(SinkMonitor(pg->Uri(), {"--duration", "2"}), &err), 8) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_NE(err.find("the PLC keeps them"), std::string::npos) << err;
        EXPECT_EQ(Acknowledged(), 0u) << err;
        EXPECT_EQ(pg->Query("SELECT count(*) FROM korvane_entry"), std::vector<std::string>{"0"});
    }
    EXPECT_EQ(Waiting(), kTotal);
}

// A role that may only insert into and read a table made for it (no CREATE
// on the schema) stores entries, and no connect makes the server say
// anything (a NOTICE would go to the service's log each time). A table of the
// earlier shape (plc_instance bigint) is changed by a role that owns it,
// its negative numbers read as the unsigned ones they were; a role that does
// not own it is told what to run.
TEST_F(Sink, ARoleWithoutCreateStoresAndAnOldTableIsWidenedByItsOwner) {
    ASSERT_TRUE(pg->Exec("CREATE ROLE writer LOGIN"));
    ASSERT_TRUE(pg->Exec("CREATE TABLE korvane_entry (plc text NOT NULL, queue smallint NOT NULL,"
                         " plc_instance bigint NOT NULL, seq bigint NOT NULL, taken_at timestamptz NOT NULL,"
                         " entry bytea NOT NULL, fields text[], PRIMARY KEY (plc, queue, plc_instance, seq));"
                         "INSERT INTO korvane_entry VALUES ('10.0.0.7:502', 3, -1, 1, now(), 'x', NULL);"
                         "GRANT INSERT, SELECT ON korvane_entry TO writer"));
    plcsim::SimulatorOptions options;
    options.instance = 9290257492929302695u; // past 2^63
    StartSimulator(20, options);
    const auto run = [&](const std::string& role, int expected) {
        std::string err;
        EXPECT_EQ(Run(SinkMonitor(pg->Uri(role), {"--duration", "2.5", "--count", "10"}), &err), expected)
            << err;
        EXPECT_EQ(err.find("NOTICE"), std::string::npos) << err;
        return err;
    };
    const std::string refused = run("writer", 8);
    EXPECT_NE(refused.find("this role does not own the table to change it: its owner runs ALTER TABLE "
                           "korvane_entry ALTER COLUMN plc_instance TYPE numeric(20,0)"),
              std::string::npos)
        << refused;
    EXPECT_EQ(Acknowledged(), 0u);
    run("korvane", 0); // the owner: the column is changed at connect
    EXPECT_EQ(Acknowledged(), 10u);
    EXPECT_EQ(pg->Query("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                        "'korvane_entry'::regclass AND attname = 'plc_instance'"),
              std::vector<std::string>{"numeric(20,0)"});
    run("writer", 0);
    EXPECT_EQ(Acknowledged(), 20u);
    EXPECT_EQ(pg->Query("SELECT plc_instance, count(*) FROM korvane_entry GROUP BY 1 ORDER BY 1"),
              (std::vector<std::string>{"9290257492929302695|20", "18446744073709551615|1"}));
    EXPECT_EQ(pg->Query("SELECT has_schema_privilege('writer', 'public', 'CREATE')"),
              std::vector<std::string>{"f"});
}

// Passwords on the command line are refused before anything is taken, and
// never echoed; a password file others can read is refused too.
TEST_F(Sink, PasswordOnTheCommandLineIsRefused) {
    StartSimulator(10);
    const fs::path readable = dir / "open-password";
    testsupport::WriteFile(readable, "hunter2-file\n");
    ::chmod(readable.c_str(), 0644);
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::string socket = "?host=" + (dir / "pg" / "run").string();
    const std::vector<Case> cases{
        {SinkMonitor("postgresql://korvane:hunter2-uri@/postgres" + socket), "--sink-password-file"},
        {SinkMonitor(pg->Uri() + "&password=hunter2-uri"), "--sink-password-file"},
        {SinkMonitor(pg->Uri(), {"--sink-password-file", readable.string()}), "chmod o-rw"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(Run(c.args, &err), 2) << c.args[8] << "\n" << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(err.find("hunter2"), std::string::npos) << "a password was shown: " << err;
    }
    EXPECT_EQ(Acknowledged(), 0u);
    EXPECT_EQ(pg->Query("SELECT to_regclass('korvane_entry') IS NULL"), std::vector<std::string>{"t"});
}

// A login with a password: from --sink-password-file or libpq's ~/.pgpass;
// a wrong one is refused with the server's reason and nothing acknowledged.
// The password is never shown.
TEST_F(Sink, PasswordFromAFileOrPgpassLogsInAndAWrongOneIsRefused) {
    ASSERT_TRUE(pg->Exec("CREATE ROLE secured LOGIN PASSWORD 'right-horse-battery'"));
    ASSERT_TRUE(pg->Exec("GRANT CREATE ON SCHEMA public TO secured"));
    ASSERT_TRUE(pg->RequirePassword("secured")) << pg->Error();
    StartSimulator(30);
    const auto secret = [&](const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        testsupport::WriteFile(path, text);
        ::chmod(path.c_str(), 0600);
        return path.string();
    };
    struct Case {
        std::string what;
        std::vector<std::string> more;
        std::string pgpass;
        int code;
        std::uint64_t acknowledged; // in all, after the case
        std::string said;
    };
    const std::vector<Case> cases{
        {"a wrong password file",
         {"--sink-password-file", secret("wrong", "wrong-horse\n")},
         "",
         8,
         0,
         "password authentication failed for user \"secured\""},
        {"no password at all", {}, "", 8, 0, "password"},
        {"the password file",
         {"--sink-password-file", secret("right", "right-horse-battery\n")},
         "",
         0,
         10,
         ""},
        {"~/.pgpass", {}, "*:*:*:secured:right-horse-battery\n", 0, 20, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.pgpass.empty())
            secret("home/.pgpass", c.pgpass);
        std::vector<std::string> more = c.more;
        more.insert(more.end(), {"--duration", "2.5", "--count", "10"});
        std::string err;
        EXPECT_EQ(Run(SinkMonitor(pg->Uri("secured"), more), &err), c.code) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(err.find("horse"), std::string::npos) << "a password was shown: " << err;
        EXPECT_EQ(Acknowledged(), c.acknowledged) << err;
    }
    EXPECT_EQ(pg->Query("SELECT count(*) FROM korvane_entry"), std::vector<std::string>{"20"});
}

} // namespace
