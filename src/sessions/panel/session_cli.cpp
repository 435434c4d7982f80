/*
 * Runs one pellora command line for an agent in a session terminal. session_cli_main first decides
 * from the raw arguments whether the command belongs to the session; if not, it names another
 * pellora program to run, or refuses when none is found. Otherwise it parses flags and words,
 * checks them, builds one JSON body and posts it to the panel address with the agent's token, both
 * taken from the environment. The answer becomes text or JSON with an exit code; errors reported
 * here go through cli_error_body, which gives them one shape.
 */
#include "sessions/panel/session_cli.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "sessions/panel/named_files.hpp"
#include "sessions/runtime/folder_inspection_keys.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::sessions {
namespace {

// Read by both command_word and the parser in session_cli_main. A value flag left out of this list
// would have its value taken for the command word, and the parser would refuse it as unknown.
constexpr std::array<std::string_view, 12> value_flags = {"--name",      "--title", "--prompt", "--prompt-file",
                                                          "--count",     "--shape", "--questions", "--out",
                                                          "--kind",      "--answers", "--next-steps", "--project"};
// Passed over together with their values when looking for the command word, so `--profile work
// session` still yields "session".
constexpr std::array<std::string_view, 3> global_flags = {"--profile", "--api-url", "--timeout"};

// Matches whole arguments: "--name" is found, "--name=x" isn't, so the parser cuts at the '='
// before it asks.
template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Bytes that aren't valid UTF-8 come out as the replacement character; by default the JSON library
// would throw on them.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Works on the raw arguments, since it is needed before they are parsed. Both spellings count,
// `--kind=ai_answers` and `--kind ai_answers`; a `--kind` at the very end has no value to look at.
bool has_ai_answers_kind(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--kind=ai_answers") return true;
        if (args[i] == "--kind" && i + 1 < args.size() && args[i + 1] == "ai_answers") return true;
    }
    return false;
}

// The first argument that is neither an option nor an option's value. `--title Draft view
// page.html` gives "view": "--title" is in the list, so "Draft" is skipped with it. The form
// `--title=Draft` is a single argument and falls to the dash test.
std::optional<std::string> command_word(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (one_of(args[i], value_flags) || one_of(args[i], global_flags)) {
            ++i;
            continue;
        }
        if (args[i].starts_with("-")) continue;
        return args[i];
    }
    return std::nullopt;
}

// Says whether this command line is handled here or passed to the other pellora program.
// "visibility" and "skill" are shared between the two, so the argument right after them decides; a
// command added to session_cli_main must be let through here as well.
bool is_session_command(const std::vector<std::string>& args, const std::optional<std::string>& word) {
    // The version is the command line's, the same build's as the app.
    if (!word) return std::find(args.begin(), args.end(), "--version") == args.end();
    for (std::string_view w : {"view", "ask", "session", "image", "help"})
        if (*word == w) return true;
    auto after_first = [&](std::string_view name) -> std::optional<std::string> {
        auto it = std::find(args.begin(), args.end(), name);
        if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
        return *std::next(it);
    };
    if (*word == "visibility") {
        auto next = after_first("visibility");
        // Saving belongs to the session only for AI answers; a save of another kind goes to the
        // other program.
        return next && (*next == "ask" || *next == "context" || *next == "propose" ||
                        (*next == "save" && has_ai_answers_kind(args)));
    }
    if (*word == "skill") {
        auto next = after_first("skill");
        return next && *next == "propose";
    }
    return false;
}

// Looks beside the running program first, then through PATH in order. The path is only returned
// here; the caller of session_cli_main gets it in a CliRun.
std::optional<fs::path> find_backend_program(const CliContext& context) {
    if (context.own_exe && context.own_exe->has_parent_path()) {
        fs::path beside = context.own_exe->parent_path() / "pellora-cli";
        if (core::is_runnable_file(beside)) return beside;
    }
    auto path = context.env.find("PATH");
    if (path == context.env.end()) return std::nullopt;
    std::string_view rest = path->second;
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Empty PATH entries are skipped, so "/a::/b" searches /a and /b and not the working
        // folder.
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / "pellora";
            if (core::is_executable_file(candidate)) {
                std::error_code ec;
                fs::path resolved = fs::canonical(candidate, ec);
                // Links are resolved before comparing, so a `pellora` link on PATH that leads back
                // to this program is passed over; running it would only arrive here again. The
                // comparison is by path, so own_exe must itself be fully resolved to match.
                if (!ec && !(context.own_exe && resolved == *context.own_exe)) return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace

// Builds an error raised on this side, which has no HTTP status, hence the null. Only "network" is
// marked as worth retrying; "usage" asks for changed input, and other codes suggest no action.
json cli_error_object(std::string_view code, std::string_view message, json details) {
    return json{{"code", code},
                {"message", message},
                {"status", nullptr},
                {"retryable", code == "network"},
                {"retry_after_seconds", nullptr},
                {"details", std::move(details)},
                {"next_action",
                 {{"type", code == "network" ? "wait_and_retry" : code == "usage" ? "fix_input" : "none"}}}};
}

namespace {

}  // namespace

// Empty text for a non-object, a missing key or a value that isn't a string, so callers can print
// the result without testing it.
std::string answer_text(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference into object, or to a shared null when there is nothing to find, so lookups
// can be nested without checks. The object must outlive the reference; don't pass a temporary and
// keep the result.
const json& answer_member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

namespace {

// Missing fields print as empty text, and views without a string name are left out of the list.
std::string session_text(const json& data) {
    const json& views = answer_member(data, "views");
    std::vector<std::string> names;
    if (views.is_array())
        for (const auto& view : views)
            if (auto name = answer_member(view, "name"); name.is_string()) names.push_back(name.get<std::string>());
    const json &session = answer_member(data, "session"), &agent = answer_member(data, "agent"), &project = answer_member(data, "project");
    return fmt::format("Session  {} ({})\nAgent    {} ({})\nProject  {} ({})\nFolder   {}\nViews    {}",
                       answer_text(session, "name"), answer_text(session, "id"), answer_text(agent, "name"), answer_text(agent, "id"),
                       answer_text(project, "name"), answer_text(project, "id"), answer_text(session, "dir"),
                       names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", ")));
}

// The context as its keys come (byte order), with the folder inspection in
// its own written order.
nlohmann::ordered_json context_in_order(const json& data) {
    // Converting from json, which sorts its keys, gives the byte order; only "folder" is then
    // rebuilt. A folder key that isn't in folder_inspection_keys is dropped from the output.
    nlohmann::ordered_json out = data;
    const json& folder = answer_member(data, "folder");
    if (!folder.is_object()) return out;
    nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
    for (std::string_view key : folder_inspection_keys)
        if (auto it = folder.find(key); it != folder.end()) ordered[std::string(key)] = *it;
    out["folder"] = std::move(ordered);
    return out;
}

std::string context_text(const json& data) {
    // Stays as it is when siteFolder is not a string. Otherwise the first matching case replaces
    // it: a missing folder, a git folder, a git error, then a plain folder.
    std::string folder_line = "none set (set one in Visibility to get proposed changes)";
    if (const json& site = answer_member(data, "siteFolder"); site.is_string()) {
        const json& folder = answer_member(data, "folder");
        const std::string path = site.get<std::string>();
        auto or_mark = [&](const char* key) {
            const json& v = answer_member(folder, key);
            return v.is_string() ? v.get<std::string>() : std::string("?");
        };
        // A null never equals false, so an absent "exists" isn't read as a missing folder.
        if (answer_member(folder, "exists") == false) folder_line = fmt::format("{} (missing)", path);
        else if (answer_member(folder, "git") == true)
            folder_line = fmt::format("{} (git, {} at {})", path, or_mark("branch"), or_mark("head").substr(0, 12));
        else if (answer_member(folder, "gitError").is_string())
            folder_line = fmt::format("{} (git not runnable: {})", path, answer_member(folder, "gitError").get<std::string>());
        else folder_line = fmt::format("{} (not a git folder)", path);
    }
    std::vector<std::string> declined;
    if (const json& list = answer_member(data, "declined"); list.is_array())
        for (const auto& item : list) declined.push_back(answer_text(item, "checkId") + " " + answer_text(item, "file"));
    const json& website = answer_member(data, "website");
    return fmt::format("Project   {}\nWebsite   {}\nFolder    {}\nDeclined  {}", answer_text(data, "projectId"),
                       website.is_string() ? website.get<std::string>() : std::string("none"), folder_line,
                       declined.empty() ? std::string("none") : fmt::format("{}", fmt::join(declined, ", ")));
}

// A text file an agent names, read as every file a session's commands read
// (no link followed inside the session folder); the error in the system's
// words or the refusal's.
std::expected<std::string, std::string> read_named_text(const CliContext& context, const std::string& name) {
    // Bounded by the same size that is checked below, so a huge file is refused rather than
    // parsed.
    auto read = read_named_file(NamedFilePlace::from(context.cwd, context.env), name, core::max_json_bytes);
    if (!read) return std::unexpected(named_file_refusal(read.error()).value_or(read.error().message()));
    if (read->kind != platform::BeneathFile::Kind::Regular) return std::unexpected(std::string("not a regular file"));
    std::error_code error;
    // Size is judged before encoding, so a file that fails both is reported as too large. Both
    // cases borrow the system's wording through std::errc.
    if (read->size > core::max_json_bytes) error = std::make_error_code(std::errc::file_too_large);
    else if (!core::is_valid_utf8(read->bytes)) error = std::make_error_code(std::errc::illegal_byte_sequence);
    if (error) return std::unexpected(error.message());
    return std::move(read->bytes);
}

// A path argument against the working folder, as JSON text.
json resolved_path(const CliContext& context, const std::string& argument) {
    // Relative paths are joined here because the request doesn't carry the working folder. The
    // join is purely textual: ".." and links stay in the path, and the file need not exist.
    fs::path path(argument);
    return (path.is_absolute() ? path : context.cwd / path).string();
}

// A flag given twice keeps its last value, since each one overwrites its map entry.
struct Parsed {
    bool help = false;
    std::map<std::string, std::string> flags;  // name without the dashes → value
    std::vector<std::string> words;
};

}  // namespace

// The code decides first and the HTTP status only when the code isn't in the table. "not_found"
// gives 4 whatever the status; an unlisted code with status 409 gives 5, and with no status 1.
int cli_exit_code(std::string_view code, const json& status) {
    static constexpr std::pair<int, std::array<std::string_view, 14>> table[] = {
        {2, {"usage", "declined", "skill_refused", "wrong_project", "rate_mismatch", "answers_invalid", "record_mismatch",
             "mutation_reused", "proposal_refused", "validation_failed", "payload_too_large", "answers_too_large",
             "next_steps_missing", "next_steps_invalid"}},
        {3, {"key_rejected", "authentication_required"}},
        {4, {"not_found"}},
        {5, {"conflict", "cancelled", "name_in_use", "unknown_ask", "wrong_session", "site_mismatch", "no_site_folder",
             "snapshot_limit", "proposal_decided", "project_archived", "audit_already_saved"}},
        {6, {"limit_reached"}},
        {7, {"no_website", "signed_out", "no_provider", "no_questions", "settings_invalid", "account_unavailable"}},
        {8, {"network", "timeout", "unreachable"}},
        {1, {"interrupted", "provider_error"}},
    };
    for (const auto& [exit_code, codes] : table)
        for (std::string_view c : codes)
            if (!c.empty() && c == code) return exit_code;
    if (status.is_number_integer()) {
        switch (status.get<std::int64_t>()) {
            case 400:
            case 413: return 2;
            case 401: return 3;
            case 404: return 4;
            case 409: return 5;
            default: return 1;
        }
    }
    return 1;
}

CliOutput cli_print_ok(bool json_mode, nlohmann::ordered_json data, std::string_view text) {
    if (!json_mode) return {std::string(text) + "\n", "", 0};
    // Keys in byte order, as every answer of this command prints them.
    nlohmann::ordered_json out = {{"data", std::move(data)}, {"ok", true}};
    return {out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", "", 0};
}

// Formats an error object, from the app or from cli_error_object. A code that is missing or not a
// string becomes "internal", which isn't in the exit table, so the status then decides. JSON goes
// where answers go, plain text into the second string of the result.
CliOutput cli_error_body(bool json_mode, const json& error) {
    const json& code_value = answer_member(error, "code");
    std::string code = code_value.is_string() ? code_value.get<std::string>() : std::string("internal");
    int exit_code = cli_exit_code(code, answer_member(error, "status"));
    if (json_mode) return {dump(json{{"ok", false}, {"error", error}}) + "\n", "", exit_code};
    // A person reads the sentence; the code, for scripts, comes after it.
    std::string message = answer_text(error, "message");
    std::string err = message.empty() ? fmt::format("error: {}\n", code) : fmt::format("error: {} ({})\n", message, code);
    // Prints one line for each problem, the list ask_questions supplies under "issues" when a
    // question file is refused.
    if (const json& issues = answer_member(answer_member(error, "details"), "issues"); issues.is_array())
        for (const auto& issue : issues)
            if (issue.is_string()) err += fmt::format("  - {}\n", issue.get<std::string>());
    return {"", err, exit_code};
}

CliOutput cli_print_error(bool json_mode, std::string_view code, std::string_view message, json details) {
    return cli_error_body(json_mode, cli_error_object(code, message, std::move(details)));
}

// The order matters: commands for the other program leave before anything is parsed, help leaves
// before the flags are checked against the command, and the session's environment is only required
// once the arguments have proved good.
CliOutcome session_cli_main(const std::vector<std::string>& args, const CliContext& context) {
    auto env = [&](const char* name) -> std::optional<std::string> {
        auto it = context.env.find(name);
        return it == context.env.end() ? std::nullopt : std::optional(it->second);
    };
    const bool json_asked = std::find(args.begin(), args.end(), "--json") != args.end() ||
                            env("PELLORA_OUTPUT") == std::optional<std::string>("json");
    // Output that goes to a pipe or file is JSON without being asked for, so a program reading it
    // needs no flag.
    const bool json_mode = json_asked || !context.stdout_is_terminal;
    // Argument and input-file mistakes leave through here with the code "usage", which
    // cli_exit_code turns into 2.
    auto usage = [&](std::string message, json details = nullptr) -> CliOutcome {
        return cli_print_error(json_mode, "usage", message, std::move(details));
    };

    const auto word = command_word(args);
    // Settled on the raw arguments, because the parser below refuses options it doesn't list, and
    // those may be meant for the other program.
    if (!is_session_command(args, word)) {
        if (auto program = find_backend_program(context)) return CliRun{*program};
        return usage(fmt::format("“{}” isn't a session command, and this build of the app has no pellora CLI. Session "
                                 "commands: view, ask, image, skill propose, visibility context, visibility propose, "
                                 "visibility ask, visibility save --kind ai_answers, session.",
                                 word.value_or("")),
                     json{{"task", "P2-F03-T03"}});
    }

    // These flags aren't in value_flags, so the parser would refuse them anyway, but only as
    // unknown options; caught here, the message can say what to give instead.
    if (word == std::optional<std::string>("visibility") && has_ai_answers_kind(args)) {
        for (const auto& arg : args) {
            for (std::string_view flag : {"--mutation-id", "--audit", "--findings"}) {
                if (arg == flag || arg.starts_with(std::string(flag) + "="))
                    return usage(fmt::format("{} isn't for an AI answers check: the app saves the ask it kept, keyed and "
                                             "dated by that ask. Give --answers <folder>/answers.json and --next-steps "
                                             "<file>.",
                                             arg.substr(0, arg.find('='))));
            }
        }
    }

    Parsed parsed;
    // Flags may stand before, between or after the words. The following argument is taken as the
    // value even if it starts with a dash.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
        } else if (arg == "--json") {
        } else if (one_of(arg, value_flags)) {
            if (i + 1 >= args.size()) return usage(fmt::format("{} needs a value", arg));
            parsed.flags[arg.substr(2)] = args[++i];
        } else if (arg.starts_with("--")) {
            auto eq = arg.find('=');
            if (eq == std::string::npos || !one_of(std::string_view(arg).substr(0, eq), value_flags))
                return usage(fmt::format("unknown option {}", arg));
            // For "--kind=ai_answers" the '=' is at 6, so four characters from position 2 give
            // "kind" and the rest from 7 is the value. Later '=' signs stay in the value.
            parsed.flags[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
        } else {
            parsed.words.push_back(arg);
        }
    }

    // Help is for reading: it comes as text unless JSON was asked for by
    // name, even where the output goes to a program (an agent's shell).
    if (parsed.help || parsed.words.empty() || parsed.words[0] == "help")
        return cli_print_ok(json_asked, json{{"help", cli_help_text}}, cli_help_text);

    const auto& words = parsed.words;
    auto flag = [&](const char* name) -> std::optional<std::string> {
        auto it = parsed.flags.find(name);
        return it == parsed.flags.end() ? std::nullopt : std::optional(it->second);
    };
    auto flag_or_null = [&](const char* name) -> json {
        auto value = flag(name);
        return value ? json(*value) : json(nullptr);
    };
    // words has at least one entry from here on, since an empty list was answered with help.
    const bool image = words[0] == "image";
    const bool visibility_ask = words.size() >= 2 && words[0] == "visibility" && words[1] == "ask";
    const bool visibility_save = words.size() >= 2 && words[0] == "visibility" && words[1] == "save";
    struct Scope {
        bool allowed;
        std::array<const char*, 4> flags;
        const char* format;
    };
    // Refuses a flag given to a command that would ignore it, such as --count with `view`. The
    // null names only fill the array. --name and --title are in no group, so they pass with any
    // command.
    for (const Scope& scope : {Scope{image, {"prompt", "prompt-file", "count", "shape"}, "--{} is only for `pellora image generate`."},
                               Scope{visibility_ask, {"questions", "out", nullptr, nullptr}, "--{} is only for `pellora visibility ask`."},
                               Scope{visibility_save, {"kind", "answers", "next-steps", "project"},
                                     "--{} is only for `pellora visibility save --kind ai_answers`."}}) {
        if (scope.allowed) continue;
        for (const char* name : scope.flags)
            if (name && flag(name)) return usage(fmt::format(fmt::runtime(scope.format), name));
    }

    // Matches the words by number and position, an empty pattern word standing for any argument:
    // {"view", ""} fits `view page.html` but neither `view` alone nor `view a b`.
    auto shape = [&](std::initializer_list<std::string_view> expected) {
        if (words.size() != expected.size()) return false;
        std::size_t i = 0;
        for (std::string_view w : expected) {
            if (!w.empty() && words[i] != w) return false;
            ++i;
        }
        return true;
    };
    const std::string wrong = fmt::format("usage: see `pellora help` (got “{}” with the wrong arguments)", words[0]);
    json body;
    int read_seconds = 30;
    if (shape({"session"})) {
        body = {{"cmd", "session"}};
    } else if (shape({"view", ""})) {
        body = {{"cmd", "view"}, {"file", resolved_path(context, words[1])}, {"name", flag_or_null("name")},
                {"title", flag_or_null("title")}};
    } else if (shape({"ask", ""})) {
        // The file is read and parsed here, so its content travels in the request and not its
        // path. Whether the questions make sense is left to the app, which checks "form" and
        // "title" in ask_questions.
        auto text = read_named_text(context, words[1]);
        if (!text) return usage(fmt::format("{}: {}", words[1], text.error()));
        auto form = core::parse_bounded_json(*text);
        if (!form) return usage(fmt::format("{} is not valid JSON: {}", words[1], form.error().reason));
        body = {{"cmd", "ask"}, {"form", std::move(*form)}, {"title", flag_or_null("title")}};
    } else if (shape({"image", "generate"})) {
        auto prompt = flag("prompt"), prompt_file = flag("prompt-file");
        // Equal means both or neither were given; exactly one is needed.
        if (prompt.has_value() == prompt_file.has_value())
            return usage("Give the prompt with --prompt \"…\" or --prompt-file <file>.");
        if (prompt_file) {
            auto text = read_named_text(context, *prompt_file);
            if (!text) return usage(fmt::format("{}: {}", *prompt_file, text.error()));
            prompt = *text;
        }
        std::uint64_t count = 1;
        if (auto given = flag("count")) {
            std::string_view digits = *given;
            if (digits.starts_with("+")) digits.remove_prefix(1);
            // At most 18 digits always fit in 64 bits, so stoull can't overflow. A leading plus is
            // dropped first: "+3" counts as 3, while "-3", "2.5" and an empty value are refused.
            bool ok = !digits.empty() && digits.size() <= 18 &&
                      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!ok) return usage("--count is a number from 1 to 8.");
            count = std::stoull(std::string(digits));
        }
        body = {{"cmd", "image_generate"}, {"prompt", *prompt}, {"count", count}, {"shape", flag_or_null("shape")},
                {"name", flag_or_null("name")}, {"title", flag_or_null("title")}};
    } else if (shape({"skill", "propose", ""})) {
        const std::string& x = words[2];
        // Tells a skill's name from a folder. "site-check" is sent as a name if nothing called
        // that is in the working folder; if something is, or the argument is "./site-check" or
        // "Site", it is sent as a folder path.
        bool plain = !x.empty() && x.size() <= 64 && std::all_of(x.begin(), x.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        });
        // symlink_status doesn't follow links, so even a link to nowhere counts as present and
        // selects the folder form.
        std::error_code ec;
        if (plain && !fs::exists(fs::symlink_status(context.cwd / x, ec))) body = {{"cmd", "skill_propose"}, {"name", x}};
        else body = {{"cmd", "skill_propose"}, {"folder", resolved_path(context, x)}};
    } else if (shape({"visibility", "context"})) {
        body = {{"cmd", "visibility_context"}};
    } else if (shape({"visibility", "propose", ""})) {
        body = {{"cmd", "visibility_propose"}, {"folder", resolved_path(context, words[2])}};
    } else if (shape({"visibility", "ask"})) {
        auto out = flag("out");
        if (!out) return usage("Give --out <folder>: pellora visibility ask --out work/visibility/answers.");
        auto questions = flag("questions");
        // Without --questions a null is sent, so the key is there either way.
        body = {{"cmd", "visibility_ask"}, {"out", resolved_path(context, *out)},
                {"questions", questions ? resolved_path(context, *questions) : json(nullptr)}};
    } else if (shape({"visibility", "save"})) {
        auto answers = flag("answers");
        if (!answers)
            return usage("Give --answers <folder>/answers.json, the copy `pellora visibility ask --out <folder>` wrote, "
                         "and --next-steps <file>.");
        auto next_steps = flag("next-steps");
        body = {{"cmd", "visibility_save"}, {"answers", resolved_path(context, *answers)},
                {"nextSteps", next_steps ? resolved_path(context, *next_steps) : json(nullptr)},
                {"project", flag_or_null("project")}};
        // Saving may wait longer for its answer than the 30 seconds other commands get.
        read_seconds = 120;
    } else {
        return usage(wrong);
    }

    // Checked after the arguments, so a mistyped command gets its own message even outside a
    // session.
    auto url = env("PELLORA_PANEL_URL"), token = env("PELLORA_AGENT_TOKEN");
    if (!url || !token) return usage("Not inside a pellora session terminal.");
    PanelAnswer answer = panel_post(*url, *token, body, read_seconds);
    // No usable answer came back. The code "network" makes the error retryable and the exit code
    // 8.
    if (answer.failure)
        return cli_print_error(json_mode, "network",
                               fmt::format("Can't reach the pellora app ({}). Is the session still open?", *answer.failure));
    // Both the status and the "ok" member must agree; anything else is handled as an error by
    // cli_answer_error.
    if (answer.status == 200 && answer_member(answer.body, "ok") == true) {
        const json& data = answer_member(answer.body, "data");
        // These two commands go on after the first answer, so they receive the address and token
        // again along with the data.
        if (shape({"image", "generate"}))
            return cli_image_generate(json_mode, context.progress, *url, *token, data, process_wait_io());
        if (shape({"visibility", "ask"}))
            return cli_visibility_ask(json_mode, context.progress, *url, *token, data, process_wait_io());
        if (shape({"visibility", "context"})) return cli_print_ok(json_mode, context_in_order(data), context_text(data));
        std::string text;
        if (words[0] == "session") text = session_text(data);
        else text = answer_member(data, "message").is_string() ? answer_member(data, "message").get<std::string>() : "ok";
        return cli_print_ok(json_mode, data, text);
    }
    return cli_answer_error(json_mode, answer);
}

// Handles an answer that didn't succeed, with or without an error object in its body.
CliOutput cli_answer_error(bool json_mode, const PanelAnswer& answer) {
    if (const json& error = answer_member(answer.body, "error"); error.is_object()) {
        json filled = error;
        // Filling in the HTTP status lets cli_exit_code fall back on it: an unlisted code that
        // came with 404 exits with 4 instead of 1. A status the app set itself is kept.
        if (!filled.contains("status") || filled["status"].is_null()) filled["status"] = answer.status;
        return cli_error_body(json_mode, filled);
    }
    // The body held no error object, so the HTTP status goes into the sentence only and the exit
    // code is 1.
    return cli_print_error(json_mode, "internal", fmt::format("The pellora app answered with HTTP {}.", answer.status));
}

}  // namespace pellora::sessions
