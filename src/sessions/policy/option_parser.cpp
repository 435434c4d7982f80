#include "sessions/policy/option_parser.hpp"

#include <optional>
#include <string_view>

namespace pellora::sessions {
namespace {

// What an option takes and what its value means.
enum class Takes { Nothing, Value, OptionalValue, TwoValues };
enum class Means { Plain, Path, ListFile, FollowsLinks, ListOperands, Walks };

struct OptionKind {
    Takes takes = Takes::Nothing;
    Means means = Means::Plain;
};

constexpr std::string_view markers = ":@%!&?^";

std::optional<OptionKind> short_kind(std::string_view shorts, char letter) {
    for (std::size_t i = 0; i < shorts.size(); ++i) {
        if (markers.find(shorts[i]) != std::string_view::npos || shorts[i] != letter) continue;
        char marker = i + 1 < shorts.size() ? shorts[i + 1] : '\0';
        switch (marker) {
            case ':': return OptionKind{Takes::Value, Means::Plain};
            case '@': return OptionKind{Takes::Value, Means::Path};
            case '%': return OptionKind{Takes::Value, Means::ListFile};
            case '!': return OptionKind{Takes::Nothing, Means::FollowsLinks};
            case '&': return OptionKind{Takes::Nothing, Means::ListOperands};
            case '^': return OptionKind{Takes::Nothing, Means::Walks};
            case '?': return OptionKind{Takes::OptionalValue, Means::Plain};
            default: return OptionKind{};
        }
    }
    return std::nullopt;
}

struct LongOption {
    std::string_view name;
    OptionKind kind;
};

LongOption read_long_entry(std::string_view entry) {
    auto cut = [&](std::string_view suffix, OptionKind kind) -> std::optional<LongOption> {
        if (!entry.ends_with(suffix)) return std::nullopt;
        return LongOption{entry.substr(0, entry.size() - suffix.size()), kind};
    };
    for (auto [suffix, kind] : {std::pair{std::string_view("[=]"), OptionKind{Takes::OptionalValue, Means::Plain}},
                                {"=2@", {Takes::TwoValues, Means::Path}},
                                {"=2", {Takes::TwoValues, Means::Plain}},
                                {"=@", {Takes::Value, Means::Path}},
                                {"=%", {Takes::Value, Means::ListFile}},
                                {"=", {Takes::Value, Means::Plain}},
                                {"!", {Takes::Nothing, Means::FollowsLinks}},
                                {"&", {Takes::Nothing, Means::ListOperands}},
                                {"^", {Takes::Nothing, Means::Walks}}})
        if (auto found = cut(suffix, kind)) return *found;
    return {entry, {}};
}

// The listed long option that `name` names: itself, or the only one it
// abbreviates (as getopt_long matches; one-dash spellings match exactly).
std::optional<LongOption> long_option(std::string_view longs, std::string_view name, bool exact_only) {
    std::optional<LongOption> prefix_match;
    int prefix_matches = 0;
    for (std::size_t start = 0; start < longs.size();) {
        std::size_t end = longs.find(' ', start);
        if (end == std::string_view::npos) end = longs.size();
        std::string_view entry = longs.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        LongOption option = read_long_entry(entry);
        if (option.name == name) return option;
        if (!exact_only && !name.empty() && option.name.starts_with(name)) {
            prefix_match = option;
            ++prefix_matches;
        }
    }
    if (prefix_matches == 1) return prefix_match;
    return std::nullopt;
}

class Parser {
public:
    Parser(const CommandOptions& row, std::span<const std::string> words, const std::vector<bool>& patterns,
           bool leading_patterns)
        : m_row(row), m_words(words), m_patterns(patterns), m_leading_patterns(leading_patterns) {}

    ParsedCommand parse() {
        bool options_done = false;
        for (m_at = 0; m_at < m_words.size() && !m_out.refused; ++m_at) {
            const std::string& word = m_words[m_at];
            bool option_place = !options_done && !(m_row.options_first && !m_out.operands.empty());
            if (!option_place || word == "-" || !word.starts_with('-')) {
                if (option_place && pattern(m_at) && pattern_may_become_option(word)) {
                    if (!m_leading_patterns) return refuse();
                    m_out.leading_pattern = true;
                }
                operand(word);
                continue;
            }
            if (word == "--") {
                options_done = true;
                continue;
            }
            if (pattern(m_at)) return refuse();
            if (word.starts_with("--"))
                long_word(std::string_view(word).substr(2), false);
            else if (m_row.single_dash)
                long_word(std::string_view(word).substr(1), true);
            else
                short_cluster(std::string_view(word).substr(1));
        }
        return std::move(m_out);
    }

private:
    bool pattern(std::size_t at) const { return at < m_patterns.size() && m_patterns[at]; }

    ParsedCommand refuse() {
        m_out.refused = true;
        return std::move(m_out);
    }

    void operand(const std::string& word) {
        m_out.operands.push_back(word);
        switch (m_row.operands) {
            case Operands::Files: m_out.reads.push_back(word); break;
            case Operands::OneFile:
                // A pattern may become several files, and uniq writes the second.
                if (m_out.operands.size() > 1 || pattern(m_at)) m_out.refused = true;
                m_out.reads.push_back(word);
                break;
            case Operands::Text: break;
            case Operands::DateFormat:
                if (!word.starts_with('+')) m_out.refused = true;
                break;
            case Operands::None: m_out.refused = true; break;
        }
    }

    // The next word as an option's value; a pattern there could be many words.
    std::optional<std::string> next_value() {
        if (m_at + 1 >= m_words.size() || pattern(m_at + 1)) return std::nullopt;
        return m_words[++m_at];
    }

    void take(std::string name, OptionKind kind, std::optional<std::string> value) {
        switch (kind.means) {
            case Means::Path:
                if (value) m_out.reads.push_back(*value);
                break;
            case Means::ListFile: m_out.reads_lists = true; break;
            case Means::FollowsLinks: m_out.follows_links = true; break;
            case Means::ListOperands: m_out.reads_lists = true; break;
            case Means::Walks: m_out.walks = true; break;
            case Means::Plain: break;
        }
        if (value)
            m_out.values.emplace_back(std::move(name), std::move(*value));
        else
            m_out.flags.push_back(std::move(name));
    }

    void long_word(std::string_view text, bool exact_only) {
        std::string_view name = text;
        std::optional<std::string> attached;
        if (auto eq = text.find('='); eq != std::string_view::npos) {
            name = text.substr(0, eq);
            attached = std::string(text.substr(eq + 1));
        }
        auto option = long_option(m_row.longs, name, exact_only);
        if (!option) {
            m_out.refused = true;
            return;
        }
        std::string full(option->name);
        switch (option->kind.takes) {
            case Takes::Nothing:
                if (attached) m_out.refused = true;
                take(full, option->kind, std::nullopt);
                return;
            case Takes::OptionalValue: take(full, option->kind, attached); return;
            case Takes::Value: {
                auto value = attached ? attached : next_value();
                if (!value) {
                    m_out.refused = true;
                    return;
                }
                take(full, option->kind, value);
                return;
            }
            case Takes::TwoValues: {
                auto first = attached ? attached : next_value();
                auto second = next_value();
                if (!first || !second) {
                    m_out.refused = true;
                    return;
                }
                take(full, {Takes::Value, Means::Plain}, first);
                take(full, option->kind, second);
                return;
            }
        }
    }

    void short_cluster(std::string_view letters) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            auto kind = short_kind(m_row.shorts, letters[i]);
            if (!kind) {
                m_out.refused = true;
                return;
            }
            std::string name(1, letters[i]);
            std::string_view rest = letters.substr(i + 1);
            switch (kind->takes) {
                case Takes::Nothing: take(name, *kind, std::nullopt); continue;
                case Takes::OptionalValue:
                    take(name, *kind, rest.empty() ? std::nullopt : std::optional<std::string>(rest));
                    return;
                case Takes::Value:
                case Takes::TwoValues: {
                    auto value = !rest.empty() ? std::optional<std::string>(rest) : next_value();
                    if (!value) {
                        m_out.refused = true;
                        return;
                    }
                    take(name, *kind, value);
                    return;
                }
            }
        }
    }

    const CommandOptions& m_row;
    std::span<const std::string> m_words;
    const std::vector<bool>& m_patterns;
    bool m_leading_patterns;
    std::size_t m_at = 0;
    ParsedCommand m_out;
};

}  // namespace

bool pattern_may_become_option(std::string_view word) {
    return !word.empty() && (word[0] == '*' || word[0] == '?' || word[0] == '[');
}

ParsedCommand parse_command_words(const CommandOptions& row, std::span<const std::string> words,
                                  const std::vector<bool>& patterns, bool leading_patterns) {
    return Parser(row, words, patterns, leading_patterns).parse();
}

}  // namespace pellora::sessions
