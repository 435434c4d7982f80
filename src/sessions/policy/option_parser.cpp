/*
 * Reads a command's words against its row of listed options and reports the files they open, the
 * options given and whether the command is refused. Parser::parse walks the words once, taking
 * each as an obsolete form, an operand, a long option or a cluster of short ones. short_kind and
 * long_option look options up in the row's compact text; take and operand write the result into
 * m_out. The index m_at is shared, and next_value moves it on when an option consumes the
 * following word. An unlisted option refuses the command, which ends the walk.
 */
#include "sessions/policy/option_parser.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {
namespace {

// What an option takes and what its value means.
enum class Takes { Nothing, Value, OptionalValue, TwoValues };
// take() turns these into fields of ParsedCommand. ListFile and ListOperands both set reads_lists:
// the first belongs to an option with a value, the second to a bare flag.
enum class Means { Plain, Path, ListFile, FollowsLinks, ListOperands, Walks, Follows };

// The defaults describe a bare flag, which is what an entry without a marker gets.
struct OptionKind {
    Takes takes = Takes::Nothing;
    Means means = Means::Plain;
};

// Each marker describes the letter before it: "n:r" lists n with a value and r without one.
constexpr std::string_view markers = ":@%!&?^~";

std::optional<OptionKind> short_kind(std::string_view shorts, char letter) {
    for (std::size_t i = 0; i < shorts.size(); ++i) {
        // Markers are passed over as letters, so "-?" finds no option even where a "?" stands in
        // the row.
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
            case '~': return OptionKind{Takes::Nothing, Means::Follows};
            default: return OptionKind{};
        }
    }
    return std::nullopt;
}

struct LongOption {
    std::string_view name;
    OptionKind kind;
};

// The suffix gives the kind and the rest is the name: "lines=" becomes "lines" with a required
// value.
LongOption read_long_entry(std::string_view entry) {
    auto cut = [&](std::string_view suffix, OptionKind kind) -> std::optional<LongOption> {
        if (!entry.ends_with(suffix)) return std::nullopt;
        return LongOption{entry.substr(0, entry.size() - suffix.size()), kind};
    };
    // The first suffix that fits wins, so "[=]~" must come before "~": tried the other way round,
    // "follow[=]~" would yield the name "follow[=]".
    for (auto [suffix, kind] : {std::pair{std::string_view("[=]~"), OptionKind{Takes::OptionalValue, Means::Follows}},
                                {"[=]", {Takes::OptionalValue, Means::Plain}},
                                {"=2@", {Takes::TwoValues, Means::Path}},
                                {"=2", {Takes::TwoValues, Means::Plain}},
                                {"=@", {Takes::Value, Means::Path}},
                                {"=%", {Takes::Value, Means::ListFile}},
                                {"=", {Takes::Value, Means::Plain}},
                                {"!", {Takes::Nothing, Means::FollowsLinks}},
                                {"&", {Takes::Nothing, Means::ListOperands}},
                                {"^", {Takes::Nothing, Means::Walks}},
                                {"~", {Takes::Nothing, Means::Follows}}})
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
        // An exact name wins at once, even when earlier entries already matched it as a prefix.
        if (option.name == name) return option;
        // The empty name, as in "--=x", would be a prefix of every entry, so it abbreviates none.
        if (!exact_only && !name.empty() && option.name.starts_with(name)) {
            prefix_match = option;
            ++prefix_matches;
        }
    }
    // With "quiet" and "quote" listed, "qui" finds the first, while "qu" fits both and finds
    // nothing, which makes the caller refuse.
    if (prefix_matches == 1) return prefix_match;
    return std::nullopt;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digits, then any of `letters`: head's obsolete count ("48c").
bool count_then_letters(std::string_view text, std::string_view letters) {
    // For "48c" digits is 2 and only "c" is checked against the letters; "c48" stops at 0 and
    // fails.
    std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == 0) return false;
    if (digits == std::string_view::npos) return true;
    return text.substr(digits).find_first_not_of(letters) == std::string_view::npos;
}

// A sort field as the obsolete keys write it: "N[.M][OPTS]".
bool sort_position(std::string_view text) {
    // In "2.3n" the first search stops at the dot (1) and the second at "n" (3), leaving "n" to be
    // checked as an ordering letter.
    std::size_t at = text.find_first_not_of("0123456789");
    if (at == 0) return false;
    if (at != std::string_view::npos && text[at] == '.') {
        std::size_t end = text.find_first_not_of("0123456789", at + 1);
        if (end == at + 1) return false;
        at = end;
    }
    return at == std::string_view::npos ||
           text.substr(at).find_first_not_of("bdfgiMhnRrV") == std::string_view::npos;
}

// What an obsolete form does with the word at `at`.
enum class Obsolete { No, Option, OptionAndNext, OptionThatFollows };

// tail takes "-N", "+N", "+" and "-l"/"-b" with at most one of "bcl" and a
// trailing "f" as its obsolete count, but only as the first of at most two
// words (three when the second is "--"): "-3 f g" is an error of its, and
// "+3 f g" names the file "+3". "-c" and "-f" stay getopt's.
Obsolete tail_form(std::span<const std::string> words) {
    std::string_view word = words[0];
    bool fits = words.size() <= 2 || (words.size() == 3 && words[1] == "--");
    if (!fits || word.empty() || (word[0] != '-' && word[0] != '+')) return Obsolete::No;
    std::string_view rest = word.substr(1);
    // The trailing "f" comes off before the count is read: "+5lf" leaves "5l", so digits is 1, the
    // unit is "l" and the form follows.
    bool follows = rest.ends_with('f');
    if (follows) rest.remove_suffix(1);
    // The min turns "no other character found" into the length, so the substr below gets a valid
    // start.
    std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    std::string_view unit = rest.substr(digits);
    if (unit.size() > 1 || (unit.size() == 1 && std::string_view("bcl").find(unit[0]) == std::string_view::npos))
        return Obsolete::No;
    if (word[0] == '-' && digits == 0 && (unit.empty() || unit == "c")) return Obsolete::No;  // "-", "-f", "-c", "-cf"
    return follows ? Obsolete::OptionThatFollows : Obsolete::Option;
}

// Tells whether the word at `at` is an old spelling that getopt's rules would misread. Head and
// tail allow it only as the first word; uniq and sort wherever an option may still stand.
Obsolete obsolete_form(ObsoleteForms forms, std::span<const std::string> words, std::size_t at) {
    std::string_view word = words[at];
    switch (forms) {
        case ObsoleteForms::None: return Obsolete::No;
        case ObsoleteForms::Head:
            return at == 0 && word.starts_with('-') && count_then_letters(word.substr(1), "bcklmqvz") ? Obsolete::Option
                                                                                                     : Obsolete::No;
        case ObsoleteForms::Tail: return at == 0 ? tail_form(words) : Obsolete::No;
        case ObsoleteForms::Uniq: return word.starts_with('+') && all_digits(word.substr(1)) ? Obsolete::Option : Obsolete::No;
        case ObsoleteForms::Sort: {
            if (!word.starts_with('+') || !sort_position(word.substr(1))) return Obsolete::No;
            // In "+1 -2" the second word ends the key the first one began, so both are consumed
            // together; read by itself, "-2" would be looked up as a short option.
            bool end_key = at + 1 < words.size() && words[at + 1].starts_with('-') &&
                           sort_position(std::string_view(words[at + 1]).substr(1));
            return end_key ? Obsolete::OptionAndNext : Obsolete::Option;
        }
    }
    return Obsolete::No;
}

// Good for one parse: the result is moved out of m_out at the end.
class Parser {
public:
    Parser(const CommandOptions& row, std::span<const std::string> words, const std::vector<bool>& patterns,
           bool leading_patterns)
        : m_row(row), m_words(words), m_patterns(patterns), m_leading_patterns(leading_patterns) {}

    ParsedCommand parse() {
        bool options_done = false;
        for (m_at = 0; m_at < m_words.size() && !m_out.refused; ++m_at) {
            const std::string& word = m_words[m_at];
            // Options end at "--" or, in a row with options_first, at the first operand; from
            // there on even "-x" is an operand.
            bool option_place = !options_done && !(m_row.options_first && !m_out.operands.empty());
            // A pattern is not tried as an obsolete form, since its text is not yet the word the
            // command will get.
            if (option_place && !pattern(m_at)) {
                Obsolete form = obsolete_form(m_row.obsolete, m_words, m_at);
                if (form == Obsolete::OptionThatFollows) m_out.follows = true;
                // Skips the end key; the loop's own step then passes the first word.
                if (form == Obsolete::OptionAndNext) ++m_at;
                if (form != Obsolete::No) continue;
            }
            // A lone "-" is an operand, even where options may still stand.
            if (!option_place || word == "-" || !word.starts_with('-')) {
                if (option_place && pattern(m_at) && pattern_may_become_option(word) && !m_leading_patterns)
                    return refuse_pattern();
                operand(word);
                continue;
            }
            // Only the first "--" is dropped; a later one is an operand, because option_place is
            // false by then.
            if (word == "--") {
                options_done = true;
                continue;
            }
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
    // The flags may be fewer than the words; a word beyond them counts as no pattern.
    bool pattern(std::size_t at) const { return at < m_patterns.size() && m_patterns[at]; }

    // Moving m_out empties its lists but leaves its bools set. Callers that drop the returned
    // value therefore still end the loop in parse(), which hands the refusal on without the words
    // gathered so far.
    ParsedCommand refuse() {
        m_out.refused = true;
        return std::move(m_out);
    }

    ParsedCommand refuse_pattern() {
        m_out.refused_by_pattern = true;
        return refuse();
    }

    void operand(const std::string& word) {
        // Recorded for each kind of row, since parse() looks here to see whether an operand has
        // already ended the options.
        m_out.operands.push_back(word);
        switch (m_row.operands) {
            case Operands::Files: (pattern(m_at) ? m_out.pattern_reads : m_out.reads).push_back(word); break;
            case Operands::OneFile:
                // A pattern may become several files, and uniq writes the second.
                if (pattern(m_at)) m_out.refused_by_pattern = true;
                if (m_out.operands.size() > 1 || pattern(m_at)) m_out.refused = true;
                m_out.reads.push_back(word);
                break;
            case Operands::Text: break;
            case Operands::DateFormat:
                // date takes an operand without "+" as a new time for the system clock.
                if (!word.starts_with('+')) m_out.refused = true;
                break;
            case Operands::None: m_out.refused = true; break;
        }
    }

    // The next word as an option's value; a pattern there could be many words.
    std::optional<std::string> next_value() {
        // No word left means the value is missing, which the callers turn into a refusal.
        if (m_at + 1 >= m_words.size()) return std::nullopt;
        if (pattern(m_at + 1)) {
            m_out.refused_by_pattern = true;
            return std::nullopt;
        }
        // Moving m_at keeps parse() from reading the value again as a word of its own. The value
        // may begin with "-", as in "-n -5".
        return m_words[++m_at];
    }

    // `value` came attached to the option's name in a word holding a pattern.
    void take(std::string name, OptionKind kind, std::optional<std::string> value, bool pattern_value = false) {
        switch (kind.means) {
            case Means::Path:
                // An optional path left out opens nothing.
                if (value) (pattern_value ? m_out.pattern_reads : m_out.reads).push_back(*value);
                break;
            case Means::ListFile: m_out.reads_lists = true; break;
            case Means::FollowsLinks: m_out.follows_links = true; break;
            case Means::ListOperands: m_out.reads_lists = true; break;
            case Means::Walks: m_out.walks = true; break;
            case Means::Follows: m_out.follows = true; break;
            case Means::Plain: break;
        }
        // The value is moved only here, after the switch above has copied it. An optional value
        // that was not given files the option under flags.
        if (value)
            m_out.values.emplace_back(std::move(name), std::move(*value));
        else
            m_out.flags.push_back(std::move(name));
    }

    void long_word(std::string_view text, bool exact_only) {
        std::string_view name = text;
        std::optional<std::string> attached;
        // Only the first "=" splits: "--a=b=c" is the name "a" with the value "b=c".
        if (auto eq = text.find('='); eq != std::string_view::npos) {
            name = text.substr(0, eq);
            attached = std::string(text.substr(eq + 1));
        }
        // Must be read before next_value() moves m_at to another word.
        const bool in_value = pattern(m_at);
        // "--include=*.c" passes, because its name is fixed whatever the pattern matches; "--inc*"
        // could become some other option.
        if (in_value && (!attached || holds_glob(name))) {
            refuse_pattern();
            return;
        }
        auto option = long_option(m_row.longs, name, exact_only);
        if (!option) {
            m_out.refused = true;
            return;
        }
        // Results carry the listed name, so an abbreviation such as "--li=5" for "lines" is
        // recorded as "lines".
        std::string full(option->name);
        switch (option->kind.takes) {
            case Takes::Nothing:
                if (attached) m_out.refused = true;
                take(full, option->kind, std::nullopt);
                return;
            // An optional value counts only when attached; the next word is left for parse() to
            // read.
            case Takes::OptionalValue: take(full, option->kind, attached, in_value); return;
            case Takes::Value: {
                // "--name=" has an attached value, the empty text, and so does not consume the
                // next word.
                auto value = attached ? attached : next_value();
                if (!value) {
                    m_out.refused = true;
                    return;
                }
                take(full, option->kind, value, in_value);
                return;
            }
            case Takes::TwoValues: {
                // The second value is a word of its own, which a pattern
                // in the first would shift.
                if (in_value) {
                    refuse_pattern();
                    return;
                }
                // The order matters, as each next_value() call takes one more word: in "--opt a b"
                // the first is "a" and the second "b".
                auto first = attached ? attached : next_value();
                auto second = next_value();
                if (!first || !second) {
                    m_out.refused = true;
                    return;
                }
                // Both values are filed under the same name. Only the second carries the option's
                // meaning, so for "=2@" the first is plain text and the second a path to open.
                take(full, {Takes::Value, Means::Plain}, first);
                take(full, option->kind, second);
                return;
            }
        }
    }

    // Reads letters until one takes a value. With "rn:" listed, "-rn5" gives the flag r and then n
    // with the value "5"; in "-nr" the "r" is the value of n.
    void short_cluster(std::string_view letters) {
        const bool pattern_word = pattern(m_at);
        for (std::size_t i = 0; i < letters.size(); ++i) {
            // Before a value starts, a glob character stands for letters.
            if (pattern_word && holds_glob(letters.substr(i, 1))) {
                refuse_pattern();
                return;
            }
            // One unlisted letter refuses the whole command, even after listed ones in the same
            // cluster.
            auto kind = short_kind(m_row.shorts, letters[i]);
            if (!kind) {
                m_out.refused = true;
                return;
            }
            std::string name(1, letters[i]);
            std::string_view rest = letters.substr(i + 1);
            // Only a glob in the rest of this word matters here; a value in the next word is
            // checked by next_value().
            bool in_value = pattern_word && holds_glob(rest);
            switch (kind->takes) {
                case Takes::Nothing: take(name, *kind, std::nullopt); continue;
                case Takes::OptionalValue:
                    // With nothing left in the word the option counts as given without a value;
                    // the next word is not tried.
                    take(name, *kind, rest.empty() ? std::nullopt : std::optional<std::string>(rest), in_value);
                    return;
                case Takes::Value:
                case Takes::TwoValues: {
                    if (in_value && kind->takes == Takes::TwoValues) {
                        refuse_pattern();
                        return;
                    }
                    // The rest is taken as it stands, so "-n=5" gives the value "=5".
                    auto value = !rest.empty() ? std::optional<std::string>(rest) : next_value();
                    if (!value) {
                        m_out.refused = true;
                        return;
                    }
                    take(name, *kind, value, in_value);
                    return;
                }
            }
        }
    }

    const CommandOptions& m_row;
    std::span<const std::string> m_words;
    // A reference, like m_row: both must outlive the parser, which parse_command_words ensures by
    // using it within a single call.
    const std::vector<bool>& m_patterns;
    bool m_leading_patterns;
    // Index of the word being read, or of the last one an option consumed.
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
