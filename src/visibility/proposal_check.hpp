#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "visibility/change_fit.hpp"

namespace pellora::visibility {

// The most a manifest or a content file may hold.
inline constexpr std::uint64_t proposal_file_cap = 262'144;

// A change that passed, in its stored form, with its new content.
struct NormalizedChange {
    nlohmann::ordered_json change;
    std::string content;
};

// What checking an agent's proposal folder found: a refusal (nothing to look
// at), every problem of the manifest and its files, or the accepted changes.
struct ProposalCheck {
    enum class Kind { Refused, Problems, Accepted };
    Kind kind = Kind::Refused;
    std::string refusal;
    std::vector<std::string> problems;
    std::string snapshot_id;  // lower case
    std::vector<NormalizedChange> changes;
};

// Where a proposal is checked against: the session and its project, and the
// project's site folder (canonical) with whether it is a repository's top.
struct ProposalContext {
    std::filesystem::path session_folder;
    std::string project_id;
    std::filesystem::path site_folder;
    SiteKind site_kind = SiteKind::Plain;
    std::uint64_t now_ms = 0;
};

// Reads the folder (or the manifest path itself) and the site folder; writes
// nothing. Files of the proposal are read only through descriptors opened
// beneath the checked folder without following links.
[[nodiscard]] ProposalCheck check_proposal_folder(const ProposalContext& context, const std::filesystem::path& proposal);

// "{} KiB": a size in bytes divided by 1,024, rounded up.
[[nodiscard]] std::string kib_text(std::uint64_t bytes);

}  // namespace pellora::visibility
