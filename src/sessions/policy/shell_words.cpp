#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// What follows "$" makes bash expand something: a name, a positional or
// special parameter, "${", "$[" (arithmetic) or "$\"" (a translated text).
bool starts_expansion(char next) {
    return is_name_start(next) || is_digit(next) || std::string_view("{[?*@#!$-\"").find(next) != std::string_view::npos;
}

// A word bash reads as an assignment, where it also expands "~" after "="
// and ":".
bool assignment_like(std::string_view word) {
    auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0 || !is_name_start(word[0])) return false;
    for (char c : word.substr(0, eq))
        if (!is_name_start(c) && !is_digit(c)) return false;
    return true;
}

// Bash opens these itself as network connections in redirections.
bool network_path(std::string_view word) { return word.starts_with("/dev/tcp/") || word.starts_with("/dev/udp/"); }

// A duplicated descriptor ("1", "2-", "-"); anything else after ">&" is a file.
bool descriptor_word(std::string_view word) {
    if (word == "-") return true;
    if (word.ends_with('-')) word.remove_suffix(1);
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

class Reader {
public:
    ShellLine read(std::string_view command) {
        m_text = command;
        for (m_at = 0; m_at < m_text.size(); ++m_at) {
            char c = m_text[m_at];
            m_char_at = m_at;
            switch (m_quote) {
                case Quote::Single: single_quoted(c); break;
                case Quote::Double: double_quoted(c); break;
                case Quote::None: unquoted(c); break;
            }
        }
        if (m_quote != Quote::None) m_line.nested = true;
        end_segment();
        return std::move(m_line);
    }

private:
    enum class Quote { None, Single, Double };

    char peek(std::size_t ahead = 1) const {
        return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0';
    }
    bool has_next() const { return m_at + 1 < m_text.size(); }

    // The current word begins at the character being read, unless it has
    // begun already.
    void start_word() {
        if (!m_started) m_word_start = m_char_at;
        m_started = true;
    }

    void append(char c) {
        m_word += c;
        start_word();
        m_last_unquoted = '\0';
    }

    // A character outside quotes that bash may expand.
    void append_unquoted(char c) {
        if (c == '*' || c == '?' || c == '[') m_pattern = true;
        // Brace expansion makes words of its own, from a "," or ".." list
        // between braces; "{}", "@{u}" and "HEAD@{1}" stay as they are.
        if (c == '{') ++m_open_braces;
        if (m_open_braces > 0 && (c == ',' || (c == '.' && m_last_unquoted == '.'))) m_brace_list = true;
        if (c == '}' && m_open_braces > 0) {
            --m_open_braces;
            if (m_brace_list) m_unsure = true;
        }
        if (c == '~') {
            bool at_start = !m_started;
            char next = peek();
            bool plain_home = next == '/' || next == '\0' || std::string_view(" \t\n;&|)<>").find(next) != std::string_view::npos;
            if (at_start && !plain_home) m_unsure = true;  // ~user, ~+, ~- and the directory stack
            if (!at_start) m_late_tilde = true;
        }
        append(c);
        m_last_unquoted = c;
    }

    void end_word() {
        if (m_started) {
            if (m_late_tilde && assignment_like(m_word)) m_unsure = true;
            if (network_path(m_word)) m_unsure = m_network = true;
            if (m_expect_target) {
                m_expect_target = false;
                // Bash expands a pattern in a target to the one file it matches.
                if (m_pattern) m_unsure = true;
                bool descriptor = m_duplicate && descriptor_word(m_word);
                if (!descriptor && m_word != "/dev/null") m_writes = true;
            } else {
                if (m_expect_input) m_inputs.push_back(m_word);
                m_words.push_back(std::move(m_word));
                m_patterns.push_back(m_pattern);
                m_starts.push_back(m_word_start);
            }
            m_expect_input = false;
        }
        m_word.clear();
        m_started = false;
        m_pattern = m_brace_list = m_late_tilde = false;
        m_open_braces = 0;
        m_last_unquoted = '\0';
    }

    void end_segment() {
        end_word();
        if (m_expect_target) {  // a redirection whose target never came
            m_expect_target = false;
            m_writes = true;
        }
        if (!m_words.empty() || m_writes) {
            ShellSegment segment;
            for (const auto& word : m_words) {
                if (!segment.text.empty()) segment.text += ' ';
                segment.text += word;
            }
            segment.words = std::move(m_words);
            segment.writes_file = m_writes;
            segment.unsure = m_unsure;
            segment.network_path = m_network;
            segment.patterns = std::move(m_patterns);
            segment.starts = std::move(m_starts);
            segment.inputs = std::move(m_inputs);
            m_line.segments.push_back(std::move(segment));
        }
        m_words.clear();
        m_patterns.clear();
        m_starts.clear();
        m_inputs.clear();
        m_expect_input = false;
        m_writes = false;
        m_unsure = m_network = false;
    }

    void single_quoted(char c) {
        if (c == '\'')
            m_quote = Quote::None;
        else
            append(c);
    }

    void double_quoted(char c) {
        if (c == '"') {
            m_quote = Quote::None;
        } else if (c == '\\') {
            if (has_next()) ++m_at;
            append(m_text[m_at]);
        } else if (c == '`' || (c == '$' && peek() == '(')) {
            m_line.nested = true;  // the "$" or backquote is dropped, the rest read literally
        } else if (c == '$' && peek() != '"' && starts_expansion(peek())) {
            m_unsure = true;
            append(c);
        } else {
            append(c);
        }
    }

    void unquoted(char c) {
        switch (c) {
            case ' ':
            case '\t': end_word(); return;
            case '\n':
            case ';':
            case '&':
            case '|':
            case ')':
                end_segment();
                if ((c == '|' || c == '&') && peek() == c) ++m_at;
                return;
            case '(':
            case '`':
                m_line.nested = true;
                end_segment();
                return;
            case '\'':
                m_quote = Quote::Single;
                start_word();
                return;
            case '"':
                m_quote = Quote::Double;
                start_word();
                return;
            case '#':
                if (m_started) {
                    append(c);
                } else {
                    while (has_next() && peek() != '\n') ++m_at;
                }
                return;
            case '$':
                if (peek() == '(') {
                    m_line.nested = true;
                    end_segment();
                    ++m_at;
                    return;
                }
                if (peek() == '\'') m_line.nested = true;
                if (starts_expansion(peek())) m_unsure = true;
                append(c);
                return;
            case '\\':
                if (!has_next()) {
                    append(c);
                } else if (peek() == '\n') {
                    ++m_at;
                } else {
                    ++m_at;
                    append(m_text[m_at]);
                }
                return;
            case '<':
                if (peek() == '(') {
                    m_line.nested = true;
                    end_segment();
                    ++m_at;
                    return;
                }
                if (peek() == '<') m_line.nested = true;
                end_word();
                m_expect_input = true;
                return;
            case '>': redirect_output(); return;
            default: append_unquoted(c); return;
        }
    }

    void redirect_output() {
        if (peek() == '(') {
            m_line.nested = true;
            end_segment();
            ++m_at;
            return;
        }
        if (m_started && !m_word.empty() && m_word.find_first_not_of("0123456789&") == std::string::npos) {
            m_word.clear();  // a descriptor number such as the 2 of 2>
            m_started = false;
        } else {
            end_word();
        }
        if (peek() == '>') ++m_at;
        // ">&" takes a descriptor, such as 2>&1 (no file); any other word
        // after it is a file that gets both outputs.
        m_duplicate = peek() == '&';
        if (m_duplicate) ++m_at;
        m_expect_target = true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_char_at = 0;     // where the character being read stands
    std::size_t m_word_start = 0;  // where the current word began
    Quote m_quote = Quote::None;
    ShellLine m_line;
    std::vector<std::string> m_words;
    std::string m_word;
    std::vector<bool> m_patterns;
    std::vector<std::size_t> m_starts;
    std::vector<std::string> m_inputs;
    bool m_started = false;
    bool m_expect_target = false;
    bool m_expect_input = false;  // the next word is a file opened for input
    bool m_duplicate = false;
    bool m_writes = false;
    bool m_unsure = false;
    bool m_network = false;
    // The current word so far: unquoted glob characters, unquoted "{" not
    // yet closed and a "," or ".." after one, an unquoted "~" after its
    // start, the last character if it was unquoted.
    bool m_pattern = false;
    int m_open_braces = 0;
    bool m_brace_list = false;
    bool m_late_tilde = false;
    char m_last_unquoted = '\0';
};

}  // namespace

ShellLine split_shell_segments(std::string_view command) { return Reader{}.read(command); }

std::string pattern_folder(std::string_view pattern) {
    std::size_t glob = pattern.find_first_of("*?[");
    std::size_t end = glob == std::string_view::npos ? pattern.size() : pattern.rfind('/', glob);
    if (end == std::string_view::npos) return ".";
    if (end == 0) return "/";
    return std::string(pattern.substr(0, end));
}

}  // namespace pellora::sessions
