/*
 * Drafts questions and competitors for a brand by running the agent once with a single assistant.
 * The request is checked and its brand fields are cleaned and cut, the agent's draft line is
 * caught, and a filter keeps what is usable. Questions that name the brand or its site are
 * dropped, so they don't give away the name the answers are searched for. The call waits for the
 * agent and returns the draft without saving it.
 */
#include "visibility/asks/draft.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "providers/agent_ask.hpp"
#include "providers/agent_program.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/asks/answers_settings.hpp"
#include "visibility/asks/ask_job.hpp"
#include "visibility/asks/assistant_choices.hpp"
#include "visibility/asks/json_fields.hpp"
#include "visibility/asks/unicode_lower.hpp"
#include "visibility/asks/website.hpp"
#include "visibility/visibility_config.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace pellora::visibility {
namespace {

constexpr std::size_t max_questions = 10;
constexpr std::size_t max_competitors = 5;

// A brand field as it is passed on: line feeds kept, trimmed, cut.
std::string brand_text(const json& brand, const char* key, std::size_t limit) {
    const json& value = member(brand, key);
    if (!value.is_string()) return {};
    // Trimming comes before the cut, so leading white space doesn't use up the limit.
    return core::first_chars(trim_white(core::sanitize_text(value.get_ref<const std::string&>(), core::Newlines::Keep)),
                             limit);
}

// Looks at the character that ends at the byte offset, or at the one that starts there. The edges
// of the text and malformed UTF-8, which ICU reports as a negative value, count as no letter or
// digit.
bool alnum_at(std::string_view text, std::int32_t at, bool before) {
    const auto length = static_cast<std::int32_t>(text.size());
    UChar32 c = 0;
    if (before) {
        if (at == 0) return false;
        U8_PREV(text.data(), 0, at, c);
    } else {
        if (at >= length) return false;
        U8_NEXT(text.data(), at, length, c);
    }
    return c >= 0 && u_isalnum(c);
}

// The error code stays draft_failed whatever went wrong; the reason field tells the cases apart.
VisibilityError draft_failed(std::string message, std::string reason) {
    return visibility_error("draft_failed", message, json{{"reason", std::move(reason)}});
}

}  // namespace

bool names_whole(std::string_view text, std::string_view name) {
    std::string haystack = unicode_lower(text), needle = unicode_lower(trim_white(name));
    if (needle.empty()) return false;
    // Each hit needs a boundary on both sides. For "Oak" in "Soak Oak?" the hit at byte 1 fails
    // because of the "s" before it, and the one at byte 5 stands between a space and a question
    // mark, so the result is true.
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
        auto start = static_cast<std::int32_t>(at), end = static_cast<std::int32_t>(at + needle.size());
        if (!alnum_at(haystack, start, true) && !alnum_at(haystack, end, false)) return true;
    }
    return false;
}

DraftPick pick_draft(const json& line, std::string_view brand_name, const std::optional<std::string>& site) {
    DraftPick pick;
    std::vector<std::string> taken;
    // The array check also guards the lookup: operator[] on a const json object requires the key
    // to exist.
    if (member(line, "questions").is_array())
        for (const auto& item : line["questions"]) {
            if (!item.is_string()) continue;
            std::string question = cleaned_line(item);
            std::size_t chars = core::char_count(question);
            // Lengths are in characters and not bytes, and both 5 and 300 are still accepted.
            if (chars < 5 || chars > 300) continue;
            if (names_whole(question, brand_name) || (site && names_whole(question, *site))) continue;
            std::string lower = unicode_lower(question);
            // Repeats are compared in lower case, while the first spelling is the one returned.
            if (std::ranges::find(taken, lower) != taken.end()) continue;
            taken.push_back(std::move(lower));
            pick.questions.push_back(std::move(question));
            if (pick.questions.size() == max_questions) break;
        }
    // The refused list starts with the brand and its site and grows with each accepted competitor,
    // so one search blocks both the brand itself and repeats. Names are compared whole: for the
    // brand "Oak", "oak" is refused but "Oak Labs" is kept.
    std::vector<std::string> refused = {unicode_lower(trim_white(brand_name))};
    if (site) refused.push_back(unicode_lower(trim_white(*site)));
    if (member(line, "competitors").is_array())
        for (const auto& item : line["competitors"]) {
            if (!item.is_string()) continue;
            std::string name = cleaned_line(item);
            std::size_t chars = core::char_count(name);
            if (chars == 0 || chars > 80) continue;
            std::string lower = unicode_lower(name);
            if (std::ranges::find(refused, lower) != refused.end()) continue;
            refused.push_back(std::move(lower));
            pick.competitors.push_back(std::move(name));
            if (pick.competitors.size() == max_competitors) break;
        }
    return pick;
}

VisibilityResult<json> visibility_draft(const sessions::SessionRuntime& rt, std::string_view project_id,
                                        const json& brand, std::string_view assistant_id) {
    if (trim_white(project_id).empty()) return std::unexpected(visibility_error("invalid", "That isn\u2019t a project."));
    auto program = providers::find_agent_sidecar();
    auto choices = current_assistants(rt, program);
    // The search covers all current assistants, so a draft doesn't depend on which ones the
    // project has chosen.
    auto choice = std::ranges::find(choices, assistant_id, &providers::AssistantChoice::id);
    if (choice == choices.end())
        return std::unexpected(draft_failed("That isn\u2019t an assistant pellora asks.", "no_provider"));
    std::string name = core::first_chars(cleaned_line(member(brand, "name")), 80);
    if (name.empty())
        return std::unexpected(visibility_error("invalid", "The brand needs a name to draft questions from."));
    if (!choice->available || !choice->route)
        return std::unexpected(draft_failed(
            fmt::format("{} can\u2019t be asked on this computer. Fix it in AI providers.", choice->name), "no_provider"));
    if (!program)
        return std::unexpected(draft_failed("This build of pellora has no pellora agent to draft with.", "no_sidecar"));

    // A website that can't be normalised doesn't stop the draft; it goes on without a site to
    // filter by.
    std::optional<std::string> site;
    if (member(brand, "website").is_string())
        if (auto website = normalise_website(brand["website"].get<std::string>())) site = website->host;
    json cleaned = {{"name", name}};
    for (auto [key, limit] : {std::pair<const char*, std::size_t>{"website", 300}, {"audience", 2000},
                              {"description", 2000}, {"voice", 2000}})
        if (std::string text = brand_text(brand, key, limit); !text.empty()) cleaned[key] = std::move(text);

    RouteJob route = route_job(std::span(&*choice, 1));
    providers::AgentAsk run;
    run.program = *program;
    run.job = "draft";
    // The job has the fields an ask has, with the questions and competitors left empty and the
    // brand added.
    run.init = {{"op", "draft"},
                {"providers", route.providers},
                {"targets", route.targets},
                {"questions", json::array()},
                {"names", json::array({name})},
                {"competitors", json::array()},
                {"site", site ? json(*site) : json(nullptr)},
                {"brand", std::move(cleaned)}};
    // shared_from_this needs a runtime that is owned by a shared pointer and throws otherwise. The
    // cast drops the const that came with the reference.
    auto shared = std::const_pointer_cast<sessions::SessionRuntime>(rt.shared_from_this());
    run.credentials = lease_credentials(shared, route.leases);
    // The caller waits for this run, so it gets 45 seconds where an ask's worker has 25 minutes by
    // default.
    run.time_limit = 45s;
    json draft;
    run.on_line = [&draft](const json& line) {
        // If the agent sends more than one draft line, the last one is used.
        if (text_member(line, "t") == "draft") draft = line;
    };
    if (auto outcome = providers::run_agent_ask(run); !outcome)
        return std::unexpected(draft_failed(outcome.error().message, outcome.error().code));

    DraftPick pick = pick_draft(draft, name, site);
    // Competitors alone are not enough: without a question that passed the filter the draft fails.
    if (pick.questions.empty())
        return std::unexpected(
            draft_failed("The draft held no usable questions. Write your own, or try again.", "draft_failed"));
    return json{{"assistantId", choice->id}, {"competitors", pick.competitors}, {"questions", pick.questions}};
}

}  // namespace pellora::visibility
