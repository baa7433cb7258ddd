#include "PgSink.h"

#include "EntryFields.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sinks {

namespace {

constexpr int kFields = kEntryFieldCount; // as the export splits an entry

// Created by the first service that connects, when missing; the advisory
// lock keeps two services that start together from racing on it.
// plc_instance is the PLC's unsigned 64-bit number, which bigint cannot hold.
constexpr const char* kCreateTable = "CREATE TABLE korvane_entry ("
                                     " plc text NOT NULL,"
                                     " queue smallint NOT NULL,"
                                     " plc_instance numeric(20,0) NOT NULL,"
                                     " seq bigint NOT NULL,"
                                     " taken_at timestamptz NOT NULL,"
                                     " entry bytea NOT NULL,"
                                     " fields text[],"
                                     " PRIMARY KEY (plc, queue, plc_instance, seq))";

// Tables made before the instance was stored unsigned held its bits as a
// signed bigint: the negative ones are the numbers from 2^63 up.
constexpr const char* kWidenInstance =
    "ALTER TABLE korvane_entry ALTER COLUMN plc_instance TYPE numeric(20,0) USING "
    "(CASE WHEN plc_instance < 0 THEN plc_instance::numeric + 18446744073709551616 "
    "ELSE plc_instance::numeric END)";

// What the sink relies on, in one look: the table, the type of plc_instance,
// whether this role owns the table (and so may change it), and a unique,
// immediate index on exactly the entry's key (the primary key the sink
// creates), without which ON CONFLICT skips nothing.
constexpr const char* kInspect =
    "SELECT t.oid IS NOT NULL,"
    " (SELECT format_type(a.atttypid, a.atttypmod) FROM pg_attribute a"
    "   WHERE a.attrelid = t.oid AND a.attname = 'plc_instance' AND NOT a.attisdropped),"
    " COALESCE((SELECT pg_has_role(c.relowner, 'USAGE') FROM pg_class c WHERE c.oid = t.oid), false),"
    " EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = t.oid AND i.indisunique AND i.indimmediate"
    "   AND i.indisvalid AND i.indpred IS NULL AND i.indexprs IS NULL AND i.indnkeyatts = 4"
    "   AND (SELECT array_agg(a.attname::text ORDER BY a.attname) FROM pg_attribute a"
    "        WHERE a.attrelid = t.oid AND a.attnum = ANY ((i.indkey::int2[])[0:3]))"
    "       = ARRAY['plc', 'plc_instance', 'queue', 'seq'])"
    " FROM (SELECT to_regclass('korvane_entry')::oid AS oid) t";

constexpr const char* kInsertName = "korvane_insert";
constexpr const char* kCheckName = "korvane_check";

// The whole batch in one statement: arrays of the entries' values, one row
// each. $7 holds each entry's fields as the text of an array (NULL for an
// entry that is no text), so each row reads only its own.
constexpr const char* kInsert =
    "INSERT INTO korvane_entry (plc, queue, plc_instance, seq, taken_at, entry, fields) "
    "SELECT $1::text, $2::smallint, b.instance, b.seq, "
    "'epoch'::timestamptz + b.ms * interval '1 millisecond', b.entry, b.fields::text[] "
    "FROM unnest($3::numeric[], $4::bigint[], $5::bigint[], $6::bytea[], $7::text[]) "
    "AS b(instance, seq, ms, entry, fields) "
    "ON CONFLICT DO NOTHING";

// Whether the table holds every key of the batch after the insert (a
// trigger, a rule or a policy may have kept a row out while the insert said
// nothing): a division by zero when it does not, so the transaction fails
// and the COMMIT sent behind it in the same round trip commits nothing.
// Each entry is looked up by the key (LATERAL ... LIMIT 1): as a plain join
// the planner, seeing one PLC's rows as few, may scan all of them for every
// entry of the batch.
constexpr const char* kCheck =
    "SELECT 1 / (count(*) = $5::bigint)::int FROM unnest($3::numeric[], $4::bigint[]) AS b(instance, seq) "
    "CROSS JOIN LATERAL (SELECT 1 FROM korvane_entry e WHERE e.plc = $1::text AND e.queue = $2::smallint "
    "AND e.plc_instance = b.instance AND e.seq = b.seq LIMIT 1) AS found";
constexpr const char* kDivisionByZero = "22012"; // the check's SQLSTATE when entries are missing

std::string Trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// An element of an array literal: quoted, with its quotes and backslashes escaped.
void AppendQuoted(std::string* array, std::string_view text) {
    *array += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            *array += '\\';
        *array += c;
    }
    *array += '"';
}

void AppendHexBytes(std::string* array, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    *array += "\"\\\\x"; // "\\x...": bytea's hex form inside an array literal
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *array += kHex[b >> 4];
        *array += kHex[b & 15];
    }
    *array += '"';
}

void Separate(std::string* array) {
    *array += array->size() > 1 ? "," : "";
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
    if (!PrepareTable(error) || !PrepareStatements(error)) {
        Drop();
        return false;
    }
    return true;
}

// Runs `sql` (no parameters); false, with `error` saying `what` failed.
bool PgSink::Run(const char* sql, const std::string& what, std::string* error, PgRows* rows) {
    PGresult* result = PQexec(m_conn, sql);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        *error = m_name + ": " + what + " failed: " + Trimmed(PQerrorMessage(m_conn));
    else if (rows)
        for (int r = 0; r < PQntuples(result); ++r) {
            rows->emplace_back();
            for (int c = 0; c < PQnfields(result); ++c)
                rows->back().push_back(PQgetisnull(result, r, c) ? "" : PQgetvalue(result, r, c));
        }
    PQclear(result);
    return ok;
}

bool PgSink::PrepareTable(std::string* error) {
    struct Table {
        bool exists = false;
        std::string instanceType;
        bool owned = false;
        bool keyed = false;
    };
    const auto inspect = [&](Table* table) {
        PgRows rows;
        if (!Run(kInspect, "looking at the table korvane_entry", error, &rows))
            return false;
        const auto& row = rows.at(0);
        *table = {row[0] == "t", row[1], row[2] == "t", row[3] == "t"};
        return true;
    };
    Table table;
    if (!inspect(&table))
        return false;
    // Created only when missing: a role that may only insert into an
    // existing table works, and the server has nothing to say about it.
    if (!table.exists) {
        if (!Run("BEGIN", "creating the table korvane_entry", error) ||
            !Run("SELECT pg_advisory_xact_lock(hashtext('korvane_entry'))",
                 "creating the table korvane_entry", error) ||
            !inspect(&table) ||
            (!table.exists && !Run(kCreateTable, "creating the table korvane_entry", error)) ||
            !Run("COMMIT", "creating the table korvane_entry", error) || !inspect(&table))
            return false;
    }
    if (table.instanceType == "bigint") {
        if (!table.owned) {
            *error = m_name +
                     ": the table korvane_entry keeps plc_instance as bigint, which shows a PLC instance "
                     "of 2^63 or more as a negative number, and this role does not own the table to "
                     "change it: its owner runs " +
                     kWidenInstance + " (see docs/plant.md)";
            return false;
        }
        if (!Run("BEGIN", "changing plc_instance to numeric(20,0)", error) ||
            !Run("SELECT pg_advisory_xact_lock(hashtext('korvane_entry'))",
                 "changing plc_instance to numeric(20,0)", error) ||
            !inspect(&table) ||
            (table.instanceType == "bigint" &&
             !Run(kWidenInstance, "changing plc_instance to numeric(20,0)", error)) ||
            !Run("COMMIT", "changing plc_instance to numeric(20,0)", error) || !inspect(&table))
            return false;
    }
    if (table.instanceType != "numeric(20,0)") {
        *error = m_name + ": the table korvane_entry's column plc_instance is " +
                 (table.instanceType.empty() ? "missing" : table.instanceType) +
                 ", not numeric(20,0): it cannot hold every PLC instance";
        return false;
    }
    if (!table.keyed) {
        *error = m_name +
                 ": the table korvane_entry has no primary key (plc, queue, plc_instance, seq), which "
                 "keeps an entry stored again after a crash from being stored twice: add it with ALTER "
                 "TABLE korvane_entry ADD PRIMARY KEY (plc, queue, plc_instance, seq)";
        return false;
    }
    return true;
}

bool PgSink::PrepareStatements(std::string* error) {
    for (const auto& [name, sql] : {std::pair{kInsertName, kInsert}, std::pair{kCheckName, kCheck}}) {
        PGresult* result = PQprepare(m_conn, name, sql, 0, nullptr);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok) {
            *error = m_name + ": preparing the insert failed: " + Trimmed(PQerrorMessage(m_conn));
            return false;
        }
    }
    return true;
}

bool PgSink::Store(std::span<const intake::TakenEntry> entries, std::string* error) {
    if (entries.empty())
        return true;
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
    // The batch as array literals, one element per entry.
    std::string instances = "{", seqs = "{", times = "{", bytes = "{", fields = "{", one;
    std::vector<std::string> split;
    for (const intake::TakenEntry& entry : entries) {
        for (std::string* array : {&instances, &seqs, &times, &bytes, &fields})
            Separate(array);
        instances += std::to_string(entry.mark.instance); // unsigned, as numeric(20,0) holds it
        seqs += std::to_string(entry.mark.sequence);
        times += std::to_string(entry.takenAtMs);
        AppendHexBytes(&bytes, entry.text);
        if (!IsUtf8Text(entry.text)) {
            fields += "NULL";
            continue;
        }
        split.clear();
        SplitEntryFields(entry.text, kFields, &split);
        one = "{";
        for (const std::string& field : split) {
            Separate(&one);
            AppendQuoted(&one, field);
        }
        one += '}';
        AppendQuoted(&fields, one);
    }
    for (std::string* array : {&instances, &seqs, &times, &bytes, &fields})
        *array += '}';
    const std::string queue = std::to_string(m_origin.queue);
    const char* values[] = {m_origin.plc.c_str(), queue.c_str(), instances.c_str(), seqs.c_str(),
                            times.c_str(),        bytes.c_str(), fields.c_str()};
    const std::string count = std::to_string(entries.size());
    const char* checkValues[] = {values[0], values[1], values[2], values[3], count.c_str()};

    // One round trip: BEGIN, the insert, the check and the COMMIT, which
    // commits only when every statement before it went through.
    if (!PQenterPipelineMode(m_conn)) {
        *error = m_name + ": storing the batch failed: " + Trimmed(PQerrorMessage(m_conn));
        return false;
    }
    if (!PQsendQueryParams(m_conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) ||
        !PQsendQueryPrepared(m_conn, kInsertName, 7, values, nullptr, nullptr, 0) ||
        !PQsendQueryPrepared(m_conn, kCheckName, 5, checkValues, nullptr, nullptr, 0) ||
        !PQsendQueryParams(m_conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) ||
        !PQpipelineSync(m_conn)) {
        *error = m_name + ": storing the batch failed: " + Trimmed(PQerrorMessage(m_conn));
        return false;
    }
    enum { Begin, Insert, Check, Commit, Statements };
    static const char* const kWhat[] = {"BEGIN", "storing the batch", "checking the batch", "COMMIT"};
    std::string failure;
    bool missing = false;
    bool committed = false;
    for (int statement = Begin; statement < Statements; ++statement) {
        while (PGresult* result = PQgetResult(m_conn)) {
            const ExecStatusType status = PQresultStatus(result);
            if (statement == Commit && status == PGRES_COMMAND_OK)
                // A COMMIT of a transaction that failed answers ROLLBACK, and that is no success.
                committed = std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
            else if (status == PGRES_FATAL_ERROR && failure.empty()) {
                const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
                missing = statement == Check && state && std::strcmp(state, kDivisionByZero) == 0;
                failure = std::string(kWhat[statement]) + " failed: " + Trimmed(PQresultErrorMessage(result));
            }
            PQclear(result);
        }
    }
    PGresult* sync = PQgetResult(m_conn);
    const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    const bool left = synced && PQexitPipelineMode(m_conn);
    if (committed && left)
        return true;
    if (left && PQtransactionStatus(m_conn) != PQTRANS_IDLE) {
        // A failed statement left the transaction open (and aborted): nothing of it stays.
        std::string ignored;
        Run("ROLLBACK", "ROLLBACK", &ignored);
    }
    if (missing)
        *error =
            m_name +
            ": entries of the batch are not in the table korvane_entry after the insert (a trigger, rule "
            "or policy on the table keeps them out), so the batch was rolled back";
    else if (!failure.empty())
        *error = m_name + ": " + failure;
    else
        *error = m_name + ": storing the batch failed: " + Trimmed(PQerrorMessage(m_conn));
    return false;
}

} // namespace sinks
