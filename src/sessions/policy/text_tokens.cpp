/*
 * Cuts a text, left to right, into the longest runs of characters the kind allows and compares
 * each whole run with the token, so an empty token or one holding another character never matches.
 */
#include "sessions/policy/text_tokens.hpp"

namespace pellora::sessions {

bool holds_token(std::string_view text, std::string_view token, TokenKind kind) {
    auto in_token = [kind](char c) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        return alnum || c == (kind == TokenKind::CommandName ? '-' : '_');
    };
    for (std::size_t i = 0; i < text.size();) {
        if (!in_token(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && in_token(text[i])) ++i;
        if (text.substr(start, i - start) == token) return true;
    }
    return false;
}

}  // namespace pellora::sessions
