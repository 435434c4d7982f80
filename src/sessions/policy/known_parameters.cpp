/*
 * Fills the values of $HOME and $PWD into a command's text, so that a segment unreadable only
 * because of them can be judged by its words. with_known_parameters gathers the values,
 * expand_known_parameters rewrites the text while tracking bash's quoting, and the result is split
 * again and laid over the first reading segment by segment. The first reading stands whenever
 * nothing was filled in or the two differ in shape.
 */
#include "sessions/policy/known_parameters.hpp"

#include <algorithm>
#include <cstdlib>

#include "sessions/policy/allowlist.hpp"
#include "sessions/policy/policy_types.hpp"

namespace pellora::sessions {
namespace {

bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// An empty value fails too: an unquoted expansion to nothing can make a whole word vanish.
bool plain_value(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return name_char(c) || std::string_view("/.-+@%:,=").find(c) != std::string_view::npos;
    });
}

}  // namespace

std::string expand_known_parameters(std::string_view command, const std::map<std::string, std::string>& values) {
    enum class Quote { None, Single, AnsiC, Double } quote = Quote::None;
    std::string out;
    for (std::size_t at = 0; at < command.size();) {
        char c = command[at];
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            out += command[at++];
            continue;
        }
        if (quote == Quote::AnsiC) {
            // An escaped quote does not end an ANSI-C string, so the backslash and its character
            // are copied as a pair.
            if (c == '\\' && at + 1 < command.size()) {
                out.append(command.substr(at, 2));
                at += 2;
                continue;
            }
            if (c == '\'') quote = Quote::None;
            out += command[at++];
            continue;
        }
        if (c == '\\') {
            // The min keeps a lone backslash at the end of the text from being read as a pair.
            out.append(command.substr(at, std::min<std::size_t>(2, command.size() - at)));
            at += 2;
            continue;
        }
        if (c == '"') {
            quote = quote == Quote::Double ? Quote::None : Quote::Double;
            out += command[at++];
            continue;
        }
        if (c == '\'' && quote == Quote::None) {
            quote = Quote::Single;
            out += command[at++];
            continue;
        }
        if (c == '$' && at + 1 < command.size()) {
            if (command[at + 1] == '\'' && quote == Quote::None) {
                quote = Quote::AnsiC;
                out.append("$'");
                at += 2;
                continue;
            }
            // For "${HOME}/a", start is 2, end is 6 and reading goes on at 7. "$HOMEDIR" is looked
            // up as HOMEDIR, never as HOME, and "${HOME:-x}" stays as written because no brace
            // follows the name.
            bool braced = command[at + 1] == '{';
            std::size_t start = at + (braced ? 2 : 1), end = start;
            while (end < command.size() && name_char(command[end])) ++end;
            std::string name(command.substr(start, end - start));
            bool closed = !braced || (end < command.size() && command[end] == '}');
            auto found = values.find(name);
            if (!name.empty() && closed && found != values.end() && plain_value(found->second)) {
                out += found->second;
                at = end + (braced ? 1 : 0);
                continue;
            }
        }
        out += command[at++];
    }
    return out;
}

ShellLine with_known_parameters(const PolicyContext& context, std::string_view command, const ShellLine& line) {
    std::map<std::string, std::string> values;
    if (const char* home = std::getenv("HOME"); home && *home == '/') values["HOME"] = home;
    // One segment that changes folder withholds PWD from the whole line, the segments before it
    // included.
    if (std::none_of(line.segments.begin(), line.segments.end(), changes_folder))
        values["PWD"] = context.session_dir.string();
    std::string expanded = expand_known_parameters(command, values);
    if (expanded == command) return line;
    ShellLine judged = split_shell_segments(expanded);
    // Segments are paired by index below, which needs equal counts.
    if (judged.nested != line.nested || judged.segments.size() != line.segments.size()) return line;
    for (std::size_t i = 0; i < judged.segments.size(); ++i) {
        // A segment that was sure keeps its first reading; one still unsure after filling in gets
        // no mark.
        if (!line.segments[i].unsure) {
            judged.segments[i] = line.segments[i];
        } else if (!judged.segments[i].unsure) {
            judged.segments[i].known_values = true;
        }
        // The words were read from the filled-in text: where they begin in
        // the line's own is known only word for word.
        if (judged.segments[i].words.size() == line.segments[i].words.size())
            judged.segments[i].starts = line.segments[i].starts;
        else
            judged.segments[i].starts.clear();
    }
    return judged;
}

}  // namespace pellora::sessions
