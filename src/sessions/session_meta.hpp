#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "providers/failure.hpp"

namespace pellora::sessions {

// The record of one session as kept in `.pellora/session.json`. Field order
// is the order the file is written in, and the order an array form is read.

enum class SessionState { Open = 0, Quit = 1, Closed = 2 };

[[nodiscard]] std::string_view session_state_word(SessionState state);

struct ExitInfo {
    std::optional<std::uint32_t> code;
    bool success = false;
    bool by_app = false;
    std::uint64_t at = 0;
};

struct AgentModelRef {
    std::string choice_id;
    std::string model;
    std::optional<std::string> effort;
};

struct AgentMeta {
    std::string id;
    std::string kind;  // "pellora", "terminal" or a catalogue id
    std::string name;
    std::uint64_t created_at = 0;
    std::optional<std::uint64_t> started_at;
    std::optional<std::string> claude_session_id;
    std::optional<ExitInfo> last_exit;
    bool was_running = false;
    std::optional<AgentModelRef> model;
};

using Failure = providers::Failure;

struct ImageItem {
    std::string state;
    std::optional<std::string> file;
    std::optional<std::string> saved_asset_id;
};

struct ImageJob {
    std::string prompt;
    std::string shape;
    std::string provider_id;
    std::string provider_name;
    std::string model;
    std::string state;
    std::vector<ImageItem> items;
    std::optional<Failure> failure;
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> ended_at;
    std::string id;
    std::optional<std::string> call_id;
    bool notify = false;
    bool notified = false;
};

struct ViewMeta {
    std::string id;
    std::string name;
    std::string title;
    std::string kind;
    std::string agent_id;
    std::optional<std::string> file;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    std::optional<nlohmann::json> form;
    std::optional<nlohmann::json> answer;
    std::optional<std::uint64_t> answered_at;
    std::optional<std::string> delivery;
    std::optional<std::string> saved_asset_id;
    std::optional<ImageJob> job;
    std::optional<nlohmann::json> skill;
    std::optional<nlohmann::json> visibility;
};

struct HeldMessage {
    std::string id;
    std::string agent_id;
    std::string text;
    std::uint64_t created_at = 0;
    std::optional<std::string> view_id;
};

struct SavedItem {
    std::string view_id;
    std::string asset_id;
    std::string title;
    std::uint64_t at = 0;
    std::uint64_t version = 0;
    std::optional<std::string> content_id;
    std::optional<std::uint64_t> item;
};

struct SessionMeta {
    std::uint32_t version = 1;
    std::string id;
    std::string owner_user_id;
    std::string project_id;
    std::string project_name;
    std::string name;
    std::uint64_t created_at = 0;
    std::uint64_t last_opened_at = 0;
    std::uint64_t last_active_at = 0;
    SessionState state = SessionState::Open;
    std::vector<AgentMeta> agents;
    std::vector<ViewMeta> views;
    std::vector<HeldMessage> held;
    std::vector<SavedItem> saved;
};

// Errors of the session store that the system has no code for. They travel
// as std::error_code so that callers treat them like any other I/O failure.
enum class StoreErrc {
    not_a_session_id = 1,  // "not a session id"
    newer_version,         // "made by a newer pellora"
    malformed,             // the record is not a valid session.json
};
[[nodiscard]] const std::error_category& store_category();
[[nodiscard]] std::error_code make_error_code(StoreErrc e);

// "s" and 12 lower-case hexadecimal digits.
[[nodiscard]] bool is_session_id(std::string_view text);

// <data>/sessions/<id>, or an invalid-input error "not a session id".
// Looks at nothing on disk.
[[nodiscard]] core::IoResult<std::filesystem::path> session_dir(const std::filesystem::path& data_dir,
                                                                std::string_view session_id);

// <session folder>/.pellora/session.json
[[nodiscard]] std::filesystem::path session_json_path(const std::filesystem::path& session_folder);

// The only reader and writer of session.json. The reader never repairs: a
// malformed, duplicated-key or newer file fails whole.
[[nodiscard]] core::IoResult<SessionMeta> read_session_meta(const std::filesystem::path& session_folder);
[[nodiscard]] core::IoResult<void> write_session_json(const std::filesystem::path& session_folder,
                                                      const SessionMeta& meta);

// The exact text write_session_json stores (two-space layout, no final line feed).
[[nodiscard]] std::string render_session_json(const SessionMeta& meta);

// Parses the text of a session.json (exposed for tests and fuzzing).
[[nodiscard]] core::IoResult<SessionMeta> parse_session_json(std::string_view text);

}  // namespace pellora::sessions

template <>
struct std::is_error_code_enum<pellora::sessions::StoreErrc> : std::true_type {};

namespace pellora::sessions {

// A view as stored, as a JSON object with its keys in ascending byte order.
[[nodiscard]] nlohmann::json view_meta_json(const ViewMeta& view);

}  // namespace pellora::sessions
