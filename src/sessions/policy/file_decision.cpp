/*
 * Judges one file access by where its path lies and what rules cover it. The path is resolved
 * once, and the checks then run from strict to lenient, the first match answering: deny rules, the
 * person's skills and instructions, mode "skip", git internals, hidden settings, reasons to ask,
 * and last the places and rules that allow. What is left becomes a card. Moving a check changes
 * which modes and rules can override it.
 */
#include <algorithm>

#include <fmt/format.h>

#include "sessions/session_paths.hpp"
#include "sessions/policy/evaluate_call.hpp"
#include "sessions/policy/policy_types.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::sessions {
namespace {

// Whole components are compared, at any depth: "lib/.git/config" matches, ".gitignore" doesn't.
bool has_git_component(const fs::path& path) {
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".git"; });
}

// Hidden entries at the top of the session folder are the project settings
// of the coding agents started there (hooks, tool servers), which those
// agents run without asking. Judged where the path leads and where it is
// written, so a link either way counts.
bool hidden_at_top(const PolicyContext& context, const ResolvedPath& path) {
    auto hidden = [&](const fs::path& where) {
        auto below = path_below(where, context.session_dir);
        // Outside the session folder, or the folder itself: nothing hidden to protect.
        if (!below || below->empty()) return false;
        std::string first = below->begin()->string();
        // Only the first component counts, so ".hooks/run.sh" is hidden and "src/.env" isn't. The
        // length test keeps a lone "." from passing as a hidden name.
        return first.size() > 1 && first.front() == '.';
    };
    return hidden(path.resolved) || hidden(path.normalized);
}

// The canonical folder of the skills shipped with the application holds the
// path (compared component by component).
bool inside_builtin_skills(const PolicyContext& context, const ResolvedPath& path) {
    if (!context.builtin_skills_dir) return false;
    // The error code keeps a missing skills folder from throwing; the path then simply counts as
    // not inside.
    std::error_code ec;
    fs::path skills = fs::canonical(*context.builtin_skills_dir, ec);
    return !ec && path_below(path.resolved, skills).has_value();
}

json file_card(FileAccess access, const ResolvedPath& path, std::string_view detail, json suggestion) {
    // Read before the suggestion is moved into the card below. A string offers a lasting rule,
    // null offers none.
    bool offer = suggestion.is_string();
    return json{
        {"kind", "file"},
        {"tool", access_name(access)},
        {"title", fmt::format("{} {}?", access_name(access), path.display)},
        {"detail", detail},
        {"path", path.display},
        {"suggestedRule", std::move(suggestion)},
        {"offerAlways", offer},
        {"offerSession", false},
    };
}

// Shell rules share these lists; get_if gives null for them and they are passed over.
bool any_file_rule(const std::vector<CompiledRule>& rules, FileAccess access, const ResolvedPath& path) {
    return std::any_of(rules.begin(), rules.end(), [&](const CompiledRule& rule) {
        auto* file = std::get_if<FileMatcher>(&rule.matcher);
        return file && file_rule_matches(*file, access, path);
    });
}

}  // namespace

Evaluation decide_file_call(const PolicyContext& context, const RuleLists& rules, std::string_view mode, bool tainted,
                            FileAccess access, std::string_view path_text) {
    if (path_text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos) return Evaluation::deny("Name a file.");
    ResolvedPath path = resolve_tool_path(context.session_dir, path_text);
    bool changes = access != FileAccess::Read;

    // First of the checks on the path, so a deny rule holds in mode "skip" too.
    if (any_file_rule(rules.deny, access, path))
        return Evaluation::deny(fmt::format("A rule denies {}({}).{}", access_name(access), path.display,
                                            path.display.starts_with(".pellora")
                                                ? " That folder holds the app’s own records for this session."
                                                : ""));

    int absolute_class = path_class(context, path.normalized.string());
    // A change is judged by the higher class of the written path and its link target. A link of
    // class 1 leading to a folder of class 2 gives max(1, 2) = 2 and lands in the check below. A
    // read goes by the written path alone.
    int place = changes ? std::max(absolute_class, path_class(context, path.resolved.string())) : absolute_class;

    // Stands before the general "skip" answer because a tainted conversation is refused in every
    // mode. Untainted, "skip" allows and any other mode asks, even where an allow rule covers the
    // file.
    if (changes && (place == 2 || place == 3)) {
        if (tainted)
            return Evaluation::deny(
                "This conversation read the web, so it can’t change the person’s skills or instructions: later "
                "sessions would follow what it wrote. Draft the change in this session’s work/ folder and tell the "
                "person.");
        if (mode == "skip") return Evaluation::allow();
        return Evaluation::ask(file_card(access,
                                         path,
                                         "It changes the person’s skills or instructions, which later sessions of the "
                                         "pellora agent and CLI agents follow.",
                                         nullptr));
    }
    if (mode == "skip") return Evaluation::allow();

    // A repository's config and hooks name programs that git runs, even for
    // the read-only git commands of the allowlist.
    if (changes && (has_git_component(path.resolved) || has_git_component(path.normalized)))
        return Evaluation::ask(
            file_card(access, path, "It changes a git repository’s settings or hooks, which can run programs.", nullptr));

    if (changes && tainted && hidden_at_top(context, path))
        return Evaluation::ask(file_card(access, path,
                                         "This conversation read the web, so changing the hidden settings files at "
                                         "the top of this session’s folder, which the coding agents started here "
                                         "follow, asks every time.",
                                         nullptr));

    // Class 1 is open to changes further down, so a tainted conversation has to be stopped here.
    bool shared_while_tainted = changes && place == 1 && tainted;
    bool rule_asks = any_file_rule(rules.ask, access, path);
    // Comes before the allow rules, so an ask rule beats an allow rule on the same file, and mode
    // "ask" stops reads as well as changes.
    if (mode == "ask" || rule_asks || shared_while_tainted) {
        std::string_view detail = mode == "ask" ? "Ask every time is on for this tab."
                                  : shared_while_tainted
                                      ? "This conversation read the web, so changing the project’s shared files, which "
                                        "later sessions read, asks every time."
                                      : "A rule asks before this file changes.";
        return Evaluation::ask(file_card(access, path, detail, nullptr));
    }

    // Untainted reads pass anywhere. A tainted one needs class 1 or 3, the session folder outside
    // .pellora, the built-in skills or the agent's own output: agent "a1" may read
    // ".pellora/agents/a1/out/x.txt", but the same file under "a2" isn't covered by that clause.
    bool allowed = (!changes && (place == 1 || place == 3)) || (changes && absolute_class == 1) ||
                   (path.inside && !path.display.starts_with(".pellora")) || (!changes && !tainted) ||
                   (!changes && path.display.starts_with(fmt::format(".pellora/agents/{}/out/", context.agent_id))) ||
                   (!changes && inside_builtin_skills(context, path));
    if (allowed || any_file_rule(rules.allow, access, path)) return Evaluation::allow();

    if (!changes)
        return Evaluation::ask(file_card(
            access, path,
            tainted ? "This conversation read the web, so reading files outside this session’s folder asks every time."
                    : "It’s outside this session’s folder.",
            nullptr));
    // The one card with a suggested rule, made of the access name and the shown path, so the
    // person can allow this file for good.
    return Evaluation::ask(file_card(access, path, "It’s outside this session’s folder.",
                                     fmt::format("{}({})", access_name(access), path.display)));
}

}  // namespace pellora::sessions
