/*
 * Fetches a project's AI answers settings through the account bridge and turns the JSON into a
 * checked AnswersSettings. read_answers_settings makes the call and hands the body to
 * check_answers_settings, which checks the questions itself and uses read_settings_list for names
 * and competitors. Texts from the JSON go through cleaned_line before their length is measured, so
 * the limits apply to what would be asked. One bad entry refuses the whole settings; only
 * case-blind repeats in the two lists are dropped silently.
 */
#include "visibility/asks/answers_settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "visibility/account_bridge.hpp"
#include "visibility/asks/json_fields.hpp"
#include "visibility/asks/unicode_lower.hpp"
#include "visibility/visibility_config.hpp"

using nlohmann::json;

namespace pellora::visibility {
namespace {

constexpr std::size_t max_questions = 10;
constexpr std::size_t max_name_chars = 80;

// The size test must stay first, since id[0] on an empty view is undefined. "q12ab34cd" passes;
// "Q12ab34cd" doesn't, as capitals aren't folded.
bool is_question_id(std::string_view id) {
    return id.size() == 9 && id[0] == 'q' && std::ranges::all_of(id.substr(1), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

sessions::ToolResult settings_invalid(std::string_view reason) {
    return sessions::tool_error("settings_invalid",
                                fmt::format("The saved AI answers settings can\u2019t be asked: {}", reason), 409);
}

}  // namespace

// A missing key or a value that isn't an array gives an empty list, not an error. The caller
// decides what empty means: names fall back to the project name, competitors may stay empty.
std::expected<std::vector<std::string>, std::string> read_settings_list(const json& body, std::string_view key,
                                                                        std::size_t maximum) {
    std::vector<std::string> taken, lowered;
    // For a body that isn't an object the iterator is only a placeholder; the is_object test on
    // the next line keeps it from being dereferenced.
    auto list = body.is_object() ? body.find(key) : body.end();
    if (!body.is_object() || list == body.end() || !list->is_array()) return taken;
    for (std::size_t i = 0; i < list->size(); ++i) {
        // An entry that isn't text becomes empty here and fails the length check. The index in the
        // reason is the position in the incoming list, so dropped repeats don't shift it.
        std::string text = cleaned_line((*list)[i]);
        std::size_t chars = core::char_count(text);
        if (chars == 0 || chars > max_name_chars)
            return std::unexpected(fmt::format("{}[{}] must be 1\u2013{} characters.", key, i, max_name_chars));
        std::string lower = unicode_lower(text);
        // ["Tea", "TEA", "Mug"] gives ["Tea", "Mug"]: the lowered form is used only for comparing,
        // and the first spelling is kept.
        if (std::ranges::find(lowered, lower) != lowered.end()) continue;
        lowered.push_back(std::move(lower));
        taken.push_back(std::move(text));
    }
    // Checked after repeats are dropped, so six names with one repeat still fit a maximum of 5.
    if (taken.size() > maximum) return std::unexpected(fmt::format("at most {} {}; there are {}.", maximum, key, taken.size()));
    return taken;
}

std::expected<AnswersSettings, sessions::ToolResult> check_answers_settings(const json& body,
                                                                            std::string_view project_name) {
    AnswersSettings settings;
    // A null that outlives the references below, letting a missing field be read like a present
    // one without copying.
    const json none;
    const json& questions = body.is_object() && body.contains("questions") ? body["questions"] : none;
    const json& version = body.is_object() && body.contains("version") ? body["version"] : none;
    // A missing or unusable version becomes 0, which the next check treats the same as having no
    // questions.
    settings.version = non_negative(version).value_or(0);
    if (!questions.is_array() || questions.empty() || settings.version == 0)
        return std::unexpected(sessions::tool_error(
            "no_questions",
            "This project has no buyer questions yet. The person sets them up in Visibility \u2192 AI answers.", 409));
    if (questions.size() > max_questions)
        return std::unexpected(
            settings_invalid(fmt::format("at most {} questions are asked; there are {}.", max_questions, questions.size())));
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const json& question = questions[i];
        const json& id = question.is_object() && question.contains("id") ? question["id"] : none;
        // is_string guards get_ref, which throws on another type. Uniqueness is tested against the
        // questions already taken, so of two entries sharing an id the later one is reported.
        bool unique_id = id.is_string() && is_question_id(id.get_ref<const std::string&>()) &&
                         std::ranges::none_of(settings.questions, [&](const AskQuestion& q) { return q.id == id; });
        if (!unique_id) return std::unexpected(settings_invalid(fmt::format("questions[{}] needs its own id.", i)));
        // An entry that isn't an object has already failed the id check above. A missing text
        // cleans to the empty string and fails the minimum of 5 characters.
        std::string text = cleaned_line(question.contains("text") ? question["text"] : none);
        std::size_t chars = core::char_count(text);
        if (chars < 5 || chars > 300)
            return std::unexpected(settings_invalid(fmt::format("questions[{}] must be {}\u2013{} characters.", i, 5, 300)));
        settings.questions.push_back({id.get<std::string>(), std::move(text)});
    }
    auto names = read_settings_list(body, "names", 5);
    if (!names) return std::unexpected(settings_invalid(names.error()));
    settings.names = std::move(*names);
    // With no names listed, the project name stands in. It is cut to 80 characters, whereas a
    // listed name that long or longer than the limit is handled by read_settings_list, which
    // refuses anything over 80.
    if (settings.names.empty()) {
        std::string name = core::first_chars(trim_white(project_name), max_name_chars);
        if (name.empty()) return std::unexpected(settings_invalid("there are no counted-as names."));
        settings.names.push_back(std::move(name));
    }
    auto competitors = read_settings_list(body, "competitors", 10);
    if (!competitors) return std::unexpected(settings_invalid(competitors.error()));
    settings.competitors = std::move(*competitors);
    return settings;
}

std::expected<AnswersSettings, sessions::ToolResult> read_answers_settings(sessions::SessionRuntime& rt,
                                                                           std::string_view user_id,
                                                                           std::string_view project_id,
                                                                           std::string_view project_name) {
    auto reply = request_account_call(rt, AccountOp::Settings, user_id, project_id, std::nullopt,
                                      settings_deadline_seconds);
    if (!reply) return std::unexpected(reply.error());
    if (reply->status != 200)
        return std::unexpected(account_call_failure(reply->status, reply->body, "read the AI answers settings"));
    // A 200 reply without a body is checked as null and so ends as no_questions.
    return check_answers_settings(reply->body.value_or(json()), project_name);
}

// Sanitizing comes before trimming because a line feed at either end turns into a space, which the
// trim then removes.
std::string cleaned_line(const json& value) {
    return value.is_string() ? trim_white(core::sanitize_text(value.get_ref<const std::string&>(), core::Newlines::ToSpace))
                             : std::string();
}

json questions_json(const std::vector<AskQuestion>& questions) {
    json list = json::array();
    for (const auto& question : questions) list.push_back(json{{"id", question.id}, {"text", question.text}});
    return list;
}

}  // namespace pellora::visibility
