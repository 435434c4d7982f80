/*
 * Chooses one model id for an assistant row out of a list of candidates. Each versioned pattern is
 * tried in turn: parse_candidate breaks an id into version numbers and words, and better ranks the
 * ids that parse. Only when no pattern matches do the exact preferred ids count, and after them
 * the family prefixes, where has_excluded_word keeps variants out. Nothing here holds state, so
 * equal input gives an equal pick.
 */
#include "providers/assistants/assistant_model.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace pellora::providers {
namespace {

// Words that mark a model as a variant rather than the family's main model.
constexpr std::array<std::string_view, 32> excluded_model_words = {
    "mini", "nano",  "lite", "pro",   "max",  "codex",    "spark",       "chat",    "latest",   "realtime", "audio",
    "search", "preview", "exp", "experimental", "beta", "live", "image", "customtools", "luna", "astra",  "oss",
    "turbo", "fast", "deep", "research", "reasoner", "reasoning", "coder", "thinking", "instruct", "vision"};

bool excluded(std::string_view word) {
    return std::ranges::find(excluded_model_words, word) != excluded_model_words.end();
}

// Changes ASCII letters only and ignores the locale. is_alnum and the word list know only lower
// case, so text has to pass through here first.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Keeps empty parts: "a--b" gives "a", "" and "b". read_segment turns an empty part down, so a
// doubled or trailing dash rejects the id.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// The version is one flat list, so "4-5" and "4.5" both become {4, 5}. `id` keeps the original
// spelling, as that is what gets returned.
struct Parsed {
    std::vector<std::uint32_t> version;
    std::size_t words = 0;
    std::string id;
};

enum class Segment { Version, Word, Bad };

// A segment of digits and dots is a version (groups of 1 to 3 digits, so a
// dated segment never is one); a run of letters and digits is a word.
Segment read_segment(std::string_view segment, std::vector<std::uint32_t>& numbers) {
    bool digits_and_dots = !segment.empty() && std::ranges::all_of(segment, [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    });
    if (digits_and_dots) {
        for (auto group : split(segment, '.')) {
            // "5.1" gives 5 and 1, while "20250929" is a single group of eight digits and is
            // refused. Three digits at most also keep the value below 1000, far from overflow.
            if (group.empty() || group.size() > 3) return Segment::Bad;
            std::uint32_t value = 0;
            for (char c : group) value = value * 10 + static_cast<std::uint32_t>(c - '0');
            numbers.push_back(value);
        }
        return Segment::Version;
    }
    if (!segment.empty() && std::ranges::all_of(segment, is_alnum)) return Segment::Word;
    return Segment::Bad;
}

// Accepts the prefix, then version segments, then words. With the prefix "gpt-", "gpt-5.1" parses
// as {5, 1}, but "gpt-4o" fails because "4o" is a word with no version before it. The prefix is
// compared with lower-cased text, so patterns must be written in lower case.
std::optional<Parsed> parse_candidate(const std::string& id, const ModelPattern& pattern) {
    std::string text = lower(id);
    if (!text.starts_with(pattern.prefix)) return std::nullopt;
    Parsed parsed{{}, 0, id};
    bool required_seen = false;
    for (auto segment : split(std::string_view(text).substr(pattern.prefix.size()), '-')) {
        std::vector<std::uint32_t> numbers;
        switch (read_segment(segment, numbers)) {
            case Segment::Bad: return std::nullopt;
            case Segment::Version:
                if (parsed.words > 0) return std::nullopt;
                parsed.version.insert(parsed.version.end(), numbers.begin(), numbers.end());
                break;
            case Segment::Word:
                if (parsed.version.empty()) return std::nullopt;
                ++parsed.words;
                // The required word is tested before the excluded list, so a pattern can ask for
                // "pro" although that word is excluded elsewhere.
                if (pattern.word && segment == *pattern.word) required_seen = true;
                else if (excluded(segment)) return std::nullopt;
                break;
        }
    }
    if (parsed.version.empty() || (pattern.word && !required_seen)) return std::nullopt;
    return parsed;
}

// Versions compare number by number, so {4, 10} beats {4, 9} and {5, 1} beats {5}. Fewer words win
// next, and the id settles the rest, independent of the candidates' order.
bool better(const Parsed& a, const Parsed& b) {
    if (a.version != b.version) return a.version > b.version;
    if (a.words != b.words) return a.words < b.words;
    return a.id < b.id;
}

// Words of an id for the family step: lower-cased runs of letters and digits.
bool has_excluded_word(const std::string& id) {
    std::string text = lower(id), word;
    // The added dash ends the last word, so "gpt-4o-mini" is still caught by "mini".
    for (char c : text + '-') {
        if (is_alnum(c)) {
            word += c;
            continue;
        }
        if (!word.empty() && excluded(word)) return true;
        word.clear();
    }
    return false;
}

}  // namespace

std::optional<std::string> pick_assistant_model(const AssistantRow& row, const std::vector<std::string>& candidates) {
    // The order of patterns outranks the version: a match for the first pattern wins even if a
    // later one would match a higher number.
    for (const auto& pattern : row.patterns) {
        std::optional<Parsed> best;
        for (const auto& id : candidates)
            if (auto parsed = parse_candidate(id, pattern); parsed && (!best || better(*parsed, *best))) best = parsed;
        if (best) return best->id;
    }
    for (auto preferred : row.preferred)
        if (std::ranges::find(candidates, preferred) != candidates.end()) return std::string(preferred);
    // Takes the first fitting id in the candidates' order, with no look at versions. Prefixes are
    // compared case-sensitively here.
    for (auto family : row.families)
        for (const auto& id : candidates)
            if (id.starts_with(family) && !has_excluded_word(id)) return id;
    return std::nullopt;
}

}  // namespace pellora::providers
