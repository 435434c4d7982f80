/*
 * Turns an agent's question file into a panel view. ask_questions hands the request's form to
 * parse_question_file, which copies the members it knows into a new JSON object, cleaned and
 * shortened, and gathers problems instead of stopping at the first. A form without problems
 * becomes a question view in the session's metadata, named and saved under meta_lock; the events
 * go out once the lock is released. The call returns without waiting for the answers.
 */
#include "sessions/panel/question_forms.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "sessions/terminals/agent_summary.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/panel/view_files.hpp"
#include "sessions/panel/views.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

constexpr std::size_t max_questions = 20;
constexpr std::size_t max_options = 12;
// The refusal prints this list too. A new type needs an entry here and, if it has members of its
// own, a branch in parse_question_file.
constexpr std::string_view type_names[] = {"choice", "multi", "segmented", "scale", "color", "image", "text"};

// The cut comes last, so the limit counts the text as it will be kept. Newlines become spaces
// unless the caller asks to keep them, as intro does.
std::string clean(std::string_view text, std::size_t limit, core::Newlines newlines = core::Newlines::ToSpace) {
    return core::first_chars(core::sanitize_text(trim_text(text), newlines), limit);
}

// An id is kept exactly as written, so a character outside this ASCII set is refused rather than
// replaced. The type test comes first because get_ref throws on anything but a string.
bool is_question_id(const json& value) {
    if (!value.is_string()) return false;
    const auto& id = value.get_ref<const std::string&>();
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

// Judges the form of the path, not whether the file exists. Refusing parts that start with a dot
// rules out ".." as well as hidden files: "views/logo.png" passes, "views/../notes.txt" and a bare
// "views" don't.
bool is_view_file_path(const json& value) {
    if (!value.is_string()) return false;
    std::string_view path = value.get_ref<const std::string&>();
    if (path.find('\\') != std::string_view::npos) return false;
    std::vector<std::string_view> parts = split_path_parts(path);
    if (parts.size() < 2 || (parts[0] != "views" && parts[0] != "work")) return false;
    return std::none_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty() || p.front() == '.'; });
}

// A whole JSON number; fractions and other values count as missing.
std::optional<std::int64_t> whole_number(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // Capped before the conversion, because a huge unsigned value would turn negative as int64:
    // 18446744073709551615 would become -1. The cap is still far above the 100 a scale allows, so
    // the range check refuses it.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > 1'000'000) return 1'000'000;
    return it->get<std::int64_t>();
}

// A member of another type counts as absent, so a label given as a number is reported as a missing
// label.
std::optional<std::string> text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

bool is_hex_colour(std::string_view text) {
    // The length is settled first, so text[0] and begin() + 1 exist even when the text passed in
    // was empty.
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Without an object or a "questions" array there is nothing to walk, so those two problems return
// at once; later ones collect in issues so that one run shows them together. Members not copied
// here are dropped silently.
std::expected<json, std::vector<std::string>> parse_question_file(const json& form,
                                                                  const std::optional<std::string>& title_arg) {
    using Issues = std::vector<std::string>;
    if (!form.is_object()) return std::unexpected(Issues{"the file must hold a JSON object with \"questions\""});
    auto list = form.find("questions");
    if (list == form.end() || !list->is_array()) return std::unexpected(Issues{"\"questions\" must be an array"});

    Issues issues;
    json out = json::object();
    // A title from the command line wins over the file's, even when cleaning leaves it empty; the
    // view is then called "Questions".
    std::optional<std::string> title_text = title_arg ? title_arg : text_member(form, "title");
    std::string title = title_text ? clean(*title_text, 120) : std::string();
    out["title"] = title.empty() ? "Questions" : title;
    if (auto intro = text_member(form, "intro")) {
        std::string cleaned = clean(*intro, 600, core::Newlines::Keep);
        if (!cleaned.empty()) out["intro"] = cleaned;
    }
    // A wrong count doesn't end the check: with 25 questions this adds one issue and the loop
    // still examines the first 20.
    if (list->empty() || list->size() > max_questions)
        issues.push_back(fmt::format("ask 1 to {} questions (got {})", max_questions, list->size()));

    json questions = json::array();
    std::set<std::string> ids;
    for (std::size_t i = 0; i < std::min(list->size(), max_questions); ++i) {
        const json& entry = (*list)[i];
        const std::string at = fmt::format("questions[{}]", i);
        if (!entry.is_object()) {
            issues.push_back(at + " must be an object");
            continue;
        }
        json question = json::object();
        auto id = entry.find("id");
        if (id == entry.end() || !is_question_id(*id)) {
            issues.push_back(at + ".id must be 1-64 letters, digits, '_', '-' or '.'");
        } else {
            const auto& text = id->get_ref<const std::string&>();
            // The repeated id is stored all the same; the recorded issue keeps the form from being
            // returned.
            if (!ids.insert(text).second) issues.push_back(fmt::format("{}.id \"{}\" is used twice", at, text));
            question["id"] = text;
        }
        auto label = text_member(entry, "label");
        std::string label_text = label ? clean(*label, 300) : std::string();
        if (label_text.empty()) issues.push_back(at + ".label is required");
        question["label"] = label_text;

        auto type_member = text_member(entry, "type");
        const std::string type = type_member.value_or("");
        if (std::find(std::begin(type_names), std::end(type_names), type) == std::end(type_names)) {
            issues.push_back(fmt::format("{}.type must be one of {}", at, fmt::join(type_names, ", ")));
            // Which other members to check depends on the type, so an unknown one ends this
            // question here.
            continue;
        }
        question["type"] = type;
        auto optional = entry.find("optional");
        // Only a literal true makes a question optional; "yes" or 1 leaves it required.
        question["optional"] = optional != entry.end() && optional->is_boolean() && optional->get<bool>();
        if (auto hint = text_member(entry, "hint")) question["hint"] = clean(*hint, 300);
        if (type == "text") {
            if (auto placeholder = text_member(entry, "placeholder")) question["placeholder"] = clean(*placeholder, 200);
        }
        if (type == "scale") {
            // Each bound has its own default, so {"min": 5} alone gives 5 to 5 and is refused
            // below.
            std::int64_t min = whole_number(entry, "min").value_or(1);
            std::int64_t max = whole_number(entry, "max").value_or(5);
            // The bounds are tested before the subtraction, which therefore can't overflow. 0 to
            // 20 is 20 steps and passes; 0 to 21 doesn't.
            if (min < 0 || min > 100 || max < 0 || max > 100 || min >= max || max - min > 20)
                issues.push_back(at + ": scale needs whole numbers 0-100 with min < max and at most 20 steps");
            question["min"] = min;
            question["max"] = max;
            if (auto text = text_member(entry, "minLabel")) question["minLabel"] = clean(*text, 60);
            if (auto text = text_member(entry, "maxLabel")) question["maxLabel"] = clean(*text, 60);
        }
        if (type == "choice" || type == "segmented" || type == "multi" || type == "color" || type == "image") {
            auto options = entry.find("options");
            bool is_list = options != entry.end() && options->is_array();
            // Options that are missing or not an array count as none, which only "color" may have.
            std::size_t count = is_list ? options->size() : 0;
            if (count > max_options || (count == 0 && type != "color"))
                issues.push_back(fmt::format("{}.options needs 1 to {} entries", at, max_options));
            json kept = json::array();
            std::set<std::string> values;
            for (std::size_t j = 0; j < std::min(count, max_options); ++j) {
                const json& option = (*options)[j];
                std::string value, label_value;
                // Points into form, which outlives the loop; stays null for a plain string option
                // or an object without "src".
                const json* src = nullptr;
                if (option.is_string()) {
                    value = clean(option.get<std::string>(), 200);
                } else if (option.is_object()) {
                    if (auto v = text_member(option, "value")) value = clean(*v, 200);
                    if (auto l = text_member(option, "label")) label_value = clean(*l, 200);
                    if (auto s = option.find("src"); s != option.end()) src = &*s;
                }
                // Also catches options that are neither string nor object, and values that
                // cleaning left empty.
                if (value.empty()) {
                    issues.push_back(fmt::format("{}.options[{}] needs a value", at, j));
                    continue;
                }
                // Compared after cleaning, so two values that differ only in outer spaces are
                // repeats.
                if (!values.insert(value).second)
                    issues.push_back(fmt::format("{}.options[{}] repeats \"{}\"", at, j, value));
                if (type == "color" && !is_hex_colour(value))
                    issues.push_back(fmt::format("{}.options[{}] must be a colour like #F2C94C", at, j));
                json item{{"value", value}, {"label", label_value.empty() ? value : label_value}};
                if (type == "image") {
                    if (!src || !is_view_file_path(*src))
                        issues.push_back(fmt::format("{}.options[{}].src must be a file in views/ or work/", at, j));
                    else item["src"] = *src;
                }
                kept.push_back(std::move(item));
            }
            // Set even when empty, so a "color" question without options carries an empty array.
            question["options"] = std::move(kept);
        }
        questions.push_back(std::move(question));
    }
    if (!issues.empty()) return std::unexpected(std::move(issues));
    out["questions"] = std::move(questions);
    return out;
}

ToolResult ask_questions(OpenSession& session, std::string_view agent_id, const json& request) {
    static const json missing;
    // A missing form becomes JSON null, which parse_question_file refuses as not an object. The
    // null is static so the reference stays valid.
    const json& form = request.is_object() && request.contains("form") ? request["form"] : missing;
    std::optional<std::string> title;
    if (request.is_object() && request.contains("title") && request["title"].is_string())
        title = request["title"].get<std::string>();
    auto parsed = parse_question_file(form, title);
    if (!parsed)
        return tool_error("validation_failed", "The question file has problems; fix them and ask again.", 400,
                          json{{"issues", parsed.error()}});

    const std::uint64_t now = core::now_millis();
    ViewMeta copy;
    {
        // Held from choosing the name to saving, so two asks at once can't both take the same
        // "ask-<n>".
        std::lock_guard lock(session.meta_lock);
        auto& views = session.meta.views;
        // Starts one past the number of question views and moves up while the name is taken: with
        // ask-1 and ask-3 present it tries 3, then settles on 4.
        std::size_t n = 1 + static_cast<std::size_t>(
                                std::count_if(views.begin(), views.end(), [](const ViewMeta& v) { return v.kind == "question"; }));
        auto taken = [&](std::size_t k) {
            std::string name = fmt::format("ask-{}", k);
            return std::any_of(views.begin(), views.end(), [&](const ViewMeta& v) { return v.name == name; });
        };
        while (taken(n)) ++n;
        ViewMeta view;
        view.id = "v" + core::random_hex(4);
        view.name = fmt::format("ask-{}", n);
        // Read before the move below empties parsed.
        view.title = (*parsed)["title"].get<std::string>();
        view.kind = "question";
        view.form = std::move(*parsed);
        view.agent_id = std::string(agent_id);
        view.created_at = view.updated_at = now;
        views.push_back(view);
        session.meta.last_active_at = now;
        save_session_meta(session, session.meta);
        copy = std::move(view);
    }
    // Announced from the copy, since another thread may change the views list once the lock is
    // gone.
    emit_panel_view(session, copy, "created");
    emit_agent_changed(session, agent_id);
    return tool_ok(json{
        {"view", {{"id", copy.id}, {"name", copy.name}, {"title", copy.title}, {"kind", "question"}}},
        {"message",
         "Asked in the pellora panel. End your turn now: the answers arrive as your next message, starting with "
         "“[pellora] Answers”."},
    });
}

}  // namespace pellora::sessions
