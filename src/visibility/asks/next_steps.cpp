/*
 * Checks an agent's next steps document against the kept ask it answers, then copies out the
 * accepted fields or returns a tool error. check_next_steps goes in three stages: the outer shape,
 * then the fields of the steps and suggested names, then whether a question that needs a step
 * still lacks one. The field checks add to one shared issue list instead of stopping at the first
 * problem, so a single reply can show many. The set of questions needing a step is worked out once
 * from the ask's answers and serves both the second and the third stage. The copy at the end
 * relies on the earlier stages having passed.
 */
#include "visibility/asks/next_steps.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "visibility/asks/json_fields.hpp"
#include "visibility/asks/unicode_lower.hpp"
#include "visibility/visibility_config.hpp"

using nlohmann::json;

namespace pellora::visibility {
namespace {

constexpr std::string_view plain_text_message =
    "Use plain text: no control characters or text-direction marks (a line break and a tab only in full)";

// One problem found. The path points into the document, as in nextSteps[2].short with the index
// counted from 0, and the message says what is wrong there.
struct Issue {
    std::string path;
    std::string message;
};

// Length also stands for a value that is missing, blank or not a text, because all of these get
// the same message.
enum class TextFault { None, Length, Character };

// Code points counted; controls, C1 and the text-direction marks refused
// (a tab and a line feed pass where `breaks` allows them).
TextFault text_fault(const json& value, std::size_t limit, bool breaks) {
    if (!value.is_string()) return TextFault::Length;
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t count = 0;
    bool refused = false;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves i past what it read, so count grows by one per code point: "é" is two
        // bytes but counts as 1. An ill-formed sequence sets c below zero; it is counted too, and
        // refused.
        U8_NEXT(text.data(), i, length, c);
        ++count;
        bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (breaks && (c == '\t' || c == '\n')) control = false;
        if (control || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c < 0) refused = true;
    }
    // Length wins over Character, so a text that is both too long and holds a refused character is
    // reported once, for its length.
    if (count > limit || trim_white(text).empty()) return TextFault::Length;
    return refused ? TextFault::Character : TextFault::None;
}

// The key names are compared by: " Acme " and "ACME" both become "acme".
std::string folded(const std::string& name) { return unicode_lower(trim_white(name)); }

// The kept ask's questions that need a step: a counted answer to them
// didn't name the product.
std::set<std::string> questions_needing_steps(const json& kept) {
    // The assistants are gathered first because a cell counts only when its assistant's state is
    // "asked".
    std::set<std::string> asked, needing;
    for (const auto& entry : member(kept, "assistants"))
        if (text_member(entry, "state") == "asked") asked.insert(text_member(entry, "id"));
    // A cell whose "named" is false, null or absent differs from true, so it marks its question.
    // One such answer is enough, even when other assistants named the product.
    if (member(kept, "cells").is_array())
        for (const auto& cell : kept["cells"])
            if (text_member(cell, "state") == "answered" && asked.contains(text_member(cell, "assistantId")) &&
                member(cell, "named") != true)
                needing.insert(text_member(cell, "questionId"));
    return needing;
}

// Adds every problem it finds to issues and goes on to the next step. Only an entry that isn't an
// object is left early, as it has no fields to look at.
void check_steps(const json& steps, const json& kept, const std::set<std::string>& needing, std::vector<Issue>& issues) {
    std::set<std::string> question_ids, named;
    if (member(kept, "questions").is_array())
        for (const auto& q : kept["questions"]) question_ids.insert(text_member(q, "id"));
    if (steps.size() > 10) issues.push_back({"nextSteps", "At most 10 steps, one per question"});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const json& step = steps[i];
        const std::string at = fmt::format("nextSteps[{}]", i);
        if (!step.is_object()) {
            issues.push_back({at, "Use {questionId, short, full}"});
            continue;
        }
        for (const auto& [key, value] : step.items())
            if (key != "questionId" && key != "short" && key != "full")
                issues.push_back({at + "." + key, "Not a field of a next step"});
        const json& id = member(step, "questionId");
        if (!id.is_string() || !question_ids.contains(id.get<std::string>())) {
            issues.push_back({at + ".questionId", "Use the id of one of the questions asked"});
        } else if (named.contains(id.get<std::string>())) {
            issues.push_back({at + ".questionId", fmt::format("Question {} has more than one step", id.get<std::string>())});
        } else {
            // The id is recorded even when its question needs no step, so a second step for it is
            // reported as a repeat and not as unneeded again.
            named.insert(id.get<std::string>());
            if (!needing.contains(id.get<std::string>()))
                issues.push_back({at + ".questionId",
                                  fmt::format("Question {} needs no next step: every counted answer to it named the "
                                              "product, or none came back",
                                              id.get<std::string>())});
        }
        // The limit also decides about line breaks: only "full", with 600, may hold tabs and line
        // feeds. Changing that number means changing the comparison with it. A field left out
        // reads as null and so gets the length message.
        for (auto [key, limit] : {std::pair<const char*, std::size_t>{"short", 60}, {"full", 600}}) {
            TextFault fault = text_fault(member(step, key), limit, limit == 600);
            if (fault == TextFault::Length)
                issues.push_back({at + "." + key, fmt::format("Use a non-empty text of at most {} characters", limit)});
            else if (fault == TextFault::Character)
                issues.push_back({at + "." + key, std::string(plain_text_message)});
        }
    }
}

void check_suggested(const json& document, const json& kept, std::vector<Issue>& issues) {
    if (!document.contains("suggested")) return;
    const json& suggested = document["suggested"];
    if (!suggested.is_array()) {
        issues.push_back({"suggested", "Use a list of {name, count}"});
        return;
    }
    if (suggested.size() > 10) issues.push_back({"suggested", "At most 10 names"});
    // listed holds the ask's own names and competitors, earlier the suggestions already seen in
    // this document; both hold folded keys, so case and outer white space don't hide a match.
    std::set<std::string> listed, earlier;
    for (const char* key : {"names", "competitors"})
        if (member(kept, key).is_array())
            for (const auto& name : kept[key])
                if (name.is_string()) listed.insert(folded(name.get<std::string>()));
    for (std::size_t i = 0; i < suggested.size(); ++i) {
        const json& entry = suggested[i];
        const std::string at = fmt::format("suggested[{}]", i);
        if (!entry.is_object()) {
            issues.push_back({at, "Use {name, count}"});
            continue;
        }
        for (const auto& [key, value] : entry.items())
            if (key != "name" && key != "count") issues.push_back({at + "." + key, "Not a field of a suggested name"});
        const json& name = member(entry, "name");
        TextFault fault = text_fault(name, 80, false);
        if (fault == TextFault::Length)
            issues.push_back({at + ".name", "Use a non-empty text of at most 80 characters"});
        else if (fault == TextFault::Character)
            issues.push_back({at + ".name", std::string(plain_text_message)});
        const json& count = member(entry, "count");
        auto number = non_negative(count);
        // non_negative gives nothing for a text, a fraction or a negative number, so 0, 61, 2.0
        // and "3" are all refused here.
        if (!number || *number < 1 || *number > 60) issues.push_back({at + ".count", "Use how many answers named it, 1\u201360"});
        // This runs even when the text check above failed, so one name can add two issues. A name
        // already in the lists is never put in earlier, so giving it twice reports it as listed
        // both times.
        if (name.is_string()) {
            std::string key = folded(name.get<std::string>());
            if (listed.contains(key))
                issues.push_back({at + ".name", fmt::format("{} is already a counted-as name or competitor; suggest "
                                                            "only names not in the lists",
                                                            name.get<std::string>())});
            else if (!earlier.insert(key).second)
                issues.push_back({at + ".name", fmt::format("{} appears more than once", name.get<std::string>())});
        }
    }
}

}  // namespace

std::expected<NextSteps, sessions::ToolResult> check_next_steps(const json& document, const json& kept) {
    // The shape is settled first because the code below uses operator[] on a const document, which
    // requires the key to exist.
    if (!document.is_object() || !member(document, "nextSteps").is_array())
        return std::unexpected(sessions::tool_error(
            "next_steps_invalid",
            "The next steps file must be {\"nextSteps\": [{questionId, short, full}], \"suggested\": [{name, count}]}. "
            "Nothing was saved.",
            400));
    std::vector<Issue> issues;
    for (const auto& [key, value] : document.items())
        if (key != "nextSteps" && key != "suggested") issues.push_back({key, "Not a field of the next steps file"});
    const std::set<std::string> needing = questions_needing_steps(kept);
    check_steps(document["nextSteps"], kept, needing, issues);
    check_suggested(document, kept, issues);

    // The message shows three issues and the details at most 50. With 60 issues the message ends
    // in "(and 57 more)" and the list stops at 50.
    if (!issues.empty()) {
        std::string list;
        for (std::size_t i = 0; i < std::min<std::size_t>(3, issues.size()); ++i)
            list += (i ? "; " : "") + issues[i].path + ": " + issues[i].message;
        std::string more = issues.size() > 3 ? fmt::format(" (and {} more)", issues.size() - 3) : std::string();
        json listed = json::array();
        for (std::size_t i = 0; i < std::min<std::size_t>(50, issues.size()); ++i)
            listed.push_back({{"path", issues[i].path}, {"message", issues[i].message}});
        return std::unexpected(sessions::tool_error(
            "next_steps_invalid",
            fmt::format("The next steps file can\u2019t be saved: {}{}. Fix next-steps.json and save again; nothing was "
                        "saved.",
                        list, more),
            400, json{{"path", issues.front().path}, {"issues", std::move(listed)}}));
    }

    // Reached only without issues, so each questionId here belongs to a question of the ask and
    // appears once.
    std::set<std::string> stepped;
    for (const auto& step : document["nextSteps"]) stepped.insert(text_member(step, "questionId"));
    json missing = json::array();
    std::vector<std::string> ids;
    // Follows the ask's question order, so the ids in the message and the questions in the details
    // are listed in the same order.
    for (const auto& question : member(kept, "questions")) {
        std::string id = text_member(question, "id");
        if (!needing.contains(id) || stepped.contains(id)) continue;
        missing.push_back({{"id", id}, {"text", member(question, "text")}});
        ids.push_back(id);
    }
    if (!ids.empty()) {
        std::string what = ids.size() == 1 ? "a question an assistant didn\u2019t name the product in has"
                                           : fmt::format("{} questions an assistant didn\u2019t name the product in have",
                                                         ids.size());
        std::string joined;
        for (const auto& id : ids) joined += (joined.empty() ? "" : ", ") + id;
        return std::unexpected(sessions::tool_error(
            "next_steps_missing",
            fmt::format("Nothing was saved: {} no next step ({}). Add one step for each to next-steps.json and save again.",
                        what, joined),
            400, json{{"questions", std::move(missing)}}));
    }
    // Reading the fields with operator[] depends on the checks above: every step has all three
    // fields by now, and every suggestion has its name and count.
    NextSteps out;
    for (const auto& step : document["nextSteps"])
        out.steps.push_back({{"questionId", step["questionId"]}, {"short", step["short"]}, {"full", step["full"]}});
    if (document.contains("suggested"))
        for (const auto& entry : document["suggested"]) out.suggested.push_back({{"name", entry["name"]}, {"count", entry["count"]}});
    return out;
}

}  // namespace pellora::visibility
