/*
 * Takes the person's answers to a question view from check to delivery. The answers are checked
 * against the form and recorded in the view under the session's meta lock, then handed to the
 * agent's chat or typed into its terminal on a separate thread. When the agent can't be reached,
 * before or after recording, the message is held in the session record instead. The wording
 * functions read the recorded entries, {"value": …} or {"decide": true}, so the checking and
 * wording halves must agree on that shape. Locks are taken one at a time, and panel events go out
 * after the meta lock is released.
 */
#include "sessions/panel/answers.hpp"

#include <algorithm>
#include <expected>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_helpers.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "sessions/terminals/agent_commands.hpp"
#include "sessions/terminals/agent_summary.hpp"
#include "sessions/terminals/agent_typing.hpp"
#include "sessions/panel/question_forms.hpp"
#include "sessions/session_runtime.hpp"
#include "sessions/session_snapshot.hpp"
#include "sessions/panel/views.hpp"
#include "sessions/chat/chat_deliveries.hpp"
#include "sessions/chat/chat_operations.hpp"
#include "sessions/chat/chat_state.hpp"

using nlohmann::json;

namespace pellora::sessions {
namespace {

core::CommandError invalid(std::string message) { return core::command_error("validation_failed", message); }

// A question with a missing or empty label goes by its id, so problems and message lines still
// have something to call it.
std::string question_label(const json& question) {
    if (auto it = question.find("label"); it != question.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    auto id = question.find("id");
    return id != question.end() && id->is_string() ? id->get<std::string>() : std::string();
}

std::string text_value(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A fractional or non-numeric setting counts as absent: a "max" of 5.5 gives the fallback.
std::int64_t whole_or(const json& object, const char* key, std::int64_t fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

// Matches object options only, so a form must hold its options as {"value", "label"} objects by
// the time it is checked or worded. The pointer leads into the question and lives no longer than
// it does.
const json* option_with_value(const json& question, std::string_view value) {
    auto options = question.find("options");
    if (options == question.end() || !options->is_array()) return nullptr;
    for (const auto& option : *options)
        if (option.is_object() && text_value(option, "value") == value) return &option;
    return nullptr;
}

// A value without a matching option is shown as it stands, so wording an answer never fails on it.
std::string option_label(const json& question, const std::string& value) {
    const json* option = option_with_value(question, value);
    return option ? text_value(*option, "label") : value;
}

// The recorded value of one question, nothing for no answer, or the
// problem's message.
std::expected<std::optional<json>, std::string> check_value(const json& question, const json& value,
                                                            const std::string& label) {
    const std::string type = text_value(question, "type");
    const std::string misfit = fmt::format("“{}”: that answer doesn't fit the question", label);
    // No answer is not a problem here; the caller decides by whether the question is optional.
    if (value.is_null()) return std::nullopt;
    if (type == "multi" && value.is_array()) {
        json picked = json::array();
        for (const auto& item : value) {
            if (!item.is_string()) return std::unexpected(fmt::format("“{}”: pick from the options", label));
            const auto& text = item.get_ref<const std::string&>();
            if (!option_with_value(question, text))
                return std::unexpected(fmt::format("“{}”: “{}” is not an option", label, text));
            // Repeats are dropped and the order of picking is kept: ["b", "a", "b"] is recorded as
            // ["b", "a"].
            if (std::find(picked.begin(), picked.end(), item) == picked.end()) picked.push_back(item);
        }
        // An empty pick counts as no answer, so a required question still refuses it.
        if (picked.empty()) return std::nullopt;
        return picked;
    }
    if (type == "scale" && value.is_number()) {
        if (!value.is_number_integer()) return std::unexpected(fmt::format("“{}”: pick a step", label));
        std::int64_t min = whole_or(question, "min", 1), max = whole_or(question, "max", 5);
        // A number above the signed 64-bit range would wrap when read as signed:
        // 18446744073709551615 would become -1 and pass on a scale from -5 to 5. It is ruled out
        // before the signed comparison runs.
        bool too_big = value.is_number_unsigned() &&
                       value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        bool inside = !too_big && value.get<std::int64_t>() >= min && value.get<std::int64_t>() <= max;
        if (!inside) return std::unexpected(fmt::format("“{}”: pick a step from {} to {}", label, min, max));
        return value;
    }
    if ((type == "choice" || type == "segmented" || type == "image") && value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!option_with_value(question, text)) return std::unexpected(fmt::format("“{}”: “{}” is not an option", label, text));
        return value;
    }
    if (type == "text" && value.is_string()) {
        // Trimmed and sanitized before the cut to 2000 characters, so surrounding blanks don't use
        // up the limit. Text that is only blanks ends up empty and counts as no answer. Line
        // breaks are kept for the multi-line message.
        std::string cleaned = core::first_chars(core::sanitize_text(trim_text(value.get<std::string>()), core::Newlines::Keep), 2000);
        if (cleaned.empty()) return std::nullopt;
        return json(cleaned);
    }
    if (type == "color" && value.is_string() && is_hex_colour(value.get<std::string>())) {
        std::string upper = value.get<std::string>();
        // Colours are recorded in one spelling: "#a1b2c3" becomes "#A1B2C3".
        for (auto& c : upper)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        return json(upper);
    }
    // Reached when the value's JSON type doesn't suit the question, such as a string for a scale,
    // and for question types not handled above.
    return std::unexpected(misfit);
}

// The recorded answer of the whole form, or the first problem.
std::expected<json, std::string> check_answers(const json& form, const json& answers) {
    json recorded = json::object();
    const json& questions = form.contains("questions") ? form["questions"] : json::array();
    for (const auto& question : questions) {
        const std::string id = text_value(question, "id");
        const std::string label = question_label(question);
        // The form drives the loop, so ids in the answers that the form doesn't have are ignored
        // and never recorded.
        const json* entry = answers.is_object() && answers.contains(id) ? &answers[id] : nullptr;
        // Leaving the choice to the agent satisfies a required question too, and any value sent
        // along with it is dropped.
        if (entry && entry->is_object() && entry->contains("decide") && (*entry)["decide"] == true) {
            recorded[id] = json{{"decide", true}};
            continue;
        }
        json value = entry && entry->is_object() && entry->contains("value") ? (*entry)["value"] : json(nullptr);
        auto checked = check_value(question, value, label);
        if (!checked) return std::unexpected(checked.error());
        // Skipping an optional question leaves its id out of the record, which the wording
        // functions later show as "(no answer)".
        if (!*checked) {
            auto optional = question.find("optional");
            if (optional != question.end() && *optional == true) continue;
            return std::unexpected(fmt::format("“{}” needs an answer, or choose Decide for me", label));
        }
        recorded[id] = json{{"value", std::move(**checked)}};
    }
    return recorded;
}

HeldMessage held_answers(const ViewMeta& view, std::uint64_t now) {
    HeldMessage held;
    held.id = "h" + core::random_hex(4);
    held.agent_id = view.agent_id;
    held.view_id = view.id;
    // Held text is worded now, in its multi-line form, so it no longer depends on the view staying
    // in the record.
    held.text = answers_message(view.name, view.form.value_or(json::object()), view.answer.value_or(json::object()), true);
    held.created_at = now;
    return held;
}

// The answers are typed from the view as it was recorded: they never change
// after that, and the view may be gone by the time the agent is found.
void deliver_to_terminal(std::shared_ptr<OpenSession> session, ViewMeta view) {
    auto agent = lookup_running_agent(*session, view.agent_id);
    if (agent && (*agent)->running.load()) {
        // The wording is left to a callback because the sender picks the form: several lines for a
        // terminal that takes a paste, else one line.
        auto worded = [&](bool paste) {
            return answers_message(view.name, view.form.value_or(json::object()), view.answer.value_or(json::object()),
                                   paste);
        };
        if (send_to_agent_terminal(**agent, worded)) return;
    }
    // Reached when the agent has gone, has stopped running or the typing failed, so the answers
    // are kept rather than lost.
    hold_answers(*session, view);
}

}  // namespace

std::string replace_char_with_text(std::string_view text, char ch, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ch) out.append(replacement);
        else out.push_back(c);
    }
    return out;
}

// Entries are the recorded ones, so a choice is stored by value and turned back into its label
// here: "calm" reads as "Calm and clear". A missing or malformed entry gives "(no answer)" instead
// of failing.
std::string answer_text(const json& question, const json* entry) {
    if (!entry || !entry->is_object()) return "(no answer)";
    if (entry->contains("decide") && (*entry)["decide"] == true) return "you decide";
    if (!entry->contains("value")) return "(no answer)";
    const json& value = (*entry)["value"];
    const std::string type = text_value(question, "type");
    if (type == "choice" || type == "segmented" || type == "image")
        return value.is_string() ? option_label(question, value.get<std::string>()) : std::string();
    if (type == "multi" && value.is_array()) {
        std::vector<std::string> labels;
        for (const auto& item : value)
            if (item.is_string()) labels.push_back(option_label(question, item.get<std::string>()));
        return fmt::format("{}", fmt::join(labels, ", "));
    }
    if (type == "scale" && value.is_number()) {
        auto min_label = question.find("minLabel"), max_label = question.find("maxLabel");
        std::string tail;
        if (min_label != question.end() && min_label->is_string() && max_label != question.end() && max_label->is_string())
            tail = fmt::format(": {} … {}", min_label->get<std::string>(), max_label->get<std::string>());
        // With a value of 4, bounds 1 and 5 and the labels Quiet and Loud, this gives "4 (scale
        // 1–5: Quiet … Loud)". The labels are added only when both ends have one.
        return fmt::format("{} (scale {}–{}{})", core::dump_json(value), whole_or(question, "min", 1), whole_or(question, "max", 5),
                           tail);
    }
    // Text and colour answers end here as plain strings. Anything else is dumped as JSON, with
    // invalid UTF-8 replaced because the dump would otherwise throw.
    return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string answers_message(std::string_view view_name, const json& form, const json& answer, bool multi_line) {
    std::string title = form.is_object() ? text_value(form, "title") : std::string();
    std::string header =
        fmt::format("[pellora] Answers to “{}” (view {}, from the panel):", title.empty() ? "Questions" : title, view_name);
    std::vector<std::string> lines;
    if (form.is_object() && form.contains("questions") && form["questions"].is_array()) {
        for (const auto& question : form["questions"]) {
            if (!question.is_object()) continue;
            const std::string id = text_value(question, "id");
            const json* entry = answer.is_object() && answer.contains(id) ? &answer[id] : nullptr;
            // A line break inside an answer must not look like the start of another question.
            // "a\nb" becomes "a / b" on one line, or continues on an indented line in the
            // multi-line form.
            std::string text = replace_char_with_text(answer_text(question, entry), '\n', multi_line ? "\n    " : " / ");
            lines.push_back(fmt::format("- {} [{}]: {}", question_label(question), id, text));
        }
    }
    std::string joined = header;
    for (const auto& line : lines) joined += (multi_line ? "\n" : " ") + line;
    // Sanitized as a whole because labels, title and view name go into the text as well as the
    // answers. In the one-line form remaining line breaks become spaces, so a terminal doesn't
    // take one as the end of the input.
    return core::sanitize_text(joined, multi_line ? core::Newlines::Keep : core::Newlines::ToSpace);
}

json answers_chat_data(const json& form, const json& answer) {
    const std::string title = form.is_object() ? text_value(form, "title") : std::string();
    json rows = json::array();
    if (form.is_object() && form.contains("questions") && form["questions"].is_array())
        for (const auto& question : form["questions"]) {
            if (!question.is_object()) continue;
            const std::string id = text_value(question, "id");
            const json* entry = answer.is_object() && answer.contains(id) ? &answer[id] : nullptr;
            rows.push_back(json::array({question_label(question), answer_text(question, entry)}));
        }
    return {{"title", title.empty() ? "Questions" : title}, {"rows", std::move(rows)}};
}

// Runs after a failed delivery, possibly on the terminal thread, so it finds the view again by id
// instead of relying on the caller's copy. The lock is released before the events are sent.
void hold_answers(OpenSession& session, const ViewMeta& answered) {
    std::optional<ViewMeta> view_copy;
    {
        std::lock_guard lock(session.meta_lock);
        auto& meta = session.meta;
        // One held message per view: a second call changes nothing, saves nothing and announces
        // nothing.
        if (std::any_of(meta.held.begin(), meta.held.end(), [&](const HeldMessage& h) { return h.view_id == answered.id; }))
            return;
        auto view = std::find_if(meta.views.begin(), meta.views.end(), [&](const ViewMeta& v) { return v.id == answered.id; });
        // A view that is gone still has its answers held for the agent.
        meta.held.push_back(held_answers(view == meta.views.end() ? answered : *view, core::now_millis()));
        if (view != meta.views.end()) {
            view->delivery = "held";
            view_copy = *view;
        }
        save_session_meta(session, meta);
    }
    // A view that has left the record gets no panel event, but the agent's change is announced
    // either way.
    if (view_copy) emit_panel_view(session, *view_copy, "held");
    emit_agent_changed(session, answered.agent_id);
}

core::CommandResult<json> question_answer_body(SessionRuntime& rt, std::string_view session_id, std::string_view view_id,
                                               const json& answers) {
    auto session = PELLORA_TRY(lookup_open_session(rt, session_id));
    std::string agent_id;
    {
        std::lock_guard lock(session->meta_lock);
        // An unknown view leaves the agent id empty; the locked lookup further down then answers
        // "not_found".
        for (const auto& view : session->meta.views)
            if (view.id == view_id) agent_id = view.agent_id;
    }
    // Asked before the record is locked: the live-agent table and the chats
    // have locks of their own and locks are taken one at a time.
    std::shared_ptr<ChatState> chat;
    if (!agent_id.empty())
        if (auto found = find_chat_agent(session, agent_id)) chat = *found;
    // An agent with a chat is judged by the chat's availability alone; the live-agent check is for
    // the others. The result can be out of date by the time of delivery, which is why both
    // delivery paths fall back to holding.
    const bool deliverable = chat ? chat_agent_available(*chat) : !agent_id.empty() && agent_is_live(*session, agent_id);

    ViewMeta copy;
    {
        std::lock_guard lock(session->meta_lock);
        auto& meta = session->meta;
        auto view = std::find_if(meta.views.begin(), meta.views.end(),
                                 [&](const ViewMeta& v) { return v.id == view_id && v.kind == "question"; });
        if (view == meta.views.end()) return std::unexpected(core::command_error("not_found", "No such question."));
        // Checked under the same lock that records the answer, so of two submissions arriving
        // together one is recorded and the other gets the conflict.
        if (view->answer) return std::unexpected(core::command_error("conflict", "This question was already answered."));
        auto recorded = check_answers(view->form.value_or(json::object()), answers);
        // Nothing has been changed yet, so after a refusal the person can correct the form and
        // send it again.
        if (!recorded) return std::unexpected(invalid(recorded.error()));
        const std::uint64_t now = core::now_millis();
        view->answer = std::move(*recorded);
        view->answered_at = now;
        view->delivery = deliverable ? "sent" : "held";
        // The held message goes into the same save as the answer, so the record isn't saved with
        // an undeliverable answer and no message for it.
        if (!deliverable) meta.held.push_back(held_answers(*view, now));
        meta.last_active_at = now;
        save_session_meta(*session, meta);
        copy = *view;
    }
    if (deliverable && chat) {
        if (!deliver_answers_to_chat(chat, copy)) {
            hold_answers(*session, copy);
            // Announced and answered as it now stands: held, not sent.
            std::lock_guard lock(session->meta_lock);
            for (const auto& view : session->meta.views)
                if (view.id == copy.id) copy = view;
        }
    } else if (deliverable) {
        // Typing runs on its own thread, so the reply doesn't wait for the terminal. The thread
        // has its own view copy and a shared pointer that keeps the session alive. "sent"
        // therefore means handed over; if typing fails, the view turns "held" later with its own
        // panel event.
        std::thread(deliver_to_terminal, session, copy).detach();
    }
    emit_panel_view(*session, copy, "answered");
    emit_agent_changed(*session, copy.agent_id);
    // The delivery is set on each path that gets here, so reading it without a check is sound.
    return json{{"delivery", *copy.delivery}, {"view", view_panel_json(*session, copy)}};
}

}  // namespace pellora::sessions
