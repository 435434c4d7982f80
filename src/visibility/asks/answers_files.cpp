/*
 * Turns a finished ask into its saved answers. finish_ask checks the output folder, builds the
 * full record, keeps it in the project's data and then writes a reduced copy as answers.json in
 * the session folder. Which cells go into the record depends on assistant_entries, which describes
 * the chosen assistants and collects the ids whose cells are worth keeping. load_kept_ask reads a
 * full record back later.
 */
#include "visibility/asks/answers_files.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/json_helpers.hpp"
#include "sessions/runtime/stored_proposals.hpp"
#include "sessions/session_runtime.hpp"
#include "visibility/asks/json_fields.hpp"
#include "visibility/asks/session_paths.hpp"
#include "visibility/kept_asks.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

constexpr std::string_view outside_text =
    "The --out folder is no longer inside the session folder; nothing was written.";

const json* report_for(const std::vector<json>& reports, std::string_view id) {
    for (const auto& report : reports)
        if (member(report, "id").is_string() && member(report, "id") == id) return &report;
    return nullptr;
}

// One entry per chosen assistant: the choice, what the agent reported of it,
// or why it wasn't asked.
json assistant_entries(const FinishedAsk& ask, std::set<std::string>& kept_ids) {
    // Besides the entries it returns, this fills kept_ids, which build_answers_record uses to
    // filter the cells. An assistant that wasn't available, or that has neither a report nor a
    // usable answer, stays out of the set.
    json entries = json::array();
    for (const auto& choice : ask.choices) {
        json entry = {{"id", choice.id},     {"name", choice.name}, {"credential", choice.credential},
                      {"auth", choice.auth}, {"mode", choice.mode}, {"model", choice.model.value_or("")}};
        const json* report = choice.available ? report_for(ask.reports, choice.id) : nullptr;
        if (!choice.available) {
            entry["state"] = "skipped";
            entry["reason"] = choice.reason.value_or("no_provider");
            entry["asked"] = 0;
        } else if (report) {
            // What the agent reported replaces the mode and model taken from the choice. Missing
            // and null values are passed over, so the chosen ones remain.
            for (const char* key : {"state", "mode", "searched", "asked", "model"})
                if (report->contains(key) && !(*report)[key].is_null()) entry[key] = (*report)[key];
            if (member(*report, "reason").is_string()) entry["reason"] = (*report)["reason"];
            kept_ids.insert(choice.id);
        } else {
            std::uint64_t cells = 0;
            bool answered = false;
            for (const auto& cell : ask.cells) {
                if (text_member(cell, "assistantId") != choice.id) continue;
                ++cells;
                answered = answered || text_member(cell, "state") == "answered";
            }
            // No report came for this assistant. If the ask was stopped after at least one answer,
            // those cells are kept: four cells with one answered give state limited and asked 4.
            // Otherwise it is shown as skipped with 0 asked and its cells are dropped. Both cases
            // carry the reason provider_error.
            if (ask.stopped && answered) {
                entry["state"] = "limited";
                entry["asked"] = cells;
                kept_ids.insert(choice.id);
            } else {
                entry["state"] = "skipped";
                entry["asked"] = 0;
            }
            entry["reason"] = "provider_error";
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

AnswerCounts count_answers(const json& record) {
    std::set<std::string> asked;
    if (member(record, "assistants").is_array())
        for (const auto& entry : record["assistants"])
            if (text_member(entry, "state") == "asked" && member(entry, "id").is_string()) asked.insert(entry["id"]);
    AnswerCounts counts;
    if (!member(record, "cells").is_array()) return counts;
    for (const auto& cell : record["cells"]) {
        // Answers count just for assistants whose state is asked, so cells kept for a limited one
        // are in the record but not in the totals. A mention counts when the value is exactly
        // true; null or a missing value doesn't.
        if (text_member(cell, "state") != "answered" || !asked.contains(text_member(cell, "assistantId"))) continue;
        ++counts.answered;
        if (member(cell, "mentioned") == true) ++counts.mentioned;
    }
    return counts;
}

json build_answers_record(const FinishedAsk& ask, const fs::path& out) {
    const sessions::AskRecord& r = *ask.record;
    std::set<std::string> kept_ids;
    json assistants = assistant_entries(ask, kept_ids);
    json cells = json::array();
    // Relies on assistant_entries having run first, since that call fills kept_ids.
    for (const auto& cell : ask.cells)
        if (kept_ids.contains(text_member(cell, "assistantId"))) cells.push_back(cell);
    json record = {{"askId", r.ask_id},
                   {"projectId", r.project_id},
                   {"sessionId", r.session_id},
                   {"settingsVersion", r.settings_version},
                   {"matchVersion", ask.match_version},
                   {"siteUrl", r.site_url},
                   {"askedAt", ask.asked_at},
                   {"questions", questions_json(ask.settings.questions)},
                   {"names", ask.settings.names},
                   {"competitors", ask.settings.competitors},
                   {"site", ask.site},
                   {"assistants", std::move(assistants)},
                   {"cells", std::move(cells)},
                   {"userId", r.user_id},
                   {"out", out.string()},
                   {"agentId", r.agent_id},
                   {"startedAt", r.started_at},
                   {"free", ask.free}};
    if (ask.stopped) record["stopped"] = {{"code", ask.stopped->code}, {"message", ask.stopped->message}};
    return record;
}

std::optional<fs::path> kept_asks_folder(const fs::path& data_dir, std::string_view project_id) {
    auto folder = sessions::visibility_dir(data_dir, project_id);
    if (!folder) return std::nullopt;
    return *folder / "asks";
}

std::optional<json> load_kept_ask(const fs::path& data_dir, std::string_view project_id, std::string_view ask_id) {
    // The id becomes part of a file name, so its form is checked before a path is built from it. A
    // missing file, an oversized one and broken JSON all give none.
    if (!is_ask_id(ask_id)) return std::nullopt;
    auto folder = kept_asks_folder(data_dir, project_id);
    if (!folder) return std::nullopt;
    auto text = core::read_file_bytes(*folder / (std::string(ask_id) + ".json"), core::Links::Follow, core::max_json_bytes);
    if (!text) return std::nullopt;
    json value = core::parse_bounded_json_or_discarded(*text);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::expected<void, std::string> write_answers_copy(const fs::path& session_folder, const fs::path& file, json record) {
    // The record is taken by value, so removing these fields leaves the kept version as it was.
    // They stay in the project's data and don't reach the copy in the session folder.
    for (const char* key : {"userId", "out", "agentId", "startedAt", "free"}) record.erase(key);
    record["note"] = answers_note;
    return write_file_beneath(session_folder, file, core::dump_json(record, 2));
}

std::expected<WrittenAnswers, std::string> finish_ask(const FinishedAsk& ask) {
    // The ask holds the session weakly, so it may have closed meanwhile. The pointer gained here
    // keeps it alive until both files are written.
    auto session = ask.session.lock();
    if (!session) return std::unexpected(std::string("The session closed."));
    const sessions::AskRecord& r = *ask.record;

    auto out = resolve_visibility_path(session->folder, r.out.string());
    if (!out) return std::unexpected(std::string(outside_text));
    if (auto made = make_folder_beneath(session->folder, *out); !made)
        return std::unexpected(fmt::format("Couldn\u2019t make {}: {}", out->string(), made.error()));
    // Resolved a second time because the folder exists now, and what is on disk may lead elsewhere
    // than the path did before it was made.
    out = resolve_visibility_path(session->folder, out->string());
    if (!out) return std::unexpected(std::string(outside_text));

    json record = build_answers_record(ask, *out);
    // Counted here because the record is moved into the copy at the end.
    AnswerCounts counts = count_answers(record);

    auto folder = kept_asks_folder(ask.data_dir, r.project_id);
    // Both ids end up in the path of the kept file, so a bad one stops here before a folder is
    // made for it.
    if (!folder || !is_ask_id(r.ask_id))
        return std::unexpected(fmt::format("Couldn\u2019t keep the answers: {}", folder ? "not an ask id" : "not a project id"));
    fs::path kept = *folder / (r.ask_id + ".json");
    std::error_code error;
    fs::create_directories(*folder, error);
    if (!error) {
        // The full record is saved before the copy. If the copy then fails, the caller gets an
        // error but the answers are still kept and can be loaded by their ask id.
        auto written = core::write_file_atomic(kept, core::dump_json(record));
        if (!written) error = written.error();
    }
    if (error) return std::unexpected(fmt::format("Couldn\u2019t keep the answers: {}", error.message()));
    prune_kept_asks(*folder, kept);

    fs::path file = *out / "answers.json";
    if (auto copied = write_answers_copy(session->folder, file, std::move(record)); !copied)
        return std::unexpected(fmt::format("Couldn\u2019t write {}: {}", file.string(), copied.error()));
    return WrittenAnswers{file, counts.answered, counts.mentioned};
}

}  // namespace pellora::visibility
