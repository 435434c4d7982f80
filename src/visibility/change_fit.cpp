#include "visibility/change_fit.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "visibility/git_runner.hpp"
#include "visibility/proposal_paths.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellora::visibility {
namespace {

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Base read_plain_base(const fs::path& site, const std::string& file) {
    fs::path path = site / file;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(system_text(errno));
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("isn\u2019t a regular file"));
    auto bytes = core::read_file_bytes(path, core::Links::Refuse);
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::move(*bytes);
}

Base read_git_base(const fs::path& site, const std::string& revision, const std::string& file) {
    auto entry = tree_entry(site, revision, file);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return std::nullopt;
    if ((*entry)->mode == "120000") return std::unexpected(std::string("is a symbolic link in HEAD"));
    if ((*entry)->type != "blob" || (*entry)->mode == "160000")
        return std::unexpected(std::string("isn\u2019t a regular file in HEAD"));
    auto blob = run_git(site, {"cat-file", "blob", revision + ":" + file});
    if (!blob) return std::unexpected("git couldn\u2019t be run: " + blob.error());
    if (!blob->success) return std::unexpected("can\u2019t be read from HEAD: " + first_error_line(blob->err));
    return std::move(blob->out);
}

std::string text_member(const json& change, const char* key) {
    if (!change.is_object()) return {};
    auto it = change.find(key);
    return it != change.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Misfit misfit(std::string_view reason, std::string message) { return {std::string(reason), std::move(message)}; }

// The folders on the way to the file, outermost first: a/b/c.html gives a, a/b.
std::vector<std::string> folders_on_the_way(const std::string& file) {
    std::vector<std::string> folders;
    for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
        folders.push_back(file.substr(0, slash));
    return folders;
}

}  // namespace

Base read_base(const fs::path& site, SiteKind kind, const std::string& revision, const std::string& file) {
    return kind == SiteKind::Git ? read_git_base(site, revision, file) : read_plain_base(site, file);
}

Base read_if_present(bool exists, const fs::path& site, const std::string& file) {
    if (!exists) return std::nullopt;
    auto bytes = core::read_file_bytes(site / file, core::Links::Refuse);
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::move(*bytes);
}

std::optional<Misfit> check_change_fit(const fs::path& site, SiteKind kind, const std::string& revision,
                                       const json& change) {
    std::string file = text_member(change, "file");
    auto reason = check_relative_path(file);
    if (!reason) reason = check_protected_path(file);
    if (reason) return misfit("path", fmt::format("The path {}.", *reason));

    if (kind == SiteKind::Git) {
        for (const auto& folder : folders_on_the_way(file)) {
            auto entry = tree_entry(site, revision, folder);
            if (!entry) return misfit("git", "Git couldn\u2019t read the latest commit: " + entry.error());
            if (!*entry) break;
            if ((*entry)->mode == "120000")
                return misfit("path", fmt::format("{} is a symbolic link in the latest commit.", folder));
            if ((*entry)->type != "tree")
                return misfit("path", fmt::format("{} is a file in the latest commit, not a folder.", folder));
        }
    } else if (auto walk = check_no_links_along(site, file); !walk) {
        return misfit("path", walk.error() + ".");
    }

    auto base = read_base(site, kind, revision, file);
    if (!base) return misfit("path", fmt::format("{} {}.", file, base.error()));
    std::string_view suffix = kind == SiteKind::Git ? " in the latest commit" : "";
    std::string op = text_member(change, "op");
    if (op == "modify") {
        if (!*base) return misfit("gone", fmt::format("{} isn\u2019t there any more{}.", file, suffix));
        if (sha256_hex(**base) == text_member(change, "baseSha256")) return std::nullopt;
        return misfit("changed", fmt::format("{} changed{} since the audit.", file, suffix));
    }
    if (op == "create") {
        if (!*base) return std::nullopt;
        return misfit("exists", fmt::format("{} exists now{}.", file, suffix));
    }
    return misfit("path", "The change has no op.");
}

}  // namespace pellora::visibility
