#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace pellora::agent {

// The agent's conversation on disk (agent.sqlite): its entries in order, and
// a few named values (the run that is open, the token counters) that let a
// new process carry on where the last one stopped. Every write is its own
// transaction, so a process killed at any moment leaves a whole record.
class ConversationStore {
public:
    static std::expected<std::unique_ptr<ConversationStore>, std::string> open(const std::filesystem::path& path);
    ~ConversationStore();
    ConversationStore(const ConversationStore&) = delete;
    ConversationStore& operator=(const ConversationStore&) = delete;

    // Entries carry their own "id"; appending an id that is already stored
    // replaces nothing and answers false.
    [[nodiscard]] std::expected<bool, std::string> append(const nlohmann::json& entry);
    [[nodiscard]] std::vector<nlohmann::json> entries() const;
    // The same entries as one JSON array, each as it was stored: a snapshot
    // of thousands of entries is written without reading each and writing
    // it out again.
    [[nodiscard]] std::string entries_text() const;
    [[nodiscard]] std::optional<nlohmann::json> entry(const std::string& id) const;

    [[nodiscard]] std::optional<nlohmann::json> value(const std::string& key) const;
    [[nodiscard]] std::expected<void, std::string> set_value(const std::string& key, const nlohmann::json& value);
    [[nodiscard]] std::expected<void, std::string> clear_value(const std::string& key);

private:
    explicit ConversationStore(sqlite3* db) : m_db(db) {}
    [[nodiscard]] std::expected<void, std::string> run(const char* sql, const std::vector<std::string>& texts);
    [[nodiscard]] std::vector<std::string> column_texts(const char* sql, const std::vector<std::string>& texts) const;

    sqlite3* m_db;
    mutable std::mutex m_lock;
};

}  // namespace pellora::agent
