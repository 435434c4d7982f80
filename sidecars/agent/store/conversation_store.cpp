/*
 * Keeps a conversation in an SQLite file: JSON entries in the order they were added, and JSON
 * values by key. open() makes the folder, file and tables as needed. The public methods take the
 * lock, then go through run() for writes and column_texts() for reads, which don't lock
 * themselves. A failed write returns its error as text, while a read that can't be prepared looks
 * like an empty result.
 */
#include "store/conversation_store.hpp"

#include <sqlite3.h>

#include <system_error>

namespace pellora::agent {
namespace {

// Runs at each open, so the tables are created only if absent. AUTOINCREMENT keeps "pos" rising,
// which makes it the order of insertion.
const char* const schema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS entries (pos INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

struct Statement {
    sqlite3_stmt* handle = nullptr;
    // Finalizing null does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(handle); }
};

bool prepare(sqlite3* db, const char* sql, const std::vector<std::string>& texts, Statement& statement) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement.handle, nullptr) != SQLITE_OK) return false;
    // SQLite counts parameters from 1, so texts[0] fills ?1. SQLITE_TRANSIENT makes it copy the
    // bytes.
    for (std::size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(statement.handle, static_cast<int>(i + 1), texts[i].data(), static_cast<int>(texts[i].size()),
                          SQLITE_TRANSIENT);
    return true;
}

// What append() writes: one JSON object on one line.
bool is_one_line_object(std::string_view body) {
    // JSON allows line breaks between tokens, so accept() alone would let an indented object
    // through.
    return body.starts_with('{') && body.find_first_of("\r\n") == std::string_view::npos && nlohmann::json::accept(body);
}

}  // namespace

std::expected<std::unique_ptr<ConversationStore>, std::string> ConversationStore::open(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed; read the message first.
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return std::unexpected("can't open " + path.string() + ": " + why);
    }
    // Set before the schema runs, since that too may have to wait for another connection's lock.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    if (sqlite3_exec(db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string why = message ? message : "unknown error";
        sqlite3_free(message);
        sqlite3_close(db);
        return std::unexpected("can't prepare " + path.string() + ": " + why);
    }
    return std::unique_ptr<ConversationStore>(new ConversationStore(db));
}

ConversationStore::~ConversationStore() { sqlite3_close(m_db); }

std::expected<void, std::string> ConversationStore::run(const char* sql, const std::vector<std::string>& texts) {
    Statement statement;
    // Only SQLITE_DONE counts as success, so this suits statements that return no rows.
    if (!prepare(m_db, sql, texts, statement) || sqlite3_step(statement.handle) != SQLITE_DONE)
        return std::unexpected(std::string(sqlite3_errmsg(m_db)));
    return {};
}

std::vector<std::string> ConversationStore::column_texts(const char* sql, const std::vector<std::string>& texts) const {
    std::vector<std::string> out;
    Statement statement;
    if (!prepare(m_db, sql, texts, statement)) return out;
    while (sqlite3_step(statement.handle) == SQLITE_ROW) {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.handle, 0));
        // Copied at once, because the next step invalidates the pointer. A NULL column becomes an
        // empty string.
        out.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement.handle, 0)));
    }
    return out;
}

std::expected<bool, std::string> ConversationStore::append(const nlohmann::json& entry) {
    // Covers both the lookup and the insert, so two threads adding the same id can't both find it
    // absent. The second gets false.
    std::lock_guard guard(m_lock);
    // Entries without an id share "", so just one of them can be stored.
    std::string id = entry.value("id", "");
    if (!column_texts("SELECT id FROM entries WHERE id = ?1", {id}).empty()) return false;
    auto done = run("INSERT INTO entries (id, body) VALUES (?1, ?2)", {id, entry.dump()});
    if (!done) return std::unexpected(done.error());
    return true;
}

std::vector<nlohmann::json> ConversationStore::entries() const {
    std::lock_guard guard(m_lock);
    std::vector<nlohmann::json> out;
    for (const auto& body : column_texts("SELECT body FROM entries ORDER BY pos", {})) {
        auto entry = nlohmann::json::parse(body, nullptr, false);
        if (entry.is_object()) out.push_back(std::move(entry));
    }
    return out;
}

std::string ConversationStore::entries_text() const {
    std::lock_guard guard(m_lock);
    const auto bodies = column_texts("SELECT body FROM entries ORDER BY pos", {});
    // Two brackets, then each body and a comma: bodies of 10 and 20 bytes reserve 2 + 11 + 21 =
    // 34, one more than needed.
    std::size_t size = 2;
    for (const auto& body : bodies) size += body.size() + 1;
    std::string out = "[";
    out.reserve(size);
    for (const auto& body : bodies) {
        std::string written;
        // A body in the usual form is copied as it is, without building a JSON tree.
        if (!is_one_line_object(body)) {
            // Not as append() writes it: read and written again, or left out
            // as entries() leaves it out.
            auto entry = nlohmann::json::parse(body, nullptr, false);
            if (!entry.is_object()) continue;
            written = entry.dump();
        }
        // Tests the output rather than an index, so a body left out leaves no stray comma.
        if (out.size() > 1) out += ',';
        out += written.empty() ? body : written;
    }
    out += ']';
    return out;
}

std::optional<nlohmann::json> ConversationStore::entry(const std::string& id) const {
    std::lock_guard guard(m_lock);
    auto bodies = column_texts("SELECT body FROM entries WHERE id = ?1", {id});
    if (bodies.empty()) return std::nullopt;
    auto entry = nlohmann::json::parse(bodies.front(), nullptr, false);
    if (!entry.is_object()) return std::nullopt;
    return entry;
}

std::optional<nlohmann::json> ConversationStore::value(const std::string& key) const {
    std::lock_guard guard(m_lock);
    auto values = column_texts("SELECT value FROM state WHERE key = ?1", {key});
    if (values.empty()) return std::nullopt;
    auto value = nlohmann::json::parse(values.front(), nullptr, false);
    // Any JSON type is allowed here, so a stored null comes back as a value, distinct from a
    // missing key.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::expected<void, std::string> ConversationStore::set_value(const std::string& key, const nlohmann::json& value) {
    std::lock_guard guard(m_lock);
    return run("INSERT INTO state (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               {key, value.dump()});
}

std::expected<void, std::string> ConversationStore::clear_value(const std::string& key) {
    std::lock_guard guard(m_lock);
    // Clearing an absent key succeeds, because a DELETE that matches no row still ends in
    // SQLITE_DONE.
    return run("DELETE FROM state WHERE key = ?1", {key});
}

}  // namespace pellora::agent
