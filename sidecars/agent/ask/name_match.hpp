#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::agent {

// Where the product's names, its site and other products stand in an answer,
// for any language and script: names are compared after NFKC, across
// hyphen and blank variants, and a match always covers whole user-perceived
// characters of the answer. Offsets are UTF-16 code units of the answer,
// which is what the interface's highlighting counts in too.

// A name turned into regular expressions: ignore_case for "giu", else "gu".
struct NamePattern {
    std::string source;  // UTF-8
    bool ignore_case = true;
    bool operator==(const NamePattern&) const = default;
};

[[nodiscard]] std::vector<NamePattern> name_patterns(std::string_view name);

enum class PieceKind { Self, Other, Cite, Text };

struct AnswerPiece {
    PieceKind kind = PieceKind::Text;
    std::string text;            // UTF-8
    std::size_t start = 0;       // UTF-16 offsets in the answer
    std::size_t end = 0;
    int other = -1;              // for Other: the index in `others`
};

// The answer cut into pieces whose texts joined give it back unchanged.
[[nodiscard]] std::vector<AnswerPiece> highlight_answer(std::string_view text, const std::vector<std::string>& names,
                                                        std::string_view site, const std::vector<std::string>& others);

}  // namespace pellora::agent
