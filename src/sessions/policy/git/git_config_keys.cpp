/*
 * Reads the text of a git config file into a flat list of keys, in file order, each with the
 * section and subsection it stands under. One reader walks the text a character at a time: the
 * main loop tells headers, comments and keys apart by their first character, and a header sets the
 * section that later keys copy. Reading is all or nothing, so one line it can't parse discards
 * every key found before it.
 */
#include "sessions/policy/git/git_config_keys.hpp"

namespace pellora::sessions {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

class ConfigReader {
public:
    // The reader keeps a view, so the text must outlive it. A UTF-8 byte order mark takes three
    // bytes and is stepped over.
    explicit ConfigReader(std::string_view text) : m_text(text) {
        if (m_text.starts_with("\xEF\xBB\xBF")) m_at = 3;
    }

    std::optional<std::vector<GitConfigKey>> read() {
        for (;;) {
            char c = next();
            // The end shows only after a read past the last character, so it is tested before the
            // character is. Moving the keys out leaves the reader spent: it serves one read.
            if (m_end) return std::move(m_keys);
            if (c == '\n' || is_blank(c)) continue;
            if (c == '#' || c == ';') {
                skip_line();
                continue;
            }
            if (c == '[') {
                if (!section()) return std::nullopt;
                continue;
            }
            if (!is_alpha(c) || !key(c)) return std::nullopt;
        }
    }

private:
    // The next character; "\r\n" reads as "\n" and the end as a last "\n",
    // as git reads them.
    char next() {
        if (m_at >= m_text.size()) {
            m_end = true;
            return '\n';
        }
        char c = m_text[m_at++];
        // A "\r" without "\n" after it is returned as it is and counts as a blank.
        if (c == '\r' && m_at < m_text.size() && m_text[m_at] == '\n') c = m_text[m_at++];
        return c;
    }

    void skip_line() {
        while (!m_end && next() != '\n') {
        }
    }

    // "[name]", "[name.sub]" (old style, in lower case) or "[name "sub"]".
    bool section() {
        // Both parts are cleared, or a plain "[core]" would keep the subsection of the header
        // before it.
        m_section.clear();
        m_subsection.reset();
        for (;;) {
            char c = next();
            if (m_end) return false;
            if (c == ']') return true;
            if (is_blank(c)) return extended_subsection();
            if (c == '.') {
                // The first dot opens the subsection and later dots belong to it: "[A.B.c]" gives
                // section "a" and subsection "b.c".
                if (m_subsection)
                    *m_subsection += c;
                else
                    m_subsection.emplace();
                continue;
            }
            if (!is_alnum(c) && c != '-') return false;
            if (m_subsection)
                *m_subsection += lower(c);
            else
                m_section += lower(c);
        }
    }

    bool extended_subsection() {
        char c;
        do c = next();
        while (!m_end && is_blank(c));
        if (m_end || c != '"') return false;
        std::string sub;
        for (;;) {
            c = next();
            if (m_end || c == '\n') return false;
            if (c == '"') break;
            // The backslash goes and the next character stays as written, so \" puts a quote in
            // the name and \t a plain "t". Case is kept here, unlike in the dotted form.
            if (c == '\\') {
                c = next();
                if (m_end || c == '\n') return false;
            }
            sub += c;
        }
        if (m_end || next() != ']') return false;
        m_subsection = std::move(sub);
        return true;
    }

    // "name", "name = value" or "name" alone (true), after the section.
    bool key(char first) {
        // A key needs a named section before it; "[]" passes as a header, but a key under it fails
        // here.
        if (m_section.empty()) return false;
        std::string name(1, lower(first));
        char c;
        for (;;) {
            c = next();
            // The character that ends the name is already read, so the steps below look at `c`
            // before they read on.
            if (m_end || !(is_alnum(c) || c == '-')) break;
            name += lower(c);
        }
        while (!m_end && (c == ' ' || c == '\t')) c = next();
        // Stays empty for a bare name, which keeps "name" apart from "name =", whose value is an
        // empty string.
        std::optional<std::string> text;
        if (c != '\n') {
            if (c != '=') return false;
            text = value();
            if (!text) return false;
        }
        m_keys.push_back({m_section, m_subsection, std::move(name), std::move(text)});
        return true;
    }

    // To the end of the value, through quotes, escapes and lines continued
    // with a backslash: blanks outside quotes before the value and after it
    // are dropped, each one between words becomes a space.
    std::optional<std::string> value() {
        std::string out;
        bool quoted = false, comment = false;
        std::size_t spaces = 0;
        for (;;) {
            char c = next();
            if (c == '\n') {
                // An open quote can't run over the end of a line, nor over the end of the text.
                if (quoted) return std::nullopt;
                return out;
            }
            if (comment) continue;
            if (!quoted && is_blank(c)) {
                // Blanks are only counted here and written out once another character follows,
                // which drops those at both ends. In "  a \t b  # c" the two leading ones are
                // ignored, the three in the middle become three spaces, and the last two are still
                // pending when the comment begins.
                if (!out.empty()) ++spaces;
                continue;
            }
            if (!quoted && (c == '#' || c == ';')) {
                comment = true;
                continue;
            }
            out.append(spaces, ' ');
            spaces = 0;
            if (c == '\\') {
                c = next();
                if (m_end) return std::nullopt;
                // The value goes on in the next line. Blanks before the backslash were written out
                // above, so they stay.
                if (c == '\n') continue;
                switch (c) {
                    case 't': out += '\t'; break;
                    case 'n': out += '\n'; break;
                    case 'b': out += '\b'; break;
                    case '\\':
                    case '"': out += c; break;
                    // An unknown escape fails the whole read.
                    default: return std::nullopt;
                }
                continue;
            }
            if (c == '"') {
                // The quote itself isn't kept; it only switches whether blanks, "#" and ";" are
                // taken literally.
                quoted = !quoted;
                continue;
            }
            out += c;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_end = false;
    std::string m_section;
    // Empty without a subsection, which differs from one written as "".
    std::optional<std::string> m_subsection;
    std::vector<GitConfigKey> m_keys;
};

}  // namespace

std::optional<std::vector<GitConfigKey>> read_git_config_keys(std::string_view text) { return ConfigReader(text).read(); }

}  // namespace pellora::sessions
