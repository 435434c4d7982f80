#pragma once

#include <optional>
#include <span>
#include <string>

namespace pellora::sessions {

struct Decide;
struct PolicyContext;

// A tainted conversation stays in its session's project: these tell when a
// call names another one.

// A "--project" of the in-session command's words (as its own word before
// the value, or with "=") names a project other than the session's.
[[nodiscard]] bool names_other_project(const PolicyContext& context, std::span<const std::string> words);

// The in-session command labels or publishes content (pellora content label,
// pellora publish …), behind wrappers and options too. It names the content
// by id alone, which may be another project's.
[[nodiscard]] bool acts_on_content_by_id(std::span<const std::string> words);

// The project the pellora tool's call names in its "project" argument when
// it isn't the session's (an empty one means the session's own). The
// action's arguments come first; one beside the action counts when they
// name none.
[[nodiscard]] std::optional<std::string> other_project_argument(const PolicyContext& context, const Decide& request);

}  // namespace pellora::sessions
