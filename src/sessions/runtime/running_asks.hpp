#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

class SessionRuntime;

// How far one ask has come; the ask's worker is its only writer once it runs.
struct AskProgressState {
    struct Assistant {
        std::string id;
        std::uint64_t done = 0;
    };
    struct Failure {
        std::string code;
        std::string message;
    };
    std::string state = "running";  // running, done, failed, interrupted
    std::uint64_t done = 0;         // settled cells
    std::vector<Assistant> assistants;
    std::optional<std::filesystem::path> file;  // answers.json, once written
    std::uint64_t answered = 0;
    std::uint64_t mentioned = 0;
    bool free = false;
    std::optional<Failure> failure;
};

// One ask, shared by its start, its worker and the status readers.
struct AskRecord {
    std::string ask_id;
    std::string project_id;
    std::string session_id;
    std::string agent_id;
    std::string user_id;
    std::filesystem::path out;
    std::string site_url;
    std::uint64_t total = 0;
    std::uint64_t question_count = 0;
    std::uint64_t started_at = 0;
    std::uint64_t settings_version = 0;

    mutable std::mutex progress_lock;
    AskProgressState progress;
};

// The asks of the application: the one running per project, and the records
// of running and lately finished asks, oldest first. Taken before a record's
// progress lock and before the visibility lock.
struct RunningAsks {
    std::mutex lock;
    std::map<std::string, std::string> by_project;  // project id → ask id
    std::vector<std::shared_ptr<AskRecord>> records;
};

// The ask's progress as the interface reads it (keys in byte order).
[[nodiscard]] nlohmann::json ask_progress_json(const AskRecord& record);

// The progress of the project's registered ask, or null.
[[nodiscard]] nlohmann::json running_ask_progress(const SessionRuntime& rt, std::string_view project_id);

}  // namespace pellora::sessions
