/*
 * Holds the table of commands and turns the program's arguments into an Invocation checked against
 * it. parse_command_line goes over the arguments twice: first it sorts them into words and flags
 * without knowing the command, then it finds the command from the words and checks the flags
 * against its entry. Help and version requests return between the two, before flags are judged.
 * missing_flag is a separate step for afterwards, and needs an invocation that has a command. The
 * table lives as long as the program, so the pointer an Invocation keeps into it stays valid.
 */
#include "command_line.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "channels/channel_rules.hpp"

namespace pellora::cli {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Each entry gives the command's words, the value flags it takes, those of them that may repeat,
// those it requires, the name of its one positional argument if it has one, its help text and its
// switches. A repeated or required flag must also stand among the value flags, or parsing refuses
// it as unknown. A new switch must be added to is_switch too. The first entry whose words begin
// the command line wins, so a command that extends another's words has to stand before it.
const std::vector<CommandSpec>& command_specs() {
    // Built once on first use and never changed, which is what lets Invocation::spec point at an
    // element.
    static const std::vector<CommandSpec> specs = {
        {{"auth", "login"}, {}, {}, {}, std::nullopt,
         "Sign in with --device: shows a code for the person to approve in pellora (Account & settings), then waits.",
         {"device"}},
        {{"auth", "status"}, {}, {}, {}, std::nullopt, "Whether this command line is signed in, and as whom."},
        {{"skill", "install"}, {"target"}, {}, {"target"}, std::nullopt,
         "Write the pellora skill (SKILL.md) into the folder --target names, for an agent to read."},
        {{"projects", "list"}, {"search", "status", "limit"}, {}, {}, std::nullopt,
         "The person's projects (id and name), newest first; --search matches the start of a name."},
        {{"projects", "get"}, {"project"}, {}, {}, std::nullopt,
         "One project with its brand context and the version a change names (--project, else this session's own)."},
        {{"projects", "create"}, {"name", "description", "audience", "voice", "website"}, {}, {"name"}, std::nullopt,
         "Create a project with its brand context; the answer names its id. Run again, it creates another."},
        {{"projects", "update"}, {"project", "version", "name", "description", "audience", "voice", "website"}, {}, {"version"},
         std::nullopt,
         "Change a project's name or brand context from the --version projects get showed; fields not given stay as "
         "they are."},
        {{"content", "create"}, {"project", "title", "body", "public-title", "type", "media", "label", "mutation-id"},
         {"media", "label"}, {"title"}, std::nullopt,
         "Save a draft in the project's Content (--project, else this session's own)."},
        {{"content", "list"}, {"project", "label", "search", "status", "limit"}, {"label"}, {}, std::nullopt,
         "List the project's content, newest first (--project, else this session's own)."},
        {{"content", "labels"}, {"project", "status"}, {}, {}, std::nullopt,
         "List the project's labels (--project, else this session's own)."},
        {{"content", "label"}, {"add", "remove"}, {"add", "remove"}, {}, "contentId",
         "Add or remove labels of one content item."},
        {{"content", "get"}, {}, {}, {}, "contentId",
         "One content item as the backend keeps it: its project, labels and current revision."},
        {{"content", "readiness"}, {"revision", "variant"}, {}, {}, "contentId",
         "Whether a copy (--variant, default shared) of the current revision is ready to publish, and what blocks it."},
        {{"assets", "list"}, {"project", "search", "status", "limit"}, {}, {}, std::nullopt,
         "The project's Assets (id, name, upload state, version), newest first; --search matches the start of a name."},
        {{"assets", "add"}, {"project", "name", "asset-id"}, {}, {"name", "asset-id"}, "file",
         "Add a JPEG, PNG, WebP, MP4 or WebM file of at most 64 MiB to the project's Assets under --name and upload it. "
         "--asset-id is the new asset's id, one you make (a UUID, for example from uuidgen) and keep: run again with "
         "the same --asset-id, it finishes that asset instead of adding another."},
        {{"assets", "rename"}, {"name", "version"}, {}, {"name", "version"}, "assetId",
         "Rename an asset from the --version assets list showed."},
        {{"media", "upload"}, {"project", "media-id"}, {}, {"media-id"}, "file",
         "Register a JPEG, PNG, WebP, MP4 or WebM file of at most 64 MiB in the project (--project, else this "
         "session's own) and upload it. --media-id is the new medium's id, one you make (a UUID) and keep."},
        {{"channels", "destinations"}, {"limit", "project"}, {}, {}, std::nullopt,
         "The person's publishing accounts linked to the project (--project, else this session's own; --all, or outside a "
         "session without --project, every account); agentPublishingAvailable tells those opened to agents.",
         {"all"}},
        {{"channels", "link"}, {"project"}, {}, {}, "destinationId",
         "Let the project's posts go to this account (--project, else this session's own)."},
        {{"channels", "unlink"}, {"project"}, {}, {}, "destinationId",
         "Take this account out of the project: its posts no longer go there; what was published stays."},
        {{"publish", "check"}, {"content", "destination", "variant", "settings"}, {"destination"}, {"content", "destination"},
         std::nullopt,
         "Check the current revision against each account: format, blockers and whether it can go. For every account "
         "outside a pellora session, and for TikTok and YouTube everywhere, it answers `review`: what the person's "
         "review needs."},
        {{"publish", "request"}, {"content", "destination", "variant", "at", "tz", "note", "mutation-id"}, {"destination"},
         {"content", "destination"}, std::nullopt,
         "Ask the person to review and publish a content item. While a request for this content and account waits, "
         "it answers that request as it stands (whatever --note says; the person's review opens the current revision) "
         "and refuses one for another copy or time; only after a decline, an expiry, a cancel or an archive does it "
         "ask anew. A --destination given twice counts once. The answer's `outcome` says which: asked, already_asked "
         "or asked_again."},
        {{"publish", "send"},
         {"content", "destination", "settings", "variant", "at", "tz", "mutation-id", "project"},
         {"destination"}, {"content", "destination"}, std::nullopt,
         "In a pellora session only: post or schedule on accounts the person opened to agents, with the post's "
         "--settings (a JSON object). Outside a session it sends nothing; ask with publish request."},
        {{"requests", "get"}, {}, {}, {}, "requestId",
         "One publication request; with --wait, once the person has decided it (or after 30 minutes).", {"wait"}},
        {{"jobs", "get"}, {}, {}, {}, "jobId", "One publishing job with each account's state and result."},
        {{"jobs", "cancel"}, {}, {}, {}, "jobId",
         "Cancel what of a publishing job hasn't gone out; posts already on a platform stay there."},
        {{"visibility", "save"}, {"project", "kind", "audit", "findings", "mutation-id"}, {}, {"kind", "audit", "mutation-id"},
         std::nullopt, "Save a site audit (--kind site_audit) with its findings; the answer names its snapshot id."},
        {{"visibility", "snapshots", "list"}, {"project", "kind", "limit", "cursor"}, {}, {}, std::nullopt,
         "List the project's saved site audits and AI answers checks, newest first."},
        {{"visibility", "snapshots", "get"}, {"project", "kind"}, {}, {}, "snapshotId", "One saved snapshot in full."},
        {{"schema"}, {}, {}, {}, std::nullopt, "These commands and their flags."},
    };
    return specs;
}

// Asked before the command is known, so a name listed here is a switch for every command and can't
// be a value flag in one. Without it, `--wait` would take the next argument as its value.
bool is_switch(std::string_view name) { return name == "device" || name == "wait" || name == "all"; }

// The last value given, or nothing when the flag is absent. A flag that may not repeat has just
// the one; for a repeatable flag use all().
std::optional<std::string> Invocation::flag(const std::string& name) const {
    auto found = flags.find(name);
    if (found == flags.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
}

// The values in the order they were typed, or an empty list when the flag is absent.
std::vector<std::string> Invocation::all(const std::string& name) const {
    auto found = flags.find(name);
    return found == flags.end() ? std::vector<std::string>{} : found->second;
}

// Sees switches only; a flag with a value is found through flag() or all().
bool Invocation::has(std::string_view switch_name) const { return contains(switches, switch_name); }

// Looks at the raw arguments, so the form of the answer is known even when parse_command_line
// refuses them and returns no Invocation.
bool asks_for_json(const std::vector<std::string>& args) { return contains(args, "--json"); }

// Ids go into request paths, so an id has to pass as a single path segment.
bool is_record_id(const std::string& text) { return channels::is_path_segment(text); }

namespace {

// The refusal of a value flag whose value is missing; `next` is the
// argument after it, when there is one.
std::string lacking_value(const std::string& name, const std::string* next) {
    // A null `next` means the flag was the last argument, so there is no following flag to name.
    if (!next) return fmt::format("--{} needs a value.", name);
    return fmt::format("--{0} needs a value, and {1} after it is a flag. Nothing was done. A value that starts with -- "
                       "goes as --{0}=value.",
                       name, *next);
}

bool takes_flag(const CommandSpec& spec, std::string_view name) { return contains(spec.flags, name); }

}  // namespace

// Returns the invocation, or the words of a refusal. `spec` is set only for a command that is to
// run, so callers look at global.help and global.version first. Since flags are judged after the
// command is found, they may stand before its words: `--limit 5 projects list` is the same as
// `projects list --limit 5`.
std::expected<Invocation, std::string> parse_command_line(const std::vector<std::string>& args) {
    Invocation invocation;
    std::vector<std::string>& words = invocation.words;
    // Flags in the order typed, held until the command is known. A missing value marks a switch,
    // while an empty string is a value that was given empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> given;
    // Refused once the command is known not to be help: a value flag left
    // without its value, and `--version` so left (the version itself, but
    // for a command whose --version names a record's).
    std::optional<std::string> lacking, version_lacking;
    bool words_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (words_only) {
            words.push_back(arg);
            continue;
        }
        // Ends the flags: what follows is a word even when it starts with --, so a positional
        // argument of that form can still be given.
        if (arg == "--") {
            words_only = true;
            continue;
        }
        // Taken out here, as is help, so neither reaches the check against the command's own
        // flags.
        if (arg == "--json") {
            invocation.global.json = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            invocation.global.help = true;
            continue;
        }
        // Apart from -h, an argument with a single dash counts as a word.
        if (!arg.starts_with("--")) {
            words.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2), value;
        // Compared with the whole name, before any = is split off. `--wait=1` is therefore no
        // switch; it goes on as a value flag named wait, which the check further down refuses.
        if (is_switch(name)) {
            given.emplace_back(std::move(name), std::nullopt);
            continue;
        }
        // Split at the first = only, so `--title=a=b` gives the title "a=b" and `--note=` an empty
        // note.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
            // Advancing i uses up the value, so it isn't read again as a word. Only -- bars a
            // value: `--title -5` and even `--title -h` take the next argument.
            value = args[++i];
        } else {
            // A value never starts with "--": an agent that left one empty
            // (`--destination --json`) must not have the next flag taken for it.
            std::string refusal = lacking_value(name, i + 1 < args.size() ? &args[i + 1] : nullptr);
            // `--version` without a value is held apart because it may be a request for the
            // program's version, which can't be told until the command is known.
            std::optional<std::string>& slot = name == "version" ? version_lacking : lacking;
            // The first refusal of each kind is kept, so the message names the leftmost flag
            // without a value.
            if (!slot) slot = std::move(refusal);
            continue;
        }
        given.emplace_back(std::move(name), std::move(value));
    }
    // Only a leading `help` counts. `help projects list` becomes the words `projects list` with
    // help set, while `projects help` is left alone.
    if (!words.empty() && words.front() == "help") {
        words.erase(words.begin());
        invocation.global.help = true;
    }
    // No words at all means help, except for a bare `--version`, which has to reach the version
    // test below.
    if (words.empty() && !version_lacking) invocation.global.help = true;
    // Returned before the command is looked up or any refusal is told, so help comes even with an
    // unknown command or a flag left without its value.
    if (invocation.global.help) return invocation;
    for (const auto& spec : command_specs()) {
        // The size test comes first because std::equal reads as many words as the entry has. Words
        // are compared whole, so `content labels` doesn't match the entry `content label`, while
        // `content get c1` matches `content get` and leaves c1 over.
        if (words.size() < spec.words.size() || !std::equal(spec.words.begin(), spec.words.end(), words.begin())) continue;
        invocation.spec = &spec;
        break;
    }
    // `--version` alone or after `projects list` asks for the program's version. After `projects
    // update`, which takes a --version of its own, the condition fails and the missing value is
    // refused below.
    if (version_lacking && !(invocation.spec && takes_flag(*invocation.spec, "version"))) {
        // Cleared because a command may have matched, and a version request must not run it.
        invocation.spec = nullptr;
        invocation.global.version = true;
        return invocation;
    }
    // Told ahead of an unknown command and of stray words.
    if (lacking) return std::unexpected(*lacking);
    if (version_lacking) return std::unexpected(*version_lacking);
    if (!invocation.spec) {
        std::string got;
        for (const auto& word : words) got += (got.empty() ? "" : " ") + word;
        return std::unexpected(fmt::format("Unknown command “{}”. Run `pellora schema` for the commands.", got));
    }
    const CommandSpec& spec = *invocation.spec;
    // Can't go below zero: the match above required at least as many words as the entry has.
    const std::size_t extra = words.size() - spec.words.size();
    // With a positional argument exactly one word must be left over, otherwise none. `content get`
    // leaves 0 and `content get c1 c2` leaves 2, and both are refused.
    if (extra > (spec.positional ? 1u : 0u) || (spec.positional && extra == 0))
        return std::unexpected(spec.positional ? fmt::format("Give one {} after `{}`.", *spec.positional,
                                                             fmt::join(spec.words, " "))
                                               : fmt::format("`{}` takes no other words.", fmt::join(spec.words, " ")));
    // Exactly one word is left over at this point, so the last one is it.
    if (spec.positional) invocation.positional = words.back();

    for (auto& [name, given_value] : given) {
        if (!given_value) {
            // The name is a known switch, but perhaps another command's: `projects list --wait` is
            // refused here.
            if (!contains(spec.switches, name))
                return std::unexpected(fmt::format("--{} isn't a flag of `{}`.", name, fmt::join(spec.words, " ")));
            invocation.switches.push_back(name);
            continue;
        }
        std::string& value = *given_value;
        // These three are accepted by every command and tested before its own flags, so an entry
        // can't use their names for itself. Given twice, the later value replaces the earlier. For
        // other flags, the test for a repeat must come before the value is stored: `--limit 5
        // --limit 6` finds the first already there and is refused, while a repeatable flag such as
        // --label adds to its list.
        if (name == "profile") invocation.global.profile = value;
        else if (name == "api-url") invocation.global.api_url = value;
        else if (name == "timeout") invocation.global.timeout = value;
        else if (!takes_flag(spec, name))
            return std::unexpected(fmt::format("--{} isn't a flag of `{}`.", name, fmt::join(spec.words, " ")));
        else if (!contains(spec.repeated, name) && invocation.flags.contains(name))
            return std::unexpected(fmt::format("Give --{} once.", name));
        else invocation.flags[name].push_back(value);
    }
    return invocation;
}

// Names the first required flag that is absent, in the order of the table, or returns nothing when
// all are there. It reads through `spec` without a test, so it must not be called for a help or
// version invocation.
std::optional<std::string> missing_flag(const Invocation& invocation) {
    for (const auto& name : invocation.spec->required) {
        // Being given is enough: `--title=` with an empty value passes, and judging the value is
        // left to the command.
        if (invocation.flags.contains(name)) continue;
        // Ids the caller makes itself: what they are, so that a retry reuses one.
        if (name == "asset-id")
            return "Give --asset-id: the new asset's id, one you make (a UUID, for example from uuidgen) and keep. Run the "
                   "command again with the same --asset-id after a lost answer: it finishes that asset instead of adding "
                   "another.";
        if (name == "media-id")
            return "Give --media-id: the new medium's id, one you make (a UUID, for example from uuidgen) and keep. Run the "
                   "command again with the same --media-id after a lost answer: it finds the medium already registered.";
        return fmt::format("Give --{}.", name);
    }
    return std::nullopt;
}

}  // namespace pellora::cli
