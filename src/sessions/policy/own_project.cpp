#include "sessions/policy/own_project.hpp"

#include <string_view>

#include "sessions/policy/json_members.hpp"
#include "sessions/policy/policy_types.hpp"
#include "sessions/policy/wrapper_words.hpp"

namespace pellora::sessions {

bool names_other_project(const PolicyContext& context, std::span<const std::string> words) {
    constexpr std::string_view flag = "--project";
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        if (word == "--") break;
        std::optional<std::string_view> value;
        if (word == flag && i + 1 < words.size()) value = words[++i];
        else if (word.starts_with(flag) && word.size() > flag.size() && word[flag.size()] == '=')
            value = word.substr(flag.size() + 1);
        // Compared exactly: the backend may tell ids apart by case.
        if (value && *value != context.project_id) return true;
    }
    return false;
}

bool acts_on_content_by_id(std::span<const std::string> words) {
    // The texts the command may run as: each with its sub-command first.
    for (const auto& text : wrapped_texts(words))
        for (std::string_view command : {"pellora content label", "pellora publish"})
            if (text == command || (text.starts_with(command) && text[command.size()] == ' ')) return true;
    return false;
}

std::optional<std::string> other_project_argument(const PolicyContext& context, const Decide& request) {
    // The action reads its own arguments: a project named there is the one
    // it reaches, whatever is written beside the action.
    std::string project = text_member(request.action_args(), "project");
    if (project.empty()) project = text_member(request.args, "project");
    if (!project.empty() && project != context.project_id) return project;
    return std::nullopt;
}

}  // namespace pellora::sessions
