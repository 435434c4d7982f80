/*
 * Brings instructions text into its stored form and writes it as a scope's AGENTS.md. The size and
 * base checks both come before the write, so a text refused by either leaves the file untouched.
 */
#include "skills/scope_instructions.hpp"

#include "skills/skill_scopes.hpp"

namespace pellora::skills {
namespace {

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string stored_form(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return only when a line feed follows: "a\r\nb" becomes "a\nb", while a
        // lone one inside the text stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    if (trim(out).empty()) return {};
    while (!out.empty() && is_space(out.back())) out.pop_back();
    out.push_back('\n');
    return out;
}

}  // namespace

std::expected<void, InstructionsRefusal> write_scope_instructions(const std::filesystem::path& root,
                                                                  std::string_view text,
                                                                  const std::optional<std::string>& base) {
    if (text.size() > instructions_save_cap)
        return std::unexpected(
            InstructionsRefusal{false, "Instructions are kept under 256 KiB; agents read the first 8,000 characters."});
    // The base is trimmed before comparing, so a differing final line feed is no conflict. Without
    // a base the check is skipped and the file is replaced whatever it holds.
    if (base && read_scope_instructions(root) != trim(*base)) return std::unexpected(InstructionsRefusal{true, {}});
    if (auto written = write_scope_file(root / "AGENTS.md", stored_form(text)); !written)
        return std::unexpected(InstructionsRefusal{false, written.error()});
    return {};
}

}  // namespace pellora::skills
