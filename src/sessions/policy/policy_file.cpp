/*
 * Turns one agent's permission state into JSON text and back, and decides on loading how far the
 * policy.json in the session folder is believed. Saving writes the same text to two places, a kept
 * copy in the app's data folder and then policy.json, and loading compares the two byte for byte.
 * Equal bytes, or no policy.json, give the kept copy's state; different bytes are set aside in
 * favour of that copy. Without a copy, a readable file is cut down to its restricting parts and
 * saved again, and an unreadable one gives defaults marked as tainted.
 */
#include "sessions/policy/policy_file.hpp"

#include <cstdio>

#include "core/bounded_json.hpp"
#include "core/clock.hpp"
#include "core/damaged_file.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"
#include "sessions/policy/policy_types.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace pellora::sessions {

// Built once, on the first call, and handed out by reference for the life of the program, so
// callers needn't copy it.
const std::vector<PolicyRule>& builtin_rules() {
    static const std::vector<PolicyRule> rules = {
        {"d1", "deny", "Write(.pellora/**)", "default", 0}, {"d2", "deny", "Edit(.pellora/**)", "default", 0},
        {"d3", "ask", "Shell(pellora publish:*)", "default", 0}, {"d4", "ask", "Shell(curl:*)", "default", 0},
        {"d5", "ask", "Shell(wget:*)", "default", 0},
    };
    return rules;
}

fs::path policy_file_path(const PolicyContext& context) {
    return context.session_dir / ".pellora" / "agents" / context.agent_id / "policy.json";
}

fs::path kept_policy_dir(const fs::path& data_dir, std::string_view session_id) {
    return data_dir / "policy" / session_id;
}

std::optional<fs::path> kept_policy_path(const PolicyContext& context) {
    if (!context.app_data_dir) return std::nullopt;
    return kept_policy_dir(*context.app_data_dir, context.session_id) / (context.agent_id + ".json");
}

// ---- reading ----------------------------------------------------------------

namespace {

// Records of this file are objects only (no field-order arrays); unknown
// members are ignored.
const json& member(const json& object, const char* key) {
    // Either failure refuses the whole text, not just this member. find gives end() for a value
    // that is no object, so without this test a wrong type would be reported as a missing member.
    if (!object.is_object()) core::fail_malformed(std::string("`") + key + "` sits in something that is not an object");
    auto it = object.find(key);
    if (it == object.end()) core::fail_malformed(std::string("`") + key + "` is missing");
    return *it;
}

std::string text(const json& object, const char* key) { return core::json_text(member(object, key), key); }
std::uint64_t number(const json& object, const char* key) {
    return core::json_unsigned<std::uint64_t>(member(object, key), key);
}

// A missing member gives an empty list, so a file without "rules" is still read; a null one goes
// to the list reader like any other value.
template <class T, class F>
std::vector<T> optional_list(const json& object, const char* key, F&& one) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    return core::JsonFields::list<T>(*it, key, one);
}

TaintSource read_source(const json& v) { return {text(v, "source"), text(v, "detail"), number(v, "at")}; }

PolicyFile read_file(const json& v) {
    if (!v.is_object()) core::fail_malformed("not an object");
    const json& version = member(v, "version");
    // 1.0 is refused just as 2 is, because is_number_integer is false for a floating-point number.
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) core::fail_malformed("not version 1");
    PolicyFile file;
    file.mode = text(v, "mode");
    if (file.mode != "ask" && file.mode != "allowlist" && file.mode != "skip") file.mode = "allowlist";
    file.rules = optional_list<PolicyRule>(v, "rules", [](const json& r) {
        return PolicyRule{text(r, "id"), text(r, "effect"), text(r, "pattern"), text(r, "origin"), number(r, "at")};
    });
    file.allowances = optional_list<Allowance>(v, "allowances", [](const json& a) {
        return Allowance{text(a, "kind"), text(a, "spend"), number(a, "at")};
    });
    // policy_file_text writes null for a conversation without a mark, so null and a missing member
    // both mean none. A mark that is there needs both "sources" and "at", or the whole file is
    // refused.
    if (auto it = v.find("taint"); it != v.end() && !it->is_null()) {
        Taint taint;
        taint.sources = core::JsonFields::list<TaintSource>(member(*it, "sources"), "sources", read_source);
        taint.at = number(*it, "at");
        file.taint = std::move(taint);
    }
    file.pending = optional_list<Card>(v, "pending", [](const json& c) {
        Card card;
        card.call_id = text(c, "callId");
        // One such card refuses the whole file instead of being skipped, which keeps the rule that
        // a card in memory has a call id.
        if (card.call_id.empty()) core::fail_malformed("a card without its call id");
        card.approval = member(c, "approval");
        if (!card.approval.is_object()) core::fail_malformed("`approval` is not an object");
        card.at = number(c, "at");
        if (auto t = c.find("taint"); t != c.end() && !t->is_null()) card.taint = read_source(*t);
        return card;
    });
    return file;
}

}  // namespace

std::optional<PolicyFile> read_policy_text(std::string_view bytes) {
    auto value = core::parse_json_refusing_duplicates(bytes);
    if (!value) return std::nullopt;
    // Failures of the readers above end here as nothing. json::exception is caught too, because
    // the JSON library's own calls can throw it.
    try {
        return read_file(*value);
    } catch (const core::MalformedJson&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// ---- writing ----------------------------------------------------------------

namespace {

ordered_json source_json(const TaintSource& s) {
    ordered_json out = ordered_json::object();
    out["source"] = s.source;
    out["detail"] = s.detail;
    out["at"] = s.at;
    return out;
}

}  // namespace

std::string policy_file_text(const PolicyFile& file) {
    ordered_json out = ordered_json::object();
    out["version"] = file.version;
    out["mode"] = file.mode;
    out["rules"] = ordered_json::array();
    for (const auto& r : file.rules) {
        ordered_json rule = ordered_json::object();
        rule["id"] = r.id;
        rule["effect"] = r.effect;
        rule["pattern"] = r.pattern;
        rule["origin"] = r.origin;
        rule["at"] = r.at;
        out["rules"].push_back(std::move(rule));
    }
    out["allowances"] = ordered_json::array();
    for (const auto& a : file.allowances) {
        ordered_json allowance = ordered_json::object();
        allowance["kind"] = a.kind;
        allowance["spend"] = a.spend;
        allowance["at"] = a.at;
        out["allowances"].push_back(std::move(allowance));
    }
    out["taint"] = nullptr;
    if (file.taint) {
        ordered_json taint = ordered_json::object();
        taint["at"] = file.taint->at;
        taint["sources"] = ordered_json::array();
        for (const auto& s : file.taint->sources) taint["sources"].push_back(source_json(s));
        out["taint"] = std::move(taint);
    }
    out["pending"] = ordered_json::array();
    for (const auto& c : file.pending) {
        ordered_json card = ordered_json::object();
        card["callId"] = c.call_id;
        // json keeps its members sorted by name, so the card's approval is written in that order,
        // unlike the members set one by one here.
        card["approval"] = ordered_json(c.approval);
        card["at"] = c.at;
        if (c.taint) card["taint"] = source_json(*c.taint);
        out["pending"].push_back(std::move(card));
    }
    // Bytes that aren't valid UTF-8 are written as U+FFFD. The library's default handler would
    // throw instead, and the state would not be saved at all.
    return out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

constexpr const char* unreadable_note = "pellora-agent: %s couldn’t be read; starting from the defaults, marked\n";

// The agent's folder must be the session's own: a link planted in its place
// (or above it, below the session folder) would lead the read or the write
// elsewhere.
bool agent_folder_is_own(const fs::path& folder) {
    std::error_code ec;
    // canonical resolves links and fails for a folder that doesn't exist, so a missing folder
    // doesn't count as own either. Comparing paths works because session_dir is itself canonical:
    // with /s/.pellora linked to /x, /s/.pellora/agents/a1 resolves to /x/agents/a1 and differs.
    fs::path canonical = fs::canonical(folder, ec);
    return !ec && canonical == folder;
}

// The text is kept beside the state read from it because policy.json is compared with the bytes,
// not with the state.
struct KeptCopy {
    std::string text;
    PolicyFile state;
};

// A copy that can't be read or parsed counts as no copy, so load_policy_file then treats
// policy.json as one the app has no record of.
std::optional<KeptCopy> read_kept_copy(const PolicyContext& context) {
    auto path = kept_policy_path(context);
    if (!path) return std::nullopt;
    auto bytes = core::read_file_bytes(*path, core::Links::Refuse, core::max_json_bytes);
    if (!bytes) return std::nullopt;
    auto state = read_policy_text(*bytes);
    if (!state) return std::nullopt;
    return KeptCopy{std::move(*bytes), std::move(*state)};
}

// Renames the file out of the way, keeping it for the person to look at;
// its new name, or nothing when it stays (where it stays, it is still not
// read, and the next save replaces it).
std::optional<fs::path> set_aside(const fs::path& path) {
    // Through a linked folder the rename would move a file that lies outside the session's own
    // folder.
    if (!agent_folder_is_own(path.parent_path())) return std::nullopt;
    auto aside = core::set_damaged_file_aside(path);
    if (!aside) return std::nullopt;
    return *aside;
}

// A file the app has no copy of (written before the copy was kept, or by an
// agent of the session): what in it can only make calls ask or stop (mode
// "ask", deny and ask rules, the web mark) is kept; what could let calls
// through (allow rules, allowances, "skip", waiting cards whose answer
// would allow a call) goes.
PolicyFile narrowing_part(const PolicyFile& file) {
    PolicyFile kept;
    // A new PolicyFile has the mode "allowlist", so "skip" falls back to that and only "ask" is
    // carried over.
    if (file.mode == "ask") kept.mode = "ask";
    for (const auto& rule : file.rules)
        if (rule.effect == "deny" || rule.effect == "ask") kept.rules.push_back(rule);
    kept.taint = file.taint;
    return kept;
}

// The rest of the state is a new PolicyFile's; one reading of the clock serves both the source and
// the mark, so the two times agree.
PolicyFile defaults_marked(const char* why) {
    std::uint64_t now = core::now_millis();
    PolicyFile defaults;
    defaults.taint = Taint{{TaintSource{"unknown", why, now}}, now};
    return defaults;
}

}  // namespace

PolicyFile load_policy_file(const PolicyContext& context) {
    fs::path path = policy_file_path(context);
    std::optional<KeptCopy> kept = read_kept_copy(context);
    auto bytes = core::read_file_bytes(path, core::Links::Refuse, core::max_json_bytes);
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // something there and is not taken for a missing file.
    if (!bytes && bytes.error() == std::errc::no_such_file_or_directory && !fs::exists(fs::symlink_status(path)))
        return kept ? std::move(kept->state) : PolicyFile{};
    bool own = agent_folder_is_own(path.parent_path());
    // Equal bytes mean an equal state, so the one already parsed from the copy is handed out
    // without reading the text again.
    if (bytes && own && kept && *bytes == kept->text) return std::move(kept->state);

    // Not what the app wrote: an agent of the session may have written it.
    std::optional<PolicyFile> found = bytes && own ? read_policy_text(*bytes) : std::nullopt;
    // With a kept copy, even a well-formed file is not used: it differs from what was written and
    // goes on to be set aside.
    if (found && !kept) {
        PolicyFile narrowed = narrowing_part(*found);
        std::fprintf(stderr,
                     "pellora: %s has no copy kept by the app; kept what in it only makes calls ask (the mode “ask”, "
                     "deny and ask rules, the web mark) and dropped the rest\n",
                     path.c_str());
        // Saving makes the copy and the file agree, so the next load takes the equal-bytes path
        // instead of narrowing and reporting again.
        save_policy_file(context, narrowed);
        return narrowed;
    }
    // Reached with a copy that the file doesn't match, or without one when the file gave no
    // readable state. The rename can fail, and the message then says the file was left where it
    // is.
    auto aside = set_aside(path);
    std::string aside_text = aside ? "set it aside as " + aside->filename().string() : std::string("left it unread");
    if (kept) {
        std::fprintf(stderr, "pellora: %s isn’t what the app last wrote there; %s and went on with what the app wrote\n",
                     path.c_str(), aside_text.c_str());
        return std::move(kept->state);
    }
    std::fprintf(stderr, unreadable_note, path.c_str());
    return defaults_marked("policy.json couldn’t be read");
}

// Each step runs only while ec is clear, so the first failure skips the rest and is the one
// reported. If the copy was written but policy.json wasn't, the next load finds them different, or
// no file, and goes on with the newer copy.
void save_policy_file(const PolicyContext& context, const PolicyFile& file) {
    fs::path path = policy_file_path(context);
    std::string text = policy_file_text(file);
    std::error_code ec;
    // The kept copy first: a file that is newer than it would be set aside.
    if (auto kept = kept_policy_path(context)) {
        fs::create_directories(kept->parent_path(), ec);
        // Done at each save, so a folder that already existed is narrowed to its owner as well.
        if (!ec) fs::permissions(kept->parent_path(), fs::perms::owner_all, ec);
        if (!ec) {
            if (auto written = core::write_file_atomic(*kept, text); !written) ec = written.error();
        }
    }
    if (!ec) fs::create_directories(path.parent_path(), ec);
    // Checked after the folders are created, since a missing folder would fail the test. The link
    // error merely gives the message below a text; it also stands for a folder that couldn't be
    // resolved.
    if (!ec && !agent_folder_is_own(path.parent_path())) ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!ec) {
        if (auto written = core::write_file_atomic(path, text); !written) ec = written.error();
    }
    if (ec)
        std::fprintf(stderr, "pellora-agent: couldn’t write policy.json for %s: %s\n", context.agent_id.c_str(),
                     ec.message().c_str());
}

}  // namespace pellora::sessions
