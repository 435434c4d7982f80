#include "sessions/policy/writing_options.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace pellora::sessions {
namespace {

using Words = std::span<const std::string>;

// How a command's words write. Short letters count anywhere in a cluster
// ("-ro" holds "o"), and a long option counts when its name is any prefix of
// a writing one ("--out=x"), as getopt_long takes unique abbreviations:
// reading more as writing only costs the offer of a rule.
struct Writer {
    std::string_view command;
    std::string_view letters;                // single-letter options that write
    std::array<std::string_view, 2> longs;   // long options that write, without "--"
    std::array<std::string_view, 5> words;   // whole words that write (find's primaries), or prefixes ending in "="
};

constexpr std::array<Writer, 7> writers = {{
    {"sort", "o", {"output"}, {}},
    {"tree", "oR", {"output"}, {}},
    {"file", "C", {"compile"}, {}},
    {"sed", "i", {"in-place"}, {}},
    {"find", "", {}, {"-fprint", "-fprint0", "-fprintf", "-fls", "-delete"}},
    {"dd", "", {}, {"of="}},
    {"git", "", {"output", "output-directory"}, {}},
}};

bool short_cluster(std::string_view word) { return word.size() > 1 && word[0] == '-' && word[1] != '-'; }

bool writing_long(std::string_view word, const std::array<std::string_view, 2>& longs) {
    if (!word.starts_with("--") || word.size() < 3) return false;
    std::string_view name = word.substr(2, word.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                    : word.find('=') - 2);
    return std::any_of(longs.begin(), longs.end(),
                       [&](std::string_view option) { return !option.empty() && option.starts_with(name); });
}

bool writes_by_options(const Writer& writer, Words args, std::string_view extra_letters = {}) {
    for (std::string_view word : args) {
        if (word == "--") break;
        if (short_cluster(word) && word.find_first_of(std::string(writer.letters) + std::string(extra_letters), 1) !=
                                       std::string_view::npos)
            return true;
        if (writing_long(word, writer.longs)) return true;
        for (std::string_view whole : writer.words) {
            if (whole.empty()) continue;
            if (whole.ends_with('=') ? word.starts_with(whole) : word == whole) return true;
        }
    }
    return false;
}

// The words that aren't options, GNU's way: options anywhere before "--";
// `valued` short letters and long names take the next word unless attached.
// `plus_counts`: "+N" is an option too (uniq's obsolete skip of N
// characters), wherever it stands before "--".
std::size_t operand_count(Words args, std::string_view valued, std::initializer_list<std::string_view> valued_longs,
                          bool plus_counts = false) {
    std::size_t operands = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view word = args[i];
        if (word == "--") return operands + (args.size() - i - 1);
        if (plus_counts && word.size() > 1 && word.front() == '+' &&
            std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (word == "-" || !word.starts_with('-')) {
            ++operands;
            continue;
        }
        if (word.starts_with("--")) {
            if (word.find('=') != std::string_view::npos) continue;
            std::string_view name = word.substr(2);
            if (std::any_of(valued_longs.begin(), valued_longs.end(),
                            [&](std::string_view option) { return option.starts_with(name); }))
                ++i;
            continue;
        }
        // A value letter takes the rest of its cluster, or the next word.
        for (std::size_t k = 1; k < word.size(); ++k)
            if (valued.find(word[k]) != std::string_view::npos) {
                if (k + 1 == word.size()) ++i;
                break;
            }
    }
    return operands;
}

// git's own options before the sub-command, and the sub-command's place.
std::size_t git_subcommand(Words words) {
    std::size_t i = 1;
    while (i < words.size() && words[i].starts_with('-')) {
        std::string_view word = words[i];
        bool takes_next = word == "-C" || word == "-c" || word == "--git-dir" || word == "--work-tree" ||
                          word == "--namespace" || word == "--exec-path" || word == "--config-env" ||
                          word == "--super-prefix";
        i += takes_next ? 2 : 1;
    }
    return i;
}

}  // namespace

bool names_file_it_writes(Words words) {
    if (words.empty()) return false;
    std::string_view command = words.front();
    Words args = words.subspan(1);
    if (command == "tee") return operand_count(args, "", {}) > 0;
    // uniq's second file is its output.
    if (command == "uniq") return operand_count(args, "fsw", {"skip-fields", "skip-chars", "check-chars"}, true) > 1;
    auto writer = std::find_if(writers.begin(), writers.end(), [&](const Writer& w) { return w.command == command; });
    if (writer == writers.end()) return false;
    if (command == "git") {
        std::size_t sub = git_subcommand(words);
        if (sub >= words.size()) return false;
        // format-patch and archive write with "-o" too.
        bool short_o = words[sub] == "format-patch" || words[sub] == "archive";
        return writes_by_options(*writer, words.subspan(sub + 1), short_o ? "o" : "");
    }
    return writes_by_options(*writer, args);
}

}  // namespace pellora::sessions
