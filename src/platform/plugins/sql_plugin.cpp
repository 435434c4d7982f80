/*
 * Runs the page's SQL calls against SQLite as jobs of a serial queue. `call` posts a job,
 * `dispatch` checks its arguments and picks the command, and `run` prepares, binds and steps the
 * statements, turning JSON into parameters and columns back into JSON. Open connections sit in a
 * map under the full name the page gave, prefix included; they need no lock because the jobs run
 * one after another. `execute` and `select` find a database only after `load` has opened it. On
 * exit the connections are closed behind the calls already queued.
 */
#include "platform/plugins/sql_plugin.hpp"

#include <charconv>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "platform/plugins/plugin_args.hpp"
#include "platform/serial_queue.hpp"
#include "core/json_helpers.hpp"

namespace pellora::platform {

using nlohmann::json;
using nlohmann::ordered_json;
using Answer = PluginAnswer;

namespace {

constexpr std::string_view k_prefix = "sqlite:";

// Frees the statement on each way out of `run`, early error returns included; the returned message
// is built before the statement goes.
struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::string sqlite_failure(sqlite3* db) { return fmt::format("SQLite error: {}", sqlite3_errmsg(db)); }

// The value for parameter `index` (1-based): "?NNN" and "$NNN" take the NNN-th
// value, every other parameter the value at its own position.
const json* parameter_value(sqlite3_stmt* statement, int index, const json& values) {
    // SQLite numbers `$N` names by first appearance, not by N: in "VALUES ($2, $1)" index 1 is
    // named $2 and so takes values[1]. A plain "?" has no name and keeps its own position, and so
    // does a name that is not all digits, such as $name.
    std::size_t position = static_cast<std::size_t>(index);
    if (const char* name = sqlite3_bind_parameter_name(statement, index)) {
        std::string_view text(name);
        if (text.size() > 1 && (text[0] == '$' || text[0] == '?')) {
            std::size_t number = 0;
            auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), number);
            if (ec == std::errc() && end == text.data() + text.size()) position = number;
        }
    }
    // The numbers start at 1, so $0 has no value either.
    if (position == 0 || position > values.size()) return nullptr;
    return &values[position - 1];
}

int bind_value(sqlite3_stmt* statement, int index, const json& value) {
    switch (value.type()) {
    case json::value_t::null: return sqlite3_bind_null(statement, index);
    case json::value_t::boolean: return sqlite3_bind_int(statement, index, value.get<bool>() ? 1 : 0);
    case json::value_t::number_integer: return sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
    // The JSON library parses whole numbers without a sign as unsigned, so a plain 5 comes this
    // way and is bound as an integer. SQLite's integers end at 2^63 - 1; 9223372036854775808 would
    // wrap to a negative one, so from there on a double is bound, which may lose low digits.
    case json::value_t::number_unsigned: {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX))
            return sqlite3_bind_double(statement, index, static_cast<double>(number));
        return sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(number));
    }
    case json::value_t::number_float: return sqlite3_bind_double(statement, index, value.get<double>());
    case json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default: {
        // Arrays and objects are stored as their JSON text.
        std::string text = core::dump_json(value);
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; `text` is gone on return,
        // before the statement is stepped.
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

ordered_json column_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
        // Building the string by length keeps zero bytes inside it.
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        auto bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        ordered_json list = ordered_json::array();
        // X'01FF' becomes [1, 255]. An empty blob gives a null pointer and length 0, so the loop
        // doesn't touch it and the answer is [].
        for (int i = 0, n = sqlite3_column_bytes(statement, column); i < n; ++i) list.push_back(bytes[i]);
        return list;
    }
    default: return nullptr;
    }
}

}  // namespace

struct SqlPlugin::State {
    std::filesystem::path data_dir;
    std::map<std::string, sqlite3*> connections;  // touched only by jobs of `queue`
    SerialQueue queue;

    ~State() {
        // `on_exit` stops waiting after a while, so a job may still be using a connection here;
        // closing must wait for it, without a limit.
        queue.wait_idle();
        close_all();
    }

    void close_all() {
        for (auto& [name, db] : connections) sqlite3_close_v2(db);
        connections.clear();
    }

    std::expected<std::filesystem::path, std::string> resolve(const std::string& db) {
        if (!db.starts_with(k_prefix))
            return std::unexpected(fmt::format("The database \"{}\" must be named sqlite:<file name>.", db));
        return data_file_path(data_dir, std::string_view(db).substr(k_prefix.size()));
    }

    Answer load(const std::string& db) {
        // Loading again keeps the open connection; replacing it would leak the handle.
        if (connections.contains(db)) return db;
        auto path = resolve(db);
        if (!path) return std::unexpected(path.error());
        std::error_code ec;
        // A failure here is not reported by itself: without the folder, the open below fails and
        // answers.
        std::filesystem::create_directories(data_dir, ec);
        sqlite3* handle = nullptr;
        int rc = sqlite3_open_v2(path->c_str(), &handle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open usually still yields a handle, which holds the message and must be
            // closed, in that order; it is null only when SQLite had no memory for it.
            std::string failure = handle ? sqlite_failure(handle) : "SQLite could not open the database.";
            sqlite3_close_v2(handle);
            return std::unexpected(failure);
        }
        // A file locked by another connection is retried for up to 5 seconds before the call
        // fails; later calls wait in the queue meanwhile.
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_extended_result_codes(handle, 1);
        connections.emplace(db, handle);
        return db;
    }

    // Runs every statement of `query` with the same values; `rows` collects
    // the rows of all of them when given.
    std::expected<void, std::string> run(sqlite3* db, const std::string& query, const json& values,
                                         ordered_json* rows, std::int64_t& changed) {
        const char* tail = query.c_str();
        const char* end = tail + query.size();
        while (tail < end) {
            sqlite3_stmt* raw = nullptr;
            // `tail` moves to the text after this statement, which drives the loop. No transaction
            // is opened here: when the second of two statements fails, the first one's changes
            // stay unless the query itself began a transaction.
            if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &tail) != SQLITE_OK)
                return std::unexpected(sqlite_failure(db));
            Statement statement(raw);
            if (!statement) continue;  // blank text or a comment
            int count = sqlite3_bind_parameter_count(raw);
            for (int index = 1; index <= count; ++index) {
                const json* value = parameter_value(raw, index, values);
                if (!value)
                    return std::unexpected(
                        fmt::format("The query has more parameters than the {} values given.", values.size()));
                if (bind_value(raw, index, *value) != SQLITE_OK) return std::unexpected(sqlite_failure(db));
            }
            int columns = sqlite3_column_count(raw);
            for (;;) {
                int step = sqlite3_step(raw);
                if (step == SQLITE_DONE) break;
                if (step != SQLITE_ROW) return std::unexpected(sqlite_failure(db));
                if (!rows) continue;
                // Columns that share a name share a key: SELECT 1 AS a, 2 AS a gives {"a": 2}.
                ordered_json row = ordered_json::object();
                for (int column = 0; column < columns; ++column)
                    row[sqlite3_column_name(raw, column)] = column_value(raw, column);
                rows->push_back(std::move(row));
            }
            // A SELECT leaves the connection's count as the last write set it, so adding it again
            // would make an INSERT of 2 rows followed by a SELECT count 4.
            if (sqlite3_stmt_readonly(raw) == 0) changed += sqlite3_changes64(db);
        }
        return {};
    }

    Answer dispatch(std::string_view command, const json& args) {
        auto db = string_arg(args, "db");
        if (!db) return std::unexpected(db.error());
        if (command == "load") return load(*db);
        if (command == "close") {
            auto it = connections.find(*db);
            if (it == connections.end()) return false;
            sqlite3_close_v2(it->second);
            connections.erase(it);
            return true;
        }
        if (command != "execute" && command != "select")
            return std::unexpected(fmt::format("Unknown sql command {}.", command));
        auto it = connections.find(*db);
        if (it == connections.end()) return std::unexpected(fmt::format("The database {} is not loaded.", *db));
        auto query = string_arg(args, "query");
        if (!query) return std::unexpected(query.error());
        json values = json::array();
        if (auto given = args.find("values"); given != args.end() && !given->is_null()) {
            if (!given->is_array()) return std::unexpected("The values of a query must be a list.");
            values = *given;
        }
        std::int64_t changed = 0;
        // `select` does not insist on a reading statement; INSERT ... RETURNING works through it
        // and answers its rows, while the count is dropped.
        if (command == "select") {
            ordered_json rows = ordered_json::array();
            if (auto ran = run(it->second, *query, values, &rows, changed); !ran) return std::unexpected(ran.error());
            return rows;
        }
        if (auto ran = run(it->second, *query, values, nullptr, changed); !ran) return std::unexpected(ran.error());
        // The row id belongs to the connection, not to this query: after an UPDATE it is still
        // that of an earlier insert.
        return ordered_json::array({changed, sqlite3_last_insert_rowid(it->second)});
    }
};

SqlPlugin::SqlPlugin(std::filesystem::path data_dir) : m_state(std::make_unique<State>()) {
    m_state->data_dir = std::move(data_dir);
}

SqlPlugin::~SqlPlugin() = default;

void SqlPlugin::call(std::string_view command, const json& args, PluginReply reply) {
    // The job may run after the caller's text and arguments are gone, so it owns copies. The bare
    // state pointer holds because ~State waits for the queue.
    m_state->queue.post([state = m_state.get(), command = std::string(command), args, reply = std::move(reply)] {
        reply(state->dispatch(command, args));
    });
}

void SqlPlugin::on_exit() {
    m_state->queue.post([state = m_state.get()] { state->close_all(); });
    m_state->queue.wait_idle_for(std::chrono::seconds(5));
}

}  // namespace pellora::platform
