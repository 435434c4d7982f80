#include "sessions/policy/shell_words.hpp"

namespace pellora::sessions {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
public:
    ShellLine read(std::string_view command) {
        m_text = command;
        for (m_at = 0; m_at < m_text.size(); ++m_at) {
            char c = m_text[m_at];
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

    void append(char c) {
        m_word += c;
        m_started = true;
    }

    void end_word() {
        if (!m_started) return;
        if (m_expect_target) {
            m_expect_target = false;
            if (m_word != "/dev/null" && !m_word.starts_with('&')) m_writes = true;
        } else {
            m_words.push_back(std::move(m_word));
        }
        m_word.clear();
        m_started = false;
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
            m_line.segments.push_back(std::move(segment));
        }
        m_words.clear();
        m_writes = false;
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
                m_started = true;
                return;
            case '"':
                m_quote = Quote::Double;
                m_started = true;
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
                return;
            case '>': redirect_output(); return;
            default: append(c); return;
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
        if (peek() == '&' && (is_digit(peek(2)) || peek(2) == '-')) {
            ++m_at;  // the "&"; then its descriptor, such as 2>&1: no file
            while (is_digit(peek()) || peek() == '-') ++m_at;
            return;
        }
        m_expect_target = true;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    Quote m_quote = Quote::None;
    ShellLine m_line;
    std::vector<std::string> m_words;
    std::string m_word;
    bool m_started = false;
    bool m_expect_target = false;
    bool m_writes = false;
};

}  // namespace

ShellLine split_shell_segments(std::string_view command) { return Reader{}.read(command); }

}  // namespace pellora::sessions
