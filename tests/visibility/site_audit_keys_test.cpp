// The finding keys the bundled site-audit skill teaches are keys a person
// can dismiss: every check id of its checklist and every example key it
// gives pass the suggestion key rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "skill_file.hpp"
#include "visibility/dismissed.hpp"

namespace {

// Backticked words shaped like a finding key (a word, a dot, more), as the
// checklist's ids and the examples of the findings section are written.
std::vector<std::string> taught_keys(const std::string& text) {
    std::vector<std::string> keys;
    static const std::regex key(R"(`([a-z]+\.[^`\s]+)`)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

}  // namespace

TEST(SiteAuditSkill, EveryFindingKeyItTeachesCanBeDismissed) {
    const std::string text = pellora::testing::bundled_skill_text("site-audit");
    auto keys = taught_keys(text);
    // The per-page example is the one that once held a path's slash.
    ASSERT_TRUE(std::ranges::any_of(keys, [](const std::string& k) { return k.find(':') != std::string::npos; }));
    static const std::regex checklist_row(R"(\n\| ((?:seo|aeo)\.[a-z0-9.]+) \|)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), checklist_row); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    for (const auto& key : keys) EXPECT_TRUE(pellora::visibility::valid_suggestion_key(key)) << key;
}
