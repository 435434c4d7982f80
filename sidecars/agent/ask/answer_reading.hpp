#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellora::agent {

// Version of the rules below. A change that can count an answer differently
// raises it, so checks made with other rules are never compared as equal.
inline constexpr std::uint64_t match_version = 1;

// Answers are kept up to this many characters (code points).
inline constexpr std::size_t kept_answer_chars = 4000;

// What the answers are read for: the product's names, its site's host and
// the competitors the person tracks.
struct AskSubject {
    std::vector<std::string> names;
    std::vector<std::string> competitors;
    std::string site;
};

struct CitedSource {
    std::string url;
    std::string title;
};

// One answer read: the cell's fields "named", "mentioned", "position",
// "rank", "of", "others", "sources", "answer", "answerChars", "clipped".
//
// named: a name or the site stands in the text. mentioned: named, or the
// answer cites the site. position: "first" when the product is the first
// product the answer names (or the first item of its list), "list" when it
// is a later item of a list (rank and of count the list's items) or stands
// between other products in running text (rank and of count the products),
// "end" when it is the last of several products in running text, "none"
// when not named. others: the competitors named, as the person wrote them.
[[nodiscard]] nlohmann::json read_answer(std::string_view text, const std::vector<CitedSource>& citations,
                                         const AskSubject& subject);

// The host of an address, lower-cased, without a trailing "." and a leading
// "www."; empty when it has none.
[[nodiscard]] std::string address_host(std::string_view url);

}  // namespace pellora::agent
