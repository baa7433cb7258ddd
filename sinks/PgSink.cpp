#include "PgSink.h"

#include "EntryFields.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace sinks {

namespace {

constexpr int kFields = kEntryFieldCount; // as the export splits an entry

// Created by the first service that connects; the advisory lock keeps two
// services that start together from racing on it.
constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS korvane_entry ("
                                     " plc text NOT NULL,"
                                     " queue smallint NOT NULL,"
                                     " plc_instance bigint NOT NULL,"
                                     " seq bigint NOT NULL,"
                                     " taken_at timestamptz NOT NULL,"
                                     " entry bytea NOT NULL,"
                                     " fields text[],"
                                     " PRIMARY KEY (plc, queue, plc_instance, seq))";

std::string InsertStatement(bool withFields) {
    std::string sql =
        "INSERT INTO korvane_entry (plc, queue, plc_instance, seq, taken_at, entry, fields) VALUES "
        "($1, $2::smallint, $3::bigint, $4::bigint, "
        "'epoch'::timestamptz + $5::bigint * interval '1 millisecond', $6::bytea, ";
    if (withFields) {
        sql += "ARRAY[";
        for (int i = 0; i < kFields; ++i)
            sql += (i ? ", $" : "$") + std::to_string(7 + i);
        sql += "]::text[]";
    } else {
        sql += "NULL";
    }
    return sql + ") ON CONFLICT DO NOTHING";
}

std::string Trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

} // namespace

std::unique_ptr<PgSink> PgSink::Create(const std::string& uri, const std::optional<std::string>& passwordFile,
                                       std::string* error) {
    if (uri.rfind("postgresql://", 0) != 0 && uri.rfind("postgres://", 0) != 0) {
        *error = "the sink is no postgresql:// URI";
        return nullptr;
    }
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parseError);
    if (!options) {
        // libpq's message names the fault, not the URI's text.
        *error = "the sink URI cannot be read: " + Trimmed(parseError);
        PQfreemem(parseError);
        return nullptr;
    }
    auto sink = std::unique_ptr<PgSink>(new PgSink());
    std::string user, host, port, dbname;
    bool hasPassword = false;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const std::string keyword = o->keyword;
        if (keyword == "password")
            hasPassword = true;
        else if (keyword == "user")
            user = o->val;
        else if (keyword == "host")
            host = o->val;
        else if (keyword == "port")
            port = o->val;
        else if (keyword == "dbname")
            dbname = o->val;
    }
    PQconninfoFree(options);
    if (hasPassword) {
        *error =
            "the sink URI holds a password, which every user can read on the command line: leave it out and "
            "give it with --sink-password-file FILE or in ~/.pgpass";
        return nullptr;
    }
    if (passwordFile) {
        sink->m_password = ReadPasswordFile(*passwordFile, error);
        if (!sink->m_password)
            return nullptr;
    }
    sink->m_uri = uri;
    // A host that is a folder is a Unix socket's; it goes after the database.
    const bool socket = !host.empty() && host.front() == '/';
    sink->m_name = "postgresql://" + (user.empty() ? "" : user + "@") + (socket ? "" : host) +
                   (port.empty() || socket ? "" : ":" + port) + "/" + dbname +
                   (socket ? "?host=" + host : "");
    return sink;
}

PgSink::~PgSink() {
    Drop();
}

void PgSink::Drop() {
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

bool PgSink::Connect(std::string* error) {
    std::lock_guard lock(m_mutex);
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return true;
    Drop();
    // The URI's own settings win over these defaults; the password file's
    // password comes last.
    // A host that vanished would hold a store for minutes without the TCP
    // time-outs.
    std::vector<const char*> keys{"connect_timeout",     "tcp_user_timeout", "keepalives_idle",
                                  "keepalives_interval", "application_name", "dbname",
                                  "client_encoding"};
    std::vector<const char*> values{"10", "30000", "10", "5", "korvane-cli", m_uri.c_str(), "UTF8"};
    if (m_password) {
        keys.push_back("password");
        values.push_back(m_password->c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    m_conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        *error = m_name + ": " + Trimmed(m_conn ? PQerrorMessage(m_conn) : "out of memory");
        Drop();
        return false;
    }
    const char* encoding = PQparameterStatus(m_conn, "server_encoding");
    if (!encoding || std::strcmp(encoding, "UTF8") != 0) {
        *error = m_name + ": the database's encoding is " + (encoding ? encoding : "unknown") +
                 ", not UTF8, so it cannot hold every entry's fields";
        Drop();
        return false;
    }
    for (const char* sql :
         {"BEGIN", "SELECT pg_advisory_xact_lock(hashtext('korvane_entry'))", kCreateTable, "COMMIT"}) {
        PGresult* result = PQexec(m_conn, sql);
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            *error = m_name + ": creating the table korvane_entry failed: " + Trimmed(PQerrorMessage(m_conn));
            Drop();
            return false;
        }
    }
    return true;
}

bool PgSink::Store(std::span<const intake::TakenEntry> entries, std::string* error) {
    if (!Connect(error))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_conn) {
        *error = m_name + ": not connected";
        return false;
    }
    if (Insert(entries, error))
        return true;
    // Whatever went wrong, the next store starts on a fresh connection: the
    // transaction here is gone either way, and nothing of it was committed.
    Drop();
    return false;
}

bool PgSink::Insert(std::span<const intake::TakenEntry> entries, std::string* error) {
    const auto run = [&](PGresult* result, const char* what) {
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok)
            *error = m_name + ": " + what + " failed: " + Trimmed(PQerrorMessage(m_conn));
        return ok;
    };
    if (!run(PQexec(m_conn, "BEGIN"), "BEGIN"))
        return false;
    static const std::string withFields = InsertStatement(true);
    static const std::string withoutFields = InsertStatement(false);
    std::vector<std::string> fields;
    for (const intake::TakenEntry& entry : entries) {
        fields.clear();
        const bool text = IsUtf8Text(entry.text);
        if (text)
            SplitEntryFields(entry.text, kFields, &fields);
        // The instance is 64 bits wide; bigint keeps the same bits.
        const std::string numbers[] = {std::to_string(m_origin.queue),
                                       std::to_string(static_cast<std::int64_t>(entry.mark.instance)),
                                       std::to_string(entry.mark.sequence), std::to_string(entry.takenAtMs)};
        std::vector<const char*> values{m_origin.plc.c_str(), numbers[0].c_str(), numbers[1].c_str(),
                                        numbers[2].c_str(),   numbers[3].c_str(), entry.text.data()};
        std::vector<int> lengths(values.size(), 0);
        std::vector<int> formats(values.size(), 0);
        lengths[5] = static_cast<int>(entry.text.size());
        formats[5] = 1; // the bytes as received, binary
        for (const std::string& field : fields) {
            values.push_back(field.c_str());
            lengths.push_back(0);
            formats.push_back(0);
        }
        const std::string& sql = text ? withFields : withoutFields;
        if (!run(PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                              lengths.data(), formats.data(), 0),
                 "storing an entry"))
            return false;
    }
    PGresult* result = PQexec(m_conn, "COMMIT");
    // A COMMIT of a transaction that failed answers ROLLBACK, and that is no success.
    const bool committed =
        PQresultStatus(result) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
    PQclear(result);
    if (!committed)
        *error = m_name + ": COMMIT failed: " + Trimmed(PQerrorMessage(m_conn));
    return committed;
}

} // namespace sinks
