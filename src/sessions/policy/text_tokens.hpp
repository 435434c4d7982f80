#pragma once

#include <string_view>

namespace pellora::sessions {

// What a reader takes as one name inside a text.
enum class TokenKind {
    CommandName,  // a longest run of ASCII letters, digits and "-" (curl, pellora)
    Identifier,   // a longest run of ASCII letters, digits and "_" (jq's env, $ENV)
};

// `token` stands in `text` as a whole name of that kind, not as part of a
// longer one (curl in "curl -s", not in "curly").
[[nodiscard]] bool holds_token(std::string_view text, std::string_view token, TokenKind kind);

}  // namespace pellora::sessions
