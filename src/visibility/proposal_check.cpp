/*
 * Checks a proposal folder written in a session and, when everything holds, answers its changes in
 * a normal form together with their contents. check_proposal_folder first settles where the folder
 * is and opens it, then reads the manifest through that descriptor, and last hands each change to
 * one ChangeChecker. The outcome has three kinds: a refusal when the folder can't be used,
 * problems when the manifest or its changes break rules, and acceptance. Problems gather in one
 * shared list, so a single run reports many at once, and one entry is enough to keep all changes
 * back.
 */
#include "visibility/proposal_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/bounded_json.hpp"
#include "core/text.hpp"
#include "platform/open_beneath.hpp"
#include "visibility/proposal_files.hpp"
#include "visibility/proposal_paths.hpp"
#include "visibility/visibility_config.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

constexpr std::size_t most_changes = 20;
constexpr std::size_t most_check_ids = 10;
constexpr std::int64_t most_points = 50;

std::string system_text(const std::error_code& error) { return error.message(); }

// The first character must be a letter or digit even where extra allows more: with "-_", "a-1"
// passes and "-a" doesn't. The length is counted in bytes, which equal characters here because
// only ASCII passes.
bool id_chars(std::string_view text, std::size_t most, std::string_view extra) {
    if (text.empty() || text.size() > most) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(text.front())) return false;
    return std::ranges::all_of(text, [&](char c) { return alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool is_change_id(std::string_view text) { return id_chars(text, 32, "-_"); }
bool valid_suggestion_key(std::string_view text) { return id_chars(text, 120, "-.:_"); }

bool is_lower_hex_64(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing field and one of the wrong type both become empty. For id, impact and op that empty
// text then fails the field's own rule, so no separate type message is needed.
std::string text_or_empty(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// For quoting the manifest's own text in a message: cut to a length and put on one line, as it may
// hold anything.
std::string cleaned(std::string_view text, std::size_t most) {
    return core::sanitize_text(core::first_chars(text, most), core::Newlines::ToSpace);
}

// lstat looks at the link itself, so a dangling one is still found. A path that can't be examined
// counts as no link.
bool is_link(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// For a folder that can't be used at all; the message stands alone, without a problem list.
ProposalCheck refused(std::string message) {
    ProposalCheck check;
    check.kind = ProposalCheck::Kind::Refused;
    check.refusal = std::move(message);
    return check;
}

// For a manifest that can't be read as an object: nothing further can be checked, so this is the
// only problem.
ProposalCheck one_problem(std::string message) {
    ProposalCheck check;
    check.kind = ProposalCheck::Kind::Problems;
    check.problems.push_back(std::move(message));
    return check;
}

// Owns the descriptor, so each return after the folder was opened closes it. It must not be
// copied, since both copies would close the same number.
struct Folder {
    int fd = -1;
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
};

// The checks of one change; problems go to the shared list.
class ChangeChecker {
public:
    // Keeps references, so the context, the folder and the problem list must outlive the checker.
    // One checker serves the whole list of changes, as it remembers the ids and files already
    // used.
    ChangeChecker(const ProposalContext& context, const fs::path& folder, int folder_fd,
                  std::vector<std::string>& problems)
        : m_context(context), m_folder(folder), m_folder_fd(folder_fd), m_problems(problems) {}

    // Goes through the fields without stopping at the first fault, so the writer sees a change's
    // problems together. It answers a change only if it added no problem.
    std::optional<NormalizedChange> check(std::size_t index, const json& change) {
        // The list already holds problems of the manifest and of earlier changes, so only growth
        // from here on counts against this change.
        std::size_t problems_before = m_problems.size();
        std::string label = fmt::format("changes[{}]", index);
        if (change.is_object()) {
            auto id = change.find("id");
            // The label uses the id before it is validated, hence the cleaning and the cut to 32
            // characters.
            if (id != change.end() && id->is_string() && !id->get_ref<const std::string&>().empty())
                label = fmt::format("changes[{}] ({})", index, cleaned(id->get_ref<const std::string&>(), 32));
        }
        if (!change.is_object()) {
            problem("{}: must be an object", label);
            return std::nullopt;
        }

        std::string id = text_or_empty(change, "id");
        // Only a valid, new id is remembered.
        if (!is_change_id(id)) problem("{}: id must be lowercase letters, digits, - or _, up to 32", label);
        else if (std::ranges::find(m_ids, id) != m_ids.end()) problem("{}: id is used twice", label);
        else m_ids.push_back(id);

        auto check_ids = read_check_ids(label, change);
        auto title = text_field(label, change, "title", 120, core::Newlines::ToSpace);
        auto summary = text_field(label, change, "summary", 300, core::Newlines::Keep);
        auto why = text_field(label, change, "why", 600, core::Newlines::Keep);
        auto what = text_field(label, change, "what", 600, core::Newlines::Keep);

        std::string impact = text_or_empty(change, "impact");
        if (impact != "high" && impact != "medium" && impact != "low")
            problem("{}: impact must be high, medium or low", label);
        auto points = change.find("points");
        // Unsigned values are compared unsigned: 18446744073709551615 read as a signed number
        // would become -1. A value such as 5.0 is a float and is refused.
        bool points_ok = points != change.end() && points->is_number_integer() &&
                         (points->is_number_unsigned() ? points->get<std::uint64_t>() <= most_points
                                                       : points->get<std::int64_t>() >= 0 &&
                                                             points->get<std::int64_t>() <= most_points);
        if (!points_ok) problem("{}: points must be a whole number from 0 to {}", label, most_points);
        std::string op = text_or_empty(change, "op");
        bool op_ok = op == "modify" || op == "create";
        if (!op_ok) problem("{}: op must be modify or create", label);

        std::string file = text_or_empty(change, "file");
        // An op that was refused is passed as empty: the path rules still run, but the base isn't
        // read, since there is no telling whether it should exist.
        std::optional<std::string> base_sha = check_file(label, change, file, op_ok ? op : std::string());
        auto content = read_content(label, text_or_empty(change, "content"));

        // Compared only when the change has no other problem, because a digest match says nothing
        // useful about a change that is already refused.
        if (m_problems.size() == problems_before && op == "modify" && content && base_sha &&
            sha256_hex(*content) == *base_sha)
            problem("{}: content is the same as {} now; propose only changes that change something", label, file);
        // Everything below relies on this return. A helper that answers nothing has added a
        // problem, or op is create and no base digest is expected, so past this point check_ids
        // isn't empty and the optionals read below are set.
        if (m_problems.size() != problems_before) return std::nullopt;

        nlohmann::ordered_json normal;
        normal["id"] = id;
        // The single checkId is the first of the list, whichever of the two forms the manifest
        // used.
        normal["checkId"] = check_ids.front();
        normal["checkIds"] = check_ids;
        normal["title"] = *title;
        normal["summary"] = *summary;
        normal["why"] = *why;
        normal["what"] = *what;
        normal["impact"] = impact;
        normal["points"] = points->get<std::uint64_t>();
        normal["file"] = file;
        normal["op"] = op;
        normal["baseSha256"] = op == "modify" ? nlohmann::ordered_json(*base_sha) : nlohmann::ordered_json(nullptr);
        // The stored name comes from the id, not from the manifest's content path. An id has only
        // lower-case letters, digits, "-" and "_", so "fix-robots" gives "files/fix-robots" and
        // can't add a folder level.
        normal["content"] = "files/" + id;
        normal["bytes"] = content->size();
        normal["sha256"] = sha256_hex(*content);
        normal["state"] = "pending";
        // The content is moved out last, after its size and digest were taken.
        return NormalizedChange{std::move(normal), std::move(*content)};
    }

private:
    // fmt::format_string has the placeholders checked against the arguments when compiling, so
    // messages must be literals.
    template <class... Args>
    void problem(fmt::format_string<Args...> format, Args&&... args) {
        m_problems.push_back(fmt::format(format, std::forward<Args>(args)...));
    }

    // Takes either a checkIds list or a single checkId. An empty answer means that a problem was
    // added, which check relies on when it reads the first entry.
    std::vector<std::string> read_check_ids(const std::string& label, const json& change) {
        auto list = change.find("checkIds");
        auto one = change.find("checkId");
        if (list != change.end() && list->is_array()) {
            std::vector<std::string> ids;
            // An item that isn't text becomes an empty id, so the count stays true and the rule
            // for ids refuses it.
            for (const auto& item : *list) ids.push_back(item.is_string() ? item.get<std::string>() : std::string());
            // The size is tested first, which also keeps the duplicate search, quadratic in the
            // number of ids, to ten entries.
            if (ids.empty() || ids.size() > most_check_ids)
                problem("{}: checkIds must list 1 to {} check ids from audit.json", label, most_check_ids);
            else if (!std::ranges::all_of(ids, valid_suggestion_key))
                problem("{}: checkIds must hold check ids from audit.json, such as seo.robots", label);
            else if (std::ranges::any_of(ids, [&](const std::string& id) { return std::ranges::count(ids, id) > 1; }))
                problem("{}: checkIds names a check twice", label);
            else if (one != change.end() && one->is_string() &&
                     std::ranges::find(ids, one->get_ref<const std::string&>()) == ids.end())
                problem("{}: checkId must be one of checkIds (or leave checkId out)", label);
            else
                return ids;
            return {};
        }
        // A null checkIds is treated like a missing one and falls through to checkId.
        if (list != change.end() && !list->is_null()) {
            problem("{}: checkIds must be a list of check ids", label);
            return {};
        }
        if (one != change.end() && one->is_string() && valid_suggestion_key(one->get_ref<const std::string&>()))
            return {one->get<std::string>()};
        problem("{}: checkIds must list the check ids from audit.json this change fixes, such as [\"seo.robots\"]",
                label);
        return {};
    }

    std::optional<std::string> text_field(const std::string& label, const json& change, const char* key,
                                          std::size_t limit, core::Newlines newlines) {
        auto it = change.find(key);
        if (it == change.end() || !it->is_string()) {
            problem("{}: {} is missing (text up to {} characters)", label, key, limit);
            return std::nullopt;
        }
        const std::string& text = it->get_ref<const std::string&>();
        std::string kept = trim_white(text);
        if (kept.empty()) problem("{}: {} is empty", label, key);
        else if (core::char_count(text) > limit) problem("{}: {} is longer than {} characters", label, key, limit);
        else if (has_invisible_format_char(text))
            problem("{}: {} has an invisible formatting character (such as a right-to-left override); write plain text",
                    label, key);
        else return core::sanitize_text(kept, newlines);
        return std::nullopt;
    }

    // The file rules and its base; answers the base's digest for a modify
    // whose base matched.
    std::optional<std::string> check_file(const std::string& label, const json& change, const std::string& file,
                                          const std::string& op) {
        // The general path rules come first, so the protected-path check only sees a path that
        // passed them.
        auto reason = check_relative_path(file);
        if (!reason) reason = check_protected_path(file);
        if (reason) {
            problem("{}: file {}", label, *reason);
            return std::nullopt;
        }
        if (std::ranges::find(m_files, file) != m_files.end()) {
            problem("{}: file {} has another change; one change per file", label, file);
            return std::nullopt;
        }
        // Remembered before the remaining checks, so a second change to the same file is reported
        // even when the first one fails below.
        m_files.push_back(file);
        // Only an error matters here; whether the file exists is settled by the base, with a
        // different answer for modify and create.
        if (auto walk = check_no_links_along(m_context.site_folder, file); !walk) {
            problem("{}: file {}", label, walk.error());
            return std::nullopt;
        }
        if (op.empty()) return std::nullopt;
        bool git = m_context.site_kind == SiteKind::Git;
        // The result has two layers: an error when the base can't be read, and an empty value when
        // there is no such file.
        auto base = read_base(m_context.site_folder, m_context.site_kind, "HEAD", file);
        if (!base) {
            problem("{}: file {} {}", label, file, base.error());
            return std::nullopt;
        }
        auto given = change.find("baseSha256");
        if (op == "modify") {
            if (!*base) {
                problem("{}: file {} doesn\u2019t exist{}; use op create for a new file", label, file, git ? " in HEAD" : "");
                return std::nullopt;
            }
            if (given == change.end() || !given->is_string() || !is_lower_hex_64(given->get_ref<const std::string&>())) {
                problem("{}: baseSha256 must be the 64 lowercase hex characters of the base\u2019s SHA-256", label);
                return std::nullopt;
            }
            // A matching digest shows that the change was written against the base as it is now;
            // after any edit in between, the content would overwrite that edit.
            if (sha256_hex(**base) != given->get_ref<const std::string&>()) {
                problem("{}: baseSha256 doesn\u2019t match {}{}; hash the base again and rewrite the change from it",
                        label, file, git ? " at HEAD" : "");
                return std::nullopt;
            }
            return given->get<std::string>();
        }
        // A create must find no base, and its baseSha256 may be null or left out.
        if (*base) problem("{}: file {} already exists{}; use op modify", label, file, git ? " in HEAD" : "");
        else if (given != change.end() && !given->is_null()) problem("{}: baseSha256 must be null for a new file", label);
        return std::nullopt;
    }

    std::optional<std::string> read_content(const std::string& label, const std::string& content) {
        if (auto reason = check_relative_path(content)) {
            problem("{}: content {}", label, *reason);
            return std::nullopt;
        }
        // The walk answers an error for a path it refuses, and false for one that doesn't exist.
        auto walk = check_no_links_along(m_folder, content);
        if (!walk) {
            problem("{}: content {}", label, walk.error());
            return std::nullopt;
        }
        if (!*walk) {
            problem("{}: content {} doesn\u2019t exist in the proposal folder", label, content);
            return std::nullopt;
        }
        // Read through the folder's descriptor rather than by path, so what the walk saw can't be
        // replaced by a link unnoticed.
        auto file = read_beneath(m_folder_fd, content, proposal_file_cap);
        if (!file) {
            problem("{}: content {}: {}", label, content, system_text(file.error()));
            return std::nullopt;
        }
        if (file->kind != BeneathFile::Kind::Regular) problem("{}: content {} isn\u2019t a regular file", label, content);
        else if (file->size > proposal_file_cap)
            problem("{}: content {} is {}; the most is 256 KiB", label, content, kib_text(file->size));
        else if (!core::is_valid_utf8(file->bytes)) problem("{}: content {} isn\u2019t UTF-8 text", label, content);
        else return std::move(file->bytes);
        return std::nullopt;
    }

    const ProposalContext& m_context;
    const fs::path& m_folder;
    // Borrowed from the Folder in check_proposal_folder, which closes it.
    int m_folder_fd;
    std::vector<std::string>& m_problems;
    // Ids and files of the changes seen so far, for finding duplicates across the list.
    std::vector<std::string> m_ids;
    std::vector<std::string> m_files;
};

void check_manifest_fields(const ProposalContext& context, const json& manifest, std::vector<std::string>& problems,
                           std::string& snapshot_id) {
    auto v = manifest.find("v");
    // The type is tested as well because 1.0 would compare equal to 1.
    if (v == manifest.end() || !v->is_number_integer() || *v != 1) problems.emplace_back("v must be 1");
    auto project = manifest.find("projectId");
    if (project == manifest.end() || !project->is_string())
        problems.push_back(fmt::format("projectId is missing (this session\u2019s project is {})", context.project_id));
    else if (project->get_ref<const std::string&>() != context.project_id)
        problems.push_back(fmt::format("projectId {} isn\u2019t this session\u2019s project ({})",
                                       cleaned(project->get_ref<const std::string&>(), 64), context.project_id));
    snapshot_id = text_or_empty(manifest, "snapshotId");
    // Capital letters are accepted and stored in lower case. The id is filled in even when it is
    // refused below, but it is used only if there are no problems at all.
    for (char& c : snapshot_id)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!is_snapshot_id(snapshot_id, context.now_ms))
        problems.emplace_back("snapshotId must be the snapshot id `pellora visibility save` returned");
}

}  // namespace

// Rounds up, so a file one byte over the limit, 262145 bytes, reads as 257 KiB and not as the
// permitted 256.
std::string kib_text(std::uint64_t bytes) { return fmt::format("{} KiB", (bytes + 1023) / 1024); }

// The order is deliberate: place the folder inside the session, look for links on the way, open
// it, and only then read anything from it.
ProposalCheck check_proposal_folder(const ProposalContext& context, const fs::path& proposal) {
    if (proposal.empty()) return refused("Name the proposal folder: work/visibility/<date>/proposal.");
    std::error_code ec;
    fs::path session = fs::canonical(context.session_folder, ec);
    if (ec) return refused("The session folder is gone.");
    struct stat info {};
    // lstat, so that a link is seen as a link and refused below instead of being followed.
    if (::lstat(proposal.c_str(), &info) != 0)
        return refused(fmt::format("{} doesn\u2019t exist. Write the proposal there first.", proposal.string()));
    if (S_ISLNK(info.st_mode)) return refused("The proposal folder or its proposal.json can\u2019t be a symbolic link.");
    bool is_folder = S_ISDIR(info.st_mode);
    // The manifest may be named directly: for "work/p/plan.json" the folder is "work/p" and the
    // manifest "plan.json".
    fs::path folder = is_folder ? proposal : proposal.parent_path();
    std::string manifest_name = is_folder ? std::string("proposal.json") : proposal.filename().string();
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return refused(fmt::format("{}: {}", folder.string(), ec.message()));
    // Strictly inside: the session folder itself doesn't count.
    if (!is_within_path(canonical, session) || canonical == session)
        return refused(
            "Propose from a folder inside this session\u2019s folder, such as work/visibility/<date>/proposal.");
    // The folder as named: the canonical form has no links left to find.
    fs::path named = folder.lexically_relative(context.session_folder);
    // Falls back to the resolved path when the folder wasn't named below the session folder, for
    // instance when the two are spelled through different links.
    if (named.empty() || *named.begin() == "..") named = canonical.lexically_relative(session);
    // The walk begins at the resolved session folder, so links above it don't count; for "work/p"
    // it looks at "work" and then at "work/p".
    fs::path walked = session;
    for (const auto& part : named) {
        walked /= part;
        if (is_link(walked)) return refused("A folder on the way to the proposal is a symbolic link.");
    }
    // A manifest that is a link passes here, as lstat finds it; opening it then fails and is
    // reported as a problem.
    if (::lstat((canonical / manifest_name).c_str(), &info) != 0)
        return refused(fmt::format("{} has no proposal.json. Write the manifest there first.", canonical.string()));

    // From here every file of the proposal is read beneath this descriptor,
    // so a file swapped for a link after the checks above is refused.
    // The folder itself is opened beneath the session's, by the path just
    // walked, so a link swapped in on the way since is refused too.
    Folder base;
    auto session_fd = platform::open_folder_no_follow(session);
    if (!session_fd) return refused(fmt::format("{}: {}", session.string(), session_fd.error().message()));
    // The session's descriptor is needed only for this open and is closed straight after, before
    // the result is looked at, so no return leaks it.
    auto opened = platform::open_beneath(*session_fd, canonical.lexically_relative(session), O_RDONLY | O_DIRECTORY);
    ::close(*session_fd);
    if (!opened && opened.error() == std::errc::too_many_symbolic_link_levels)
        return refused("A folder on the way to the proposal is a symbolic link.");
    if (!opened) return refused(fmt::format("{}: {}", canonical.string(), opened.error().message()));
    // From here on base closes the descriptor on each return.
    base.fd = *opened;

    auto manifest_file = read_beneath(base.fd, manifest_name, proposal_file_cap);
    if (!manifest_file && manifest_file.error() == std::errc::too_many_symbolic_link_levels)
        return one_problem("proposal.json is a symbolic link");
    if (!manifest_file) return one_problem("proposal.json isn\u2019t valid JSON: " + manifest_file.error().message());
    if (manifest_file->kind != BeneathFile::Kind::Regular) return one_problem("proposal.json isn\u2019t a regular file");
    if (manifest_file->size > proposal_file_cap)
        return one_problem(fmt::format("proposal.json is {}; the most is 256 KiB", kib_text(manifest_file->size)));
    // Tested before parsing, so wrong encoding gets its own plain message.
    if (!core::is_valid_utf8(manifest_file->bytes))
        return one_problem("proposal.json isn\u2019t valid JSON: the file isn\u2019t UTF-8 text");
    auto read = core::parse_bounded_json(manifest_file->bytes);
    if (!read) return one_problem("proposal.json isn\u2019t valid JSON: " + read.error().reason);
    json manifest = std::move(*read);
    if (!manifest.is_object()) return one_problem("proposal.json must be an object");

    ProposalCheck check;
    std::string snapshot_id;
    check_manifest_fields(context, manifest, check.problems, snapshot_id);
    auto changes = manifest.find("changes");
    std::vector<NormalizedChange> accepted;
    if (changes == manifest.end() || !changes->is_array()) {
        check.problems.emplace_back("changes must be a list");
    } else {
        if (changes->empty()) check.problems.emplace_back("changes is empty; propose at least one change");
        // Too many changes add one problem, and the loop still checks the first 20: with 25,
        // indexes 0 to 19 are examined and the other five are passed over, which bounds the work
        // and the messages.
        if (changes->size() > most_changes)
            check.problems.push_back(fmt::format("{} changes; the most is {}", changes->size(), most_changes));
        // The checker appends to check.problems directly, so check must stay in place until the
        // loop is done.
        ChangeChecker checker(context, canonical, base.fd, check.problems);
        for (std::size_t i = 0; i < std::min(changes->size(), most_changes); ++i)
            if (auto normal = checker.check(i, (*changes)[i])) accepted.push_back(std::move(*normal));
    }
    // All or nothing: changes that passed are dropped when any other part of the proposal has a
    // problem.
    if (!check.problems.empty()) {
        check.kind = ProposalCheck::Kind::Problems;
        return check;
    }
    check.kind = ProposalCheck::Kind::Accepted;
    check.snapshot_id = std::move(snapshot_id);
    check.changes = std::move(accepted);
    return check;
}

}  // namespace pellora::visibility
