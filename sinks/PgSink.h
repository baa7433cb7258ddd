#pragma once
// Entries into a PostgreSQL table, `korvane_entry`, one transaction per
// batch: Store returns true only once the commit went through, so the PLC
// removes nothing the database does not hold. The table's primary key (PLC,
// queue, PLC instance, sequence number) skips an entry stored again after a
// crash, so every entry is there exactly once; before each commit the sink
// checks that every entry of the batch is in the table, so a trigger or rule
// that drops rows is refused, not trusted.
#include "Sink.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace sinks {

class PgSink final : public ISink {
public:
    // Checks `uri` (a libpq connection URI) without connecting. Null, with
    // `error`, when it is no such URI or holds a password: passwords come
    // from `passwordFile` (its first line) or libpq's own ~/.pgpass and PG*
    // variables, never from a command line others can read.
    static std::unique_ptr<PgSink> Create(const std::string& uri,
                                          const std::optional<std::string>& passwordFile, std::string* error);
    ~PgSink() override;
    PgSink(const PgSink&) = delete;
    PgSink& operator=(const PgSink&) = delete;

    // Whose entries these are (the PLC and queue); before the first Store.
    void SetOrigin(intake::EntryOrigin origin) override { m_origin = std::move(origin); }
    // Connects unless connected, and checks the table (creating it when
    // missing): refused when it lacks the key the sink relies on.
    bool Connect(std::string* error) override;
    // Any thread; one store at a time. A connection found lost is dropped
    // and the store fails; the next one connects again.
    bool Store(std::span<const intake::TakenEntry> entries, std::string* error) override;

    // The database as messages name it: user, host, port and database, never
    // a password.
    const std::string& Name() const override { return m_name; }

private:
    using PgRows = std::vector<std::vector<std::string>>;

    PgSink() = default;
    // The table as the sink relies on it: created when missing, plc_instance
    // made unsigned when this role may, and its key there; else false.
    bool PrepareTable(std::string* error);
    bool PrepareStatements(std::string* error);
    bool Run(const char* sql, const std::string& what, std::string* error, PgRows* rows = nullptr);
    // One transaction: the batch inserted, every entry of it found in the
    // table, then committed; false, rolled back, when any of it is missing.
    bool Insert(std::span<const intake::TakenEntry> entries, std::string* error);
    void Drop();

    std::mutex m_mutex;
    std::string m_uri;
    std::optional<std::string> m_password;
    intake::EntryOrigin m_origin;
    std::string m_name;
    pg_conn* m_conn = nullptr;
};

} // namespace sinks
