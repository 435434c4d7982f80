#pragma once
// A bundled skill's text and the commands in it, read the way an agent
// following the skill would read them.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::testing {

inline std::string bundled_skill_text(std::string_view name) {
    std::ifstream in(std::filesystem::path(PELLORA_SOURCE_DIR) / "resources/skills" / name / "SKILL.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A command line split into its words, as a shell splits one without quotes.
inline std::vector<std::string> command_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The word after `name`, or nothing when the command has no such flag.
inline std::string flag_value(const std::vector<std::string>& words, std::string_view name) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == name) return words[i + 1];
    return {};
}

}  // namespace pellora::testing
