#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/assistants/assistants.hpp"
#include "sessions/runtime/running_asks.hpp"
#include "visibility/asks/answers_settings.hpp"

namespace pellora::sessions {
class OpenSession;
}

namespace pellora::visibility {

// The line answers.json carries so that nobody mistakes it for what is saved.
inline constexpr std::string_view answers_note =
    "A copy for reading. `pellora visibility save --kind ai_answers` sends the answers pellora kept when it asked, "
    "never this file.";

// What an ask ending with a result leaves: the ask as started, what the
// agent sent, and how it ended.
struct FinishedAsk {
    std::shared_ptr<sessions::AskRecord> record;
    std::weak_ptr<sessions::OpenSession> session;
    std::filesystem::path data_dir;
    std::vector<providers::AssistantChoice> choices;  // every chosen one, in order
    AnswersSettings settings;
    std::string site;
    std::string asked_at;  // iso_text
    std::vector<nlohmann::json> cells;
    std::vector<nlohmann::json> reports;
    std::uint64_t match_version = 0;
    bool free = false;
    std::optional<sessions::AskProgressState::Failure> stopped;
};

struct WrittenAnswers {
    std::filesystem::path file;  // answers.json
    std::uint64_t answered = 0;
    std::uint64_t mentioned = 0;
};

// The answered cells of assistants asked normally, and those mentioning the
// product: the one counting rule of writers and readers.
struct AnswerCounts {
    std::uint64_t answered = 0;
    std::uint64_t mentioned = 0;
};
[[nodiscard]] AnswerCounts count_answers(const nlohmann::json& answers_record);

// The answers record of a finished ask (kept-ask form, without `note`).
[[nodiscard]] nlohmann::json build_answers_record(const FinishedAsk& ask, const std::filesystem::path& out);

// Writes the kept ask, prunes the kept asks to 30, then writes answers.json
// into the --out folder (made beneath the session folder without following
// links, checked again before writing). The failure's text otherwise.
[[nodiscard]] std::expected<WrittenAnswers, std::string> finish_ask(const FinishedAsk& ask);

// answers.json from an answers record: the kept-only keys out, `note` in,
// two-space indentation, written beneath the session folder; the cause of
// a failure otherwise.
[[nodiscard]] std::expected<void, std::string> write_answers_copy(const std::filesystem::path& session_folder,
                                                                  const std::filesystem::path& file,
                                                                  nlohmann::json record);

// <project>/visibility/asks
[[nodiscard]] std::optional<std::filesystem::path> kept_asks_folder(const std::filesystem::path& data_dir,
                                                                    std::string_view project_id);

// The kept ask of this project by id; none when the id isn't an ask id or
// the file is missing, unreadable or not an object.
[[nodiscard]] std::optional<nlohmann::json> load_kept_ask(const std::filesystem::path& data_dir,
                                                          std::string_view project_id, std::string_view ask_id);

}  // namespace pellora::visibility
