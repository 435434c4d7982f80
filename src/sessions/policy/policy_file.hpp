#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::sessions {

struct PolicyContext;

// A rule of the person ("r" + 8 hex) or a built-in one ("d1" … "d5").
struct PolicyRule {
    std::string id;
    std::string effect;   // "allow", "deny" or "ask"; others are ignored
    std::string pattern;  // such as "Shell(git push:*)" or "Write(work/**)"
    std::string origin;   // "person", or "default" for the built-in rules
    std::uint64_t at = 0;

    bool operator==(const PolicyRule&) const = default;
};

// A grant for the rest of the session.
struct Allowance {
    std::string kind;   // "spend"
    std::string spend;  // "image" ("video", "speech" are known when removing)
    std::uint64_t at = 0;

    bool operator==(const Allowance&) const = default;
};

// Why the conversation counts as having read outside content.
struct TaintSource {
    std::string source;  // "web_fetch", "web_search", "subagent", "shell" or "unknown"
    std::string detail;
    std::uint64_t at = 0;

    bool operator==(const TaintSource&) const = default;
};

struct Taint {
    std::vector<TaintSource> sources;  // at most 20, oldest first
    std::uint64_t at = 0;              // when the first source came

    bool operator==(const Taint&) const = default;
};

// An approval card waiting for the person's answer.
struct Card {
    std::string call_id;  // never empty
    nlohmann::json approval;
    std::uint64_t at = 0;
    std::optional<TaintSource> taint;  // what the call brings if it is allowed

    bool operator==(const Card&) const = default;
};

// One built-in agent's permission state, as policy.json keeps it.
struct PolicyFile {
    std::int32_t version = 1;
    std::string mode = "allowlist";  // "ask", "allowlist" or "skip"
    std::vector<PolicyRule> rules;   // the person's, in the order added
    std::vector<Allowance> allowances;
    std::optional<Taint> taint;
    std::vector<Card> pending;  // oldest first

    bool operator==(const PolicyFile&) const = default;
};

// Always in force, before the person's rules; never stored, never removable.
[[nodiscard]] const std::vector<PolicyRule>& builtin_rules();

// <session>/.pellora/agents/<agentId>/policy.json
[[nodiscard]] std::filesystem::path policy_file_path(const PolicyContext& context);

// Where the app keeps its own copy of what it last wrote to an agent's
// policy.json: in its data folder, out of reach of the session's agents.
// <data>/policy/<sessionId>/<agentId>.json
[[nodiscard]] std::filesystem::path kept_policy_dir(const std::filesystem::path& data_dir, std::string_view session_id);
[[nodiscard]] std::optional<std::filesystem::path> kept_policy_path(const PolicyContext& context);

// The state a file's text holds, or nothing when the text is not a policy
// file of version 1 (not JSON, a member given twice, a required member
// missing or of the wrong type). An unknown mode reads as "allowlist".
[[nodiscard]] std::optional<PolicyFile> read_policy_text(std::string_view text);

// The file's text: two-space indented, members in their fixed order.
[[nodiscard]] std::string policy_file_text(const PolicyFile& file);

// The agent's state. An agent (or anything else in the session folder) can
// write policy.json, so the file counts only when it is byte for byte what
// the app last wrote there, as its kept copy shows. Any other file is set
// aside (renamed policy.json.invalid-<ms>, said on the error output) and the
// state is the kept copy's; where the app kept none, the defaults marked
// tainted ("unknown"). No file at all: the kept copy's state, else the
// defaults.
[[nodiscard]] PolicyFile load_policy_file(const PolicyContext& context);

// Writes the whole state to the kept copy, then over policy.json; a failure
// is only said on the error output (the state in memory stays as it is).
void save_policy_file(const PolicyContext& context, const PolicyFile& file);

}  // namespace pellora::sessions
