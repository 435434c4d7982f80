/*
 * Turns the stored entries into what the model is sent, and builds the system prompt.
 * model_messages picks the point to start from, puts the summary in front and fills in missing
 * tool results. compaction_detail runs the same function over the entries before the kept one, and
 * so gets back the messages that a summary replaced. The functions keep no state and leave the
 * entries untouched, so the same entries give the same conversation apart from the timestamps of
 * messages made on the way.
 */
#include "host/model_context.hpp"

#include <algorithm>
#include <set>

#include "core/clock.hpp"

namespace pellora::agent {

using nlohmann::json;

// Gives null for a missing, empty or malformed "model" member, so callers can test the result with
// is_object().
json entry_message(const json& entry) {
    auto found = entry.find("model");
    if (found == entry.end() || !found->is_array() || found->empty() || !(*found)[0].is_object()) return json();
    return (*found)[0];
}

std::optional<json> compaction_detail(const std::vector<json>& entries, const std::string& id) {
    auto summary = std::find_if(entries.begin(), entries.end(), [&](const json& entry) {
        return entry.value("id", "") == id && entry.value("kind", "") == "pi.compaction";
    });
    if (summary == entries.end()) return std::nullopt;
    // The summary was made of what the model saw before the entry it kept.
    std::string kept_from = summary->value("keptFrom", "");
    // The search stops at the summary. If the kept entry isn't found, kept equals summary, and
    // everything before the summary counts as its originals.
    auto kept = std::find_if(entries.begin(), summary, [&](const json& entry) { return entry.value("id", "") == kept_from; });
    json originals = json::array();
    // If an earlier summary lies in this range, model_messages applies it, so the originals begin
    // with that summary's text rather than with the messages it had replaced.
    for (const auto& message : model_messages(std::vector<json>(entries.begin(), kept))) {
        std::string text;
        // Joins the text blocks with line breaks. Other blocks are passed over, so an answer made
        // only of tool calls has an empty text.
        for (const auto& block : message.value("content", json::array()))
            if (block.value("type", "") == "text") text += (text.empty() ? "" : "\n") + block.value("text", "");
        json original = {{"role", message.value("role", "")}, {"text", text}};
        if (message.contains("toolName")) original["toolName"] = message["toolName"];
        originals.push_back(std::move(original));
    }
    return json{{"at", summary->value("at", json())},
                {"model", summary->value("model", json())},
                {"summary", summary->value("summary", "")},
                {"originals", std::move(originals)}};
}

json user_message(const std::string& text) {
    return {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}, {"timestamp", core::now_millis()}};
}

json model_messages(const std::vector<json>& entries) {
    std::size_t from = 0;
    std::string summary, kept_from;
    // A later summary overrides an earlier one. For the entries u0, a1, u2, a3, a summary that
    // keeps from u2, and u5, from becomes 2, and the model gets the summary, u2, a3 and u5.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].value("kind", "") != "pi.compaction") continue;
        summary = entries[i].value("summary", "");
        kept_from = entries[i].value("keptFrom", "");
        // Holds when the kept entry isn't found: the messages then start right after the summary.
        from = i + 1;
        for (std::size_t j = 0; j < i; ++j)
            if (entries[j].value("id", "") == kept_from) from = j;
    }
    json messages = json::array();
    if (!summary.empty()) messages.push_back(user_message("A summary of the earlier conversation:\n\n" + summary));

    // Collected before the messages are built, because a result is stored after its call: on
    // reaching the call, the loop below must already know whether a result follows.
    std::set<std::string> answered;
    for (std::size_t i = from; i < entries.size(); ++i)
        if (entries[i].value("kind", "") == "pi.tool-result") answered.insert(entry_message(entries[i]).value("toolCallId", ""));

    for (std::size_t i = from; i < entries.size(); ++i) {
        const json& entry = entries[i];
        std::string kind = entry.value("kind", "");
        if (kind == "pi.compaction") continue;
        json message = entry_message(entry);
        if (!message.is_object()) continue;
        // Other kinds, such as "pellora.event", match neither branch and aren't sent, even if they
        // hold a message.
        if (kind == "pi.user" || kind == "pellora.input" || kind == "pi.tool-result") {
            messages.push_back(message);
        } else if (kind == "pi.assistant") {
            // Leaves before the tool calls are looked at, so a failed answer gets no made-up
            // results either.
            if (message.value("stopReason", "") == "error") continue;
            messages.push_back(message);
            for (const auto& block : message.value("content", json::array())) {
                // With calls A and B and a stored result for A alone, B gets the error result
                // below, placed straight after the answer. A's own result follows when the loop
                // comes to its entry.
                if (block.value("type", "") != "toolCall" || answered.contains(block.value("id", ""))) continue;
                messages.push_back({{"role", "toolResult"},
                                    {"toolCallId", block.value("id", "")},
                                    {"toolName", block.value("name", "")},
                                    {"content", json::array({{{"type", "text"}, {"text", "The call didn’t finish: the turn was stopped."}}})},
                                    {"isError", true}});
            }
        }
    }
    return messages;
}

std::string system_prompt(const HostInit& init) {
    // A missing member reads as an empty string, which leaves its line out of the prompt. The name
    // has no such check, so its line is there even when empty.
    auto brand = [&](const char* member) { return init.brand.value(member, std::string()); };
    std::string text =
        "You are the pellora agent, working with a person on the marketing of their brand in a pellora session. "
        "You work in the session folder and use your tools: run commands, read, look at, write and edit files, use "
        "the pellora app (images, views in the panel, questions, content, publishing), fetch web pages, hand work to "
        "helpers and wait for background jobs. Every tool call may need the person's approval; when a call is "
        "refused, don't retry it the same way. Be brief and concrete.\n\n";
    text += "Brand: " + brand("name") + "\n";
    if (!brand("description").empty()) text += "About: " + brand("description") + "\n";
    if (!brand("audience").empty()) text += "Audience: " + brand("audience") + "\n";
    if (!brand("voice").empty()) text += "Voice: " + brand("voice") + "\n";
    if (!brand("website").empty()) text += "Website: " + brand("website") + "\n";
    text += "\nSession folder: " + init.session_dir.string() + "\n";
    if (!init.skills_dir.empty()) text += "Skills shipped with pellora: " + init.skills_dir.string() + "\n";
    if (!init.personal_dir.empty()) text += "The person's own agent folder: " + init.personal_dir.string() + "\n";
    if (init.shared_dir) text += "The project's shared folder: " + init.shared_dir->string() + "\n";
    text += "Read AGENTS.md in the session folder for the session's instructions and skills.\n";
    return text;
}

}  // namespace pellora::agent
