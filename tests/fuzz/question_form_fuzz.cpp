// Question files as an agent writes them: validation, and the answers
// message made from a valid form with every question decided.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/panel/answers.hpp"
#include "sessions/panel/question_forms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json form = nlohmann::json::parse(text, nullptr, false);
    if (form.is_discarded()) return 0;
    std::optional<std::string> title;
    if (form.is_object() && form.contains("askTitle") && form["askTitle"].is_string()) title = form["askTitle"];
    auto parsed = pellora::sessions::parse_question_file(form, title);
    if (!parsed) {
        if (parsed.error().empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    nlohmann::json answer = nlohmann::json::object();
    for (const auto& question : (*parsed)["questions"]) answer[question["id"].get<std::string>()] = {{"decide", true}};
    (void)pellora::sessions::answers_message("ask-1", *parsed, answer, true);
    (void)pellora::sessions::answers_message("ask-1", *parsed, answer, false);
    (void)pellora::sessions::parse_question_file(*parsed, std::nullopt);
    return 0;
}
